#include "PeImage.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <optional>
#include <set>
#include <stdexcept>

#include "PeHeaders.h"

namespace velmora::image {
namespace {

struct Expected {
  std::uint16_t machine;
  std::uint16_t magic; // 0x10B for PE32, 0x20B for PE32+
};

// Each architecture's COFF machine and optional header magic (a switch,
// so that an architecture added to the platform without its row here does
// not build).
constexpr Expected expectedOf(Architecture architecture) {
  switch (architecture) {
  case Architecture::IA32:
    return {0x014C, 0x010B};
  case Architecture::X64:
    return {0x8664, 0x020B};
  case Architecture::AARCH64:
    return {0xAA64, 0x020B};
  case Architecture::ARM:
    // Thumb, the one 32-bit Arm machine UEFI loads.
    return {0x01C2, 0x010B};
  }
  return {};
}

std::optional<Architecture> architectureNamed(const std::string &name) {
  for (const Architecture architecture : kArchitectures) {
    if (architectureName(architecture) == name) {
      return architecture;
    }
  }
  return std::nullopt;
}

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
    "export",          "import",       "resource",       "exception",      "certificate",
    "base relocation", "debug",        "architecture",   "global pointer", "TLS",
    "load config",     "bound import", "import address", "delay import",   "CLR runtime",
    "reserved"};
// A certificate table's entries (WIN_CERTIFICATE): revision 2.0, and the
// two types a UEFI loader reads, PKCS#7 signed data and a GUID-typed one.
constexpr std::uint16_t kCertificateRevision = 0x0200;
constexpr std::uint16_t kCertificateTypes[] = {0x0002, 0x0EF1};
// The base relocations every loader applies, U-Boot's too: padding, and a
// whole 32-bit or 64-bit address (not the halves of Arm's MOVW/MOVT pairs).
constexpr unsigned kRelocationTypes[] = {0, 3, 10};
constexpr std::uint32_t kPageSize = 4096;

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
    faults.push_back(
        format("base relocations that fix up bytes outside the image (0x%X bytes)", imageSize));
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
  } else if (std::none_of(
                 headers.sections.begin(), headers.sections.end(), [&](const Section &section) {
                   return (section.characteristics & (kSectionExecute | kSectionCode)) != 0 &&
                          entryPoint >= section.virtualAddress &&
                          entryPoint < section.virtualAddress + memorySize(section);
                 })) {
    faults.push_back(format("entry point 0x%X is not inside an executable section", entryPoint));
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
    faults.push_back(format("%u data directories, more than the %u there are", declaredDirectories,
                            kMostDirectories));
  } else if (fixedPart + std::uint64_t(declaredDirectories) * 8 > optionalSize) {
    faults.push_back(format("%u data directories, past the optional header's %u bytes",
                            declaredDirectories, optionalSize));
  } else if (fixedPart + std::uint64_t(declaredDirectories) * 8 != optionalSize) {
    // The section table follows the optional header: OVMF's loader refuses
    // an image whose directories do not end where the header says it does.
    faults.push_back(format("%u data directories end at byte %u of the optional header, which "
                            "says it has %u",
                            declaredDirectories, unsigned(fixedPart + declaredDirectories * 8),
                            optionalSize));
  }
  // None is read beyond the ones that fit.
  const std::uint32_t directoryCount =
      std::min<std::uint64_t>({declaredDirectories, kMostDirectories,
                               optionalSize > fixedPart ? (optionalSize - fixedPart) / 8 : 0});
  auto directorySize = [&](unsigned index) {
    return index < directoryCount ? pe.u32(directories + index * 8 + 4) : 0u;
  };
  for (unsigned index = 0; index < directoryCount; index++) {
    const std::uint32_t address = pe.u32(directories + index * 8);
    const std::uint32_t size = directorySize(index);
    if (index != kCertificateDirectory && size != 0 && std::uint64_t(address) + size > imageSize) {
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
                              section.name.c_str(), section.virtualAddress, before->name.c_str()));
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

bool powerOfTwo(std::uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }

constexpr std::uint64_t kImageBaseAlignment = 0x10000;
constexpr std::uint32_t kMostFileAlignment = 0x10000;

// The layout the firmware's loader takes on trust: alignments that are
// powers of two (the file's at most 64 KiB, the sections' at least the
// file's), the headers a whole number of file steps, the image base on
// 64 KiB, SizeOfImage what the sections take in memory (a whole number of
// section steps, and no more, which the loader would allocate as asked),
// and no section with more than padding in the file past its size in
// memory (the loader copies no more than that, so the rest of its code or
// data would be lost).
void checkLayout(const Bytes &pe, const Headers &headers, std::vector<std::string> &faults) {
  using namespace binary;
  const std::uint64_t imageBase = headers.magic == kPe32PlusMagic
                                      ? pe.u64(headers.optional + kOptionalImageBase64)
                                      : pe.u32(headers.optional + kOptionalImageBase32);
  const std::uint32_t sectionAlignment = pe.u32(headers.optional + kOptionalSectionAlignment);
  const std::uint32_t fileAlignment = pe.u32(headers.optional + kOptionalFileAlignment);
  const std::uint32_t imageSize = pe.u32(headers.optional + kOptionalImageSize);
  const std::uint32_t headerSize = pe.u32(headers.optional + kOptionalHeadersSize);
  if (!powerOfTwo(fileAlignment) || fileAlignment > kMostFileAlignment) {
    faults.push_back(format("file alignment 0x%X, not a power of two up to 0x%X", fileAlignment,
                            kMostFileAlignment));
    return;
  }
  if (!powerOfTwo(sectionAlignment) || sectionAlignment < fileAlignment) {
    faults.push_back(format("section alignment 0x%X, not a power of two at least the file "
                            "alignment (0x%X)",
                            sectionAlignment, fileAlignment));
    return;
  }
  if (headerSize % fileAlignment != 0) {
    faults.push_back(format("SizeOfHeaders 0x%X, not a multiple of the file alignment (0x%X)",
                            headerSize, fileAlignment));
  }
  if (imageBase % kImageBaseAlignment != 0) {
    faults.push_back(
        format("image base 0x%llX, not on 64 KiB", static_cast<unsigned long long>(imageBase)));
  }
  if (imageSize % sectionAlignment != 0) {
    faults.push_back(format("SizeOfImage 0x%X, not a multiple of the section alignment (0x%X)",
                            imageSize, sectionAlignment));
  }
  // The loader allocates whole pages, so what the sections take is counted
  // in pages where the sections' steps are smaller.
  const std::uint64_t step = std::max(sectionAlignment, kPageSize);
  std::uint64_t needed = (std::uint64_t(headerSize) + step - 1) / step * step;
  for (const Section &section : headers.sections) {
    const std::uint64_t end = std::uint64_t(section.virtualAddress) + memorySize(section);
    needed = std::max(needed, (end + step - 1) / step * step);
    // Past its size in memory a section's bytes in the file are padding to
    // the next file step (0xCC on x86 code); anything past that is lost.
    const std::uint64_t padded =
        (std::uint64_t(section.virtualSize) + fileAlignment - 1) / fileAlignment * fileAlignment;
    if (section.virtualSize != 0 && section.rawSize > padded &&
        pe.has(section.rawOffset, section.rawSize)) {
      for (std::uint64_t at = section.rawOffset + padded;
           at < std::uint64_t(section.rawOffset) + section.rawSize; ++at) {
        if (pe.text(at, 1) != std::string(1, '\0')) {
          faults.push_back(format("section %s: bytes in the file past its 0x%X in memory, which "
                                  "the loader leaves out",
                                  section.name.c_str(), section.virtualSize));
          break;
        }
      }
    }
  }
  if (!headers.sections.empty() && imageSize > needed) {
    faults.push_back(format("SizeOfImage 0x%X, more than the 0x%llX its sections take", imageSize,
                            static_cast<unsigned long long>(needed)));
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

} // namespace

bool knownArchitecture(const std::string &arch) { return architectureNamed(arch).has_value(); }

std::vector<std::string> checkImage(const std::vector<std::uint8_t> &bytes, const std::string &arch,
                                    const Rules &rules) {
  std::vector<std::string> faults;
  const Bytes pe(bytes);
  Headers headers;
  if (!readHeaders(pe, headers, faults)) {
    return faults;
  }
  const std::optional<Architecture> architecture = architectureNamed(arch);
  if (!architecture) {
    throw std::out_of_range("not an architecture: " + arch);
  }
  checkLoadable(pe, headers, expectedOf(*architecture), rules, faults);
  checkLayout(pe, headers, faults);
  if (rules.signable) {
    checkSignable(pe, headers, faults);
  }
  if (rules.sbat) {
    checkSbatSection(pe, headers, faults);
  }
  return faults;
}

} // namespace velmora::image
