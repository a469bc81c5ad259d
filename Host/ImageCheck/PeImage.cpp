#include "PeImage.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

namespace velmora::image {
namespace {

struct Expected {
  std::uint16_t machine;
  std::uint16_t magic; // 0x10B for PE32, 0x20B for PE32+
};

const std::map<std::string, Expected> kArchitectures = {
    {"IA32", {0x014C, 0x010B}},
    {"X64", {0x8664, 0x020B}},
    {"AARCH64", {0xAA64, 0x020B}},
    // Thumb, the one 32-bit Arm machine UEFI loads.
    {"ARM", {0x01C2, 0x010B}},
};

constexpr std::uint16_t kSubsystemEfiApplication = 10;
constexpr std::uint16_t kRelocsStripped = 0x0001;
constexpr std::uint16_t kExecutableImage = 0x0002;
constexpr std::uint16_t kNxCompat = 0x0100;
constexpr unsigned kImportDirectory = 1;
constexpr unsigned kBaseRelocationDirectory = 5;
// The base relocations every loader applies, U-Boot's too: padding, and a
// whole 32-bit or 64-bit address (not the halves of Arm's MOVW/MOVT pairs).
constexpr unsigned kRelocationTypes[] = {0, 3, 10};
constexpr std::uint32_t kPageSize = 4096;
constexpr std::size_t kSectionHeaderSize = 40;

class Bytes {
public:
  explicit Bytes(const std::vector<std::uint8_t> &bytes) : bytes_(bytes) {}
  bool has(std::uint64_t offset, std::uint64_t length) const {
    return offset <= bytes_.size() && length <= bytes_.size() - offset;
  }
  std::uint16_t u16(std::uint64_t offset) const {
    return has(offset, 2) ? std::uint16_t(bytes_[offset] | bytes_[offset + 1] << 8) : 0;
  }
  std::uint32_t u32(std::uint64_t offset) const {
    return has(offset, 4) ? std::uint32_t(u16(offset)) | std::uint32_t(u16(offset + 2)) << 16 : 0;
  }
  std::string text(std::uint64_t offset, std::uint64_t length) const {
    return has(offset, length)
               ? std::string(bytes_.begin() + offset, bytes_.begin() + offset + length)
               : std::string();
  }
  std::size_t size() const { return bytes_.size(); }

private:
  const std::vector<std::uint8_t> &bytes_;
};

struct Section {
  std::string name;
  std::uint32_t virtualSize;
  std::uint32_t virtualAddress;
  std::uint32_t rawSize;
  std::uint32_t rawOffset;
  std::uint32_t characteristics;
};

// The headers every check reads; offsets into the file.
struct Headers {
  std::size_t fileHeader = 0;
  std::size_t optional = 0;
  std::uint16_t magic = 0;
  std::vector<Section> sections;
};

std::string format(const char *pattern, auto... values) {
  char text[160];
  std::snprintf(text, sizeof text, pattern, values...);
  return text;
}

// The MZ and PE signatures; nothing else can be read without them.
bool readHeaders(const Bytes &pe, Headers &headers, std::vector<std::string> &faults) {
  if (pe.u16(0) != 0x5A4D) {
    faults.push_back("no MZ signature");
  }
  const std::uint32_t peOffset = pe.u32(0x3C);
  if (!pe.has(peOffset, 24) || pe.u32(peOffset) != 0x00004550) {
    faults.push_back("no PE signature");
  }
  if (!faults.empty()) {
    return false;
  }
  headers.fileHeader = peOffset + 4;
  headers.optional = headers.fileHeader + 20;
  headers.magic = pe.u16(headers.optional);
  const std::uint16_t count = pe.u16(headers.fileHeader + 2);
  const std::size_t table = headers.optional + pe.u16(headers.fileHeader + 16);
  if (!pe.has(table, std::uint64_t(count) * kSectionHeaderSize)) {
    faults.push_back(format("section table (%u sections) past the end of the file", count));
    return false;
  }
  for (std::uint16_t index = 0; index < count; index++) {
    const std::size_t at = table + index * kSectionHeaderSize;
    std::string name = pe.text(at, 8);
    name.resize(name.find('\0') == std::string::npos ? name.size() : name.find('\0'));
    headers.sections.push_back(
        {name, pe.u32(at + 8), pe.u32(at + 12), pe.u32(at + 16), pe.u32(at + 20), pe.u32(at + 36)});
  }
  return true;
}

// Each fixup's type, block by block (a page's address, the block's size,
// then 16-bit entries, the type in the top four bits): one sentence for
// each type some loader does not apply. A table out of the file is left to
// the placement checks.
void checkRelocationTypes(const Bytes &pe, const Headers &headers, std::uint32_t address,
                          std::uint32_t size, std::vector<std::string> &faults) {
  std::uint64_t at = 0;
  for (const Section &section : headers.sections) {
    if (address >= section.virtualAddress && address < section.virtualAddress + section.rawSize) {
      at = std::uint64_t(section.rawOffset) + (address - section.virtualAddress);
    }
  }
  if (size == 0 || at == 0 || !pe.has(at, size)) {
    return;
  }
  std::set<unsigned> refused;
  for (std::uint64_t block = at; block + 8 <= at + size;) {
    const std::uint32_t blockSize = pe.u32(block + 4);
    if (blockSize < 8 || block + blockSize > at + size) {
      break;
    }
    for (std::uint64_t entry = block + 8; entry + 2 <= block + blockSize; entry += 2) {
      const unsigned type = pe.u16(entry) >> 12;
      if (std::find(std::begin(kRelocationTypes), std::end(kRelocationTypes), type) ==
          std::end(kRelocationTypes)) {
        refused.insert(type);
      }
    }
    block += blockSize;
  }
  for (unsigned type : refused) {
    faults.push_back(format("base relocations of type %u, which not every loader applies", type));
  }
}

void checkLoadable(const Bytes &pe, const Headers &headers, const Expected &want,
                   const Rules &rules, std::vector<std::string> &faults) {
  const std::uint16_t machine = pe.u16(headers.fileHeader);
  const std::uint16_t characteristics = pe.u16(headers.fileHeader + 18);
  if (machine != want.machine) {
    faults.push_back(format("machine 0x%04X, not 0x%04X", machine, want.machine));
  }
  if (headers.magic != want.magic) {
    faults.push_back(format("optional header magic 0x%03X, not 0x%03X", headers.magic, want.magic));
  }
  if ((characteristics & kExecutableImage) == 0) {
    faults.push_back("not marked executable");
  }
  if ((characteristics & kRelocsStripped) != 0) {
    faults.push_back("relocations stripped");
  }
  if (pe.u32(headers.optional + 16) == 0) {
    faults.push_back("no entry point");
  }
  const std::uint16_t subsystem = pe.u16(headers.optional + 68);
  if (subsystem != kSubsystemEfiApplication) {
    faults.push_back(
        format("subsystem %u, not %u (EFI application)", subsystem, kSubsystemEfiApplication));
  }
  // The data directories follow the fixed part, which is 96 bytes for PE32
  // and 112 for PE32+.
  const std::size_t directories = headers.optional + (headers.magic == 0x020B ? 112 : 96);
  const std::uint32_t directoryCount = pe.u32(directories - 4);
  auto directorySize = [&](unsigned index) {
    return index < directoryCount ? pe.u32(directories + index * 8 + 4) : 0u;
  };
  if (!rules.positionIndependent && directorySize(kBaseRelocationDirectory) == 0) {
    faults.push_back("no base relocation table");
  }
  if (directorySize(kImportDirectory) != 0) {
    faults.push_back("imports from other images");
  }
  if (kBaseRelocationDirectory < directoryCount) {
    checkRelocationTypes(pe, headers, pe.u32(directories + kBaseRelocationDirectory * 8),
                         directorySize(kBaseRelocationDirectory), faults);
  }

  // Where each section's bytes are: loaders that check (shim) refuse a
  // section placed over the headers or reaching past the file, and one that
  // claims initialized contents without any in the file.
  const std::uint32_t headerSize = pe.u32(headers.optional + 60);
  if (headerSize > pe.size()) {
    faults.push_back(format("headers of %u bytes, longer than the file", headerSize));
  }
  for (const Section &section : headers.sections) {
    const char *name = section.name.c_str();
    if (section.virtualAddress < headerSize) {
      faults.push_back(format("section %s at 0x%X starts inside the headers (0x%X bytes)", name,
                              section.virtualAddress, headerSize));
    }
    const bool initialized =
        (section.characteristics & kSectionUninitializedData) == 0 &&
        (section.characteristics & (kSectionCode | kSectionInitializedData)) != 0;
    if (initialized && section.rawSize == 0 && section.virtualSize != 0) {
      faults.push_back(format("section %s: initialized data with no raw data in the file", name));
    }
    if (section.rawSize != 0 && section.rawOffset < headerSize) {
      faults.push_back(format("section %s: raw data at 0x%X, inside the headers (0x%X bytes)", name,
                              section.rawOffset, headerSize));
    }
    if (!pe.has(section.rawOffset, section.rawSize)) {
      faults.push_back(format("section %s: raw data 0x%X+0x%X past the end of the file (0x%zX)",
                              name, section.rawOffset, section.rawSize, pe.size()));
    }
  }
}

void checkSignable(const Bytes &pe, const Headers &headers, std::vector<std::string> &faults) {
  const std::uint32_t alignment = pe.u32(headers.optional + 32);
  if (alignment == 0 || alignment % kPageSize != 0) {
    faults.push_back(format("section alignment %u, not a multiple of %u", alignment, kPageSize));
  }
  // DllCharacteristics sits at the same offset in PE32 and PE32+.
  if ((pe.u16(headers.optional + 70) & kNxCompat) == 0) {
    faults.push_back("not marked NX_COMPAT");
  }
  for (const Section &section : headers.sections) {
    if ((section.characteristics & kSectionWrite) && (section.characteristics & kSectionExecute)) {
      faults.push_back(format("section %s is both writable and executable", section.name.c_str()));
    }
  }
}

void checkSbatSection(const Bytes &pe, const Headers &headers, std::vector<std::string> &faults) {
  const Section *sbat = nullptr;
  for (const Section &section : headers.sections) {
    if (section.name == ".sbat") {
      sbat = &section;
    }
  }
  if (sbat == nullptr) {
    faults.push_back("no .sbat section");
    return;
  }
  if (!pe.has(sbat->rawOffset, sbat->rawSize)) {
    return; // reported with the section's placement
  }
  // The text is the section's contents in memory, up to a NUL if any.
  std::string text = pe.text(sbat->rawOffset, std::min(sbat->rawSize, sbat->virtualSize));
  text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
  for (const std::string &fault : checkSbat(text)) {
    faults.push_back(fault);
  }
}

} // namespace

bool knownArchitecture(const std::string &arch) { return kArchitectures.count(arch) != 0; }

std::vector<std::string> checkSbat(const std::string &text) {
  std::vector<std::string> faults;
  if (text.empty() || text.back() != '\n') {
    faults.push_back(".sbat: not lines of text each ending in a newline");
    return faults;
  }
  std::istringstream lines(text);
  std::string line;
  std::set<std::string> names;
  unsigned components = 0;
  for (unsigned number = 1; std::getline(lines, line); number++) {
    if (number == 1 && line == kSbatVersionLine) {
      continue;
    }
    if (number == 1) {
      faults.push_back(format(".sbat: line 1 is not the SBAT version line (%s)", kSbatVersionLine));
    }
    components++;
    std::vector<std::string> fields;
    std::istringstream split(line + ",");
    for (std::string field; std::getline(split, field, ',');) {
      fields.push_back(field);
    }
    if (fields.size() != 6) {
      faults.push_back(format(".sbat: line %u has %zu fields, not 6 (component, generation, "
                              "vendor, package, version, URL)",
                              number, fields.size()));
      continue;
    }
    for (const std::string &field : fields) {
      if (field.empty()) {
        faults.push_back(format(".sbat: line %u has an empty field", number));
        break;
      }
    }
    const std::string &generation = fields[1];
    if (generation.empty() || generation.find_first_not_of("0123456789") != std::string::npos ||
        generation.front() == '0') {
      faults.push_back(format(".sbat: line %u: generation \"%s\" is not a positive integer", number,
                              generation.c_str()));
    }
    if (fields[0] == "sbat" || !names.insert(fields[0]).second) {
      faults.push_back(
          format(".sbat: line %u names the component %s again", number, fields[0].c_str()));
    }
  }
  if (components == 0) {
    faults.push_back(".sbat: no component line besides the SBAT version");
  }
  return faults;
}

std::vector<std::string> checkImage(const std::vector<std::uint8_t> &bytes, const std::string &arch,
                                    const Rules &rules) {
  std::vector<std::string> faults;
  const Bytes pe(bytes);
  Headers headers;
  if (!readHeaders(pe, headers, faults)) {
    return faults;
  }
  checkLoadable(pe, headers, kArchitectures.at(arch), rules, faults);
  if (rules.signable) {
    checkSignable(pe, headers, faults);
  }
  if (rules.sbat) {
    checkSbatSection(pe, headers, faults);
  }
  return faults;
}

std::string describeSizes(const std::vector<std::uint8_t> &bytes) {
  std::string line = format("%zu bytes", bytes.size());
  const Bytes pe(bytes);
  Headers headers;
  std::vector<std::string> faults;
  if (readHeaders(pe, headers, faults)) {
    for (const Section &section : headers.sections) {
      line += format("  %s %u/%u", section.name.c_str(), section.rawSize, section.virtualSize);
    }
  }
  return line + "  (section: file/memory bytes)";
}

} // namespace velmora::image
