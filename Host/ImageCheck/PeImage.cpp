#include "PeImage.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <optional>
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
constexpr unsigned kCertificateDirectory = 4;
constexpr unsigned kBaseRelocationDirectory = 5;
constexpr unsigned kMostDirectories = 16;
// The directories by index, for the faults' words.
constexpr const char *kDirectoryNames[kMostDirectories] = {
    "export",       "import",    "resource",  "exception",       "certificate",  "base relocation",
    "debug",        "architecture", "global pointer", "TLS",     "load config",  "bound import",
    "import address", "delay import", "CLR runtime", "reserved"};
// A certificate table's entries (WIN_CERTIFICATE): revision 2.0, and the
// two types a UEFI loader reads, PKCS#7 signed data and a GUID-typed one.
constexpr std::uint16_t kCertificateRevision = 0x0200;
constexpr std::uint16_t kCertificateTypes[] = {0x0002, 0x0EF1};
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
  if (count == 0) {
    faults.push_back("no sections");
    return false;
  }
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

// Where an address of the image is in the file: the section whose bytes in
// the file hold Size bytes from there, or none.
std::optional<std::uint64_t> fileOffsetOf(const Headers &headers, std::uint32_t address,
                                          std::uint32_t size) {
  for (const Section &section : headers.sections) {
    if (address >= section.virtualAddress &&
        std::uint64_t(address) + size <= std::uint64_t(section.virtualAddress) + section.rawSize) {
      return std::uint64_t(section.rawOffset) + (address - section.virtualAddress);
    }
  }
  return std::nullopt;
}

// The base relocation table, block by block (a page's address, the block's
// size, then 16-bit entries, the type in the top four bits): in the file
// whole, each block inside the table and at least its own header, each
// fixup's bytes inside the image, and each type one that every loader
// applies (one sentence for each type some loader does not).
void checkRelocations(const Bytes &pe, const Headers &headers, std::uint32_t address,
                      std::uint32_t size, std::uint32_t imageSize,
                      std::vector<std::string> &faults) {
  if (size == 0) {
    return;
  }
  const std::optional<std::uint64_t> start = fileOffsetOf(headers, address, size);
  if (!start || !pe.has(*start, size)) {
    faults.push_back(format("base relocation table 0x%X+0x%X larger than its section's data in "
                            "the file",
                            address, size));
    return;
  }
  const std::uint64_t at = *start;
  std::set<unsigned> refused;
  std::uint64_t block = at;
  bool outside = false;
  while (block < at + size) {
    const std::uint32_t blockSize = pe.u32(block + 4);
    if (block + 8 > at + size || blockSize < 8 || blockSize % 2 != 0 ||
        block + blockSize > at + size) {
      faults.push_back(format("base relocation block at 0x%llX of %u bytes does not fit the "
                              "table (0x%X bytes)",
                              static_cast<unsigned long long>(block - at), blockSize, size));
      break;
    }
    const std::uint32_t page = pe.u32(block);
    for (std::uint64_t entry = block + 8; entry + 2 <= block + blockSize; entry += 2) {
      const unsigned type = pe.u16(entry) >> 12;
      const std::uint64_t target = std::uint64_t(page) + (pe.u16(entry) & 0x0FFF);
      const unsigned width = type == 3 ? 4 : type == 10 ? 8 : 0;
      if (type != 0 && target + std::max(width, 1u) > imageSize) {
        outside = true;
      }
      if (std::find(std::begin(kRelocationTypes), std::end(kRelocationTypes), type) ==
          std::end(kRelocationTypes)) {
        refused.insert(type);
      }
    }
    block += blockSize;
  }
  if (outside) {
    faults.push_back(format("base relocations that fix up bytes outside the image (0x%X bytes)",
                            imageSize));
  }
  for (unsigned type : refused) {
    faults.push_back(format("base relocations of type %u, which not every loader applies", type));
  }
}

// The certificate table, which a file offset places (not an address): inside
// the file, on 8 bytes, and entries of revision 2.0 and a known type that
// fill it to its end.
void checkCertificates(const Bytes &pe, std::uint32_t offset, std::uint32_t size,
                       std::vector<std::string> &faults) {
  if (size == 0) {
    return;
  }
  if (!pe.has(offset, size)) {
    faults.push_back(format("certificate table 0x%X+0x%X past the end of the file (0x%zX)", offset,
                            size, pe.size()));
    return;
  }
  if (offset % 8 != 0) {
    faults.push_back(format("certificate table at 0x%X, not on 8 bytes", offset));
    return;
  }
  for (std::uint64_t entry = offset; entry < std::uint64_t(offset) + size;) {
    const std::uint32_t length = pe.u32(entry);
    const std::uint16_t revision = pe.u16(entry + 4);
    const std::uint16_t type = pe.u16(entry + 6);
    if (entry + 8 > std::uint64_t(offset) + size || length < 8 ||
        entry + length > std::uint64_t(offset) + size) {
      faults.push_back(format("certificate at 0x%llX of %u bytes does not fit the table",
                              static_cast<unsigned long long>(entry), length));
      return;
    }
    if (revision != kCertificateRevision ||
        std::find(std::begin(kCertificateTypes), std::end(kCertificateTypes), type) ==
            std::end(kCertificateTypes)) {
      faults.push_back(format("certificate at 0x%llX of revision 0x%04X and type 0x%04X, not a "
                              "UEFI one",
                              static_cast<unsigned long long>(entry), revision, type));
      return;
    }
    entry += (std::uint64_t(length) + 7) / 8 * 8;
  }
}

// Each section's extent in memory: its virtual size (its raw size when it
// gives none).
std::uint64_t memorySize(const Section &section) {
  return section.virtualSize != 0 ? section.virtualSize : section.rawSize;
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
  const std::uint32_t entryPoint = pe.u32(headers.optional + 16);
  const std::uint32_t imageSize = pe.u32(headers.optional + 56);
  if (entryPoint == 0) {
    faults.push_back("no entry point");
  } else if (std::none_of(headers.sections.begin(), headers.sections.end(),
                          [&](const Section &section) {
                            return (section.characteristics & (kSectionExecute | kSectionCode)) !=
                                       0 &&
                                   entryPoint >= section.virtualAddress &&
                                   entryPoint < section.virtualAddress + memorySize(section);
                          })) {
    faults.push_back(
        format("entry point 0x%X is not inside an executable section", entryPoint));
  }
  const std::uint16_t subsystem = pe.u16(headers.optional + 68);
  if (subsystem != kSubsystemEfiApplication) {
    faults.push_back(
        format("subsystem %u, not %u (EFI application)", subsystem, kSubsystemEfiApplication));
  }
  // The data directories follow the fixed part, which is 96 bytes for PE32
  // and 112 for PE32+.
  const std::size_t fixedPart = headers.magic == 0x020B ? 112 : 96;
  const std::size_t directories = headers.optional + fixedPart;
  const std::uint32_t declaredDirectories = pe.u32(directories - 4);
  const std::uint16_t optionalSize = pe.u16(headers.fileHeader + 16);
  if (declaredDirectories > kMostDirectories) {
    faults.push_back(format("%u data directories, more than the %u there are",
                            declaredDirectories, kMostDirectories));
  } else if (fixedPart + std::uint64_t(declaredDirectories) * 8 > optionalSize) {
    faults.push_back(format("%u data directories, past the optional header's %u bytes",
                            declaredDirectories, optionalSize));
  }
  // None is read beyond the ones that fit.
  const std::uint32_t directoryCount = std::min<std::uint64_t>(
      {declaredDirectories, kMostDirectories,
       optionalSize > fixedPart ? (optionalSize - fixedPart) / 8 : 0});
  auto directorySize = [&](unsigned index) {
    return index < directoryCount ? pe.u32(directories + index * 8 + 4) : 0u;
  };
  for (unsigned index = 0; index < directoryCount; index++) {
    const std::uint32_t address = pe.u32(directories + index * 8);
    const std::uint32_t size = directorySize(index);
    if (index != kCertificateDirectory && size != 0 &&
        std::uint64_t(address) + size > imageSize) {
      faults.push_back(format("%s directory 0x%X+0x%X outside the image (0x%X bytes)",
                              kDirectoryNames[index], address, size, imageSize));
    }
  }
  if (kCertificateDirectory < directoryCount) {
    checkCertificates(pe, pe.u32(directories + kCertificateDirectory * 8),
                      directorySize(kCertificateDirectory), faults);
  }
  if (!rules.positionIndependent && directorySize(kBaseRelocationDirectory) == 0) {
    faults.push_back("no base relocation table");
  }
  if (directorySize(kImportDirectory) != 0) {
    faults.push_back("imports from other images");
  }
  if (kBaseRelocationDirectory < directoryCount) {
    const std::uint32_t address = pe.u32(directories + kBaseRelocationDirectory * 8);
    const std::uint32_t size = directorySize(kBaseRelocationDirectory);
    if (std::uint64_t(address) + size <= imageSize) {
      checkRelocations(pe, headers, address, size, imageSize, faults);
    }
  }

  // Where each section's bytes are: loaders that check (shim) refuse a
  // section placed over the headers or reaching past the file, and one that
  // claims initialized contents without any in the file.
  const std::uint32_t headerSize = pe.u32(headers.optional + 60);
  if (headerSize > pe.size()) {
    faults.push_back(format("headers of %u bytes, longer than the file", headerSize));
  }
  // In memory the sections follow one another, none over the next, all
  // inside SizeOfImage (what the loader allocates).
  const Section *before = nullptr;
  for (const Section &section : headers.sections) {
    const std::uint64_t end = std::uint64_t(section.virtualAddress) + memorySize(section);
    if (end > imageSize) {
      faults.push_back(format("section %s ends at 0x%llX, past SizeOfImage (0x%X)",
                              section.name.c_str(), static_cast<unsigned long long>(end),
                              imageSize));
    }
    if (before != nullptr &&
        section.virtualAddress < std::uint64_t(before->virtualAddress) + memorySize(*before)) {
      faults.push_back(format("section %s at 0x%X overlaps section %s before it",
                              section.name.c_str(), section.virtualAddress,
                              before->name.c_str()));
    }
    before = &section;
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
