// A PE image's headers as every host tool reads them (the image check, the
// debugger's image identity and ARM symbol file): the MZ and PE signatures,
// the COFF file header, where the optional header and the section table
// are, and the sections, from the PE/COFF specification's layout.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "LittleEndian.h"

namespace velmora::binary {

// The COFF file header's fields, from its start (after "PE\0\0").
inline constexpr std::size_t kFileMachine = 0;
inline constexpr std::size_t kFileSectionCount = 2;
inline constexpr std::size_t kFileSymbolTable = 8;
inline constexpr std::size_t kFileSymbolCount = 12;
inline constexpr std::size_t kFileOptionalSize = 16;
inline constexpr std::size_t kFileCharacteristics = 18;
inline constexpr std::size_t kFileHeaderSize = 20;
// A COFF symbol table entry.
inline constexpr std::size_t kSymbolSize = 18;

// The optional header's fields, from its start, where PE32 and PE32+ share
// them; ImageBase is where they differ.
inline constexpr std::size_t kOptionalMagic = 0;
inline constexpr std::size_t kOptionalEntryPoint = 16;
inline constexpr std::size_t kOptionalImageBase32 = 28;
inline constexpr std::size_t kOptionalImageBase64 = 24;
inline constexpr std::size_t kOptionalSectionAlignment = 32;
inline constexpr std::size_t kOptionalFileAlignment = 36;
inline constexpr std::size_t kOptionalImageSize = 56;
inline constexpr std::size_t kOptionalHeadersSize = 60;
inline constexpr std::size_t kOptionalSubsystem = 68;
inline constexpr std::size_t kOptionalDllCharacteristics = 70;
inline constexpr std::uint16_t kPe32Magic = 0x010B;
inline constexpr std::uint16_t kPe32PlusMagic = 0x020B;

inline constexpr std::size_t kSectionHeaderSize = 40;

// The section flags the tools read (a section header's Characteristics).
inline constexpr std::uint32_t kSectionCode = 0x00000020;
inline constexpr std::uint32_t kSectionInitializedData = 0x00000040;
inline constexpr std::uint32_t kSectionUninitializedData = 0x00000080;
inline constexpr std::uint32_t kSectionExecute = 0x20000000;
inline constexpr std::uint32_t kSectionRead = 0x40000000;
inline constexpr std::uint32_t kSectionWrite = 0x80000000;

struct Section {
  std::string name; // the header's eight bytes up to a NUL ("/4": a long name's offset)
  std::uint32_t virtualSize;
  std::uint32_t virtualAddress;
  std::uint32_t rawSize;
  std::uint32_t rawOffset;
  std::uint32_t characteristics;
};

// The headers; offsets into the file.
struct Headers {
  std::size_t fileHeader = 0;
  std::size_t optional = 0;
  std::uint16_t magic = 0;
  std::uint16_t optionalSize = 0;
  std::uint32_t symbolTable = 0;
  std::uint32_t symbolCount = 0;
  std::uint16_t sectionCount = 0; // as the file header gives it
  std::size_t sectionTable = 0;
  std::vector<Section> sections;

  // Where the section table ends: the headers' bytes a loader reads.
  std::size_t end() const { return sectionTable + sections.size() * kSectionHeaderSize; }
};

// A sentence of a fault, printf's way.
inline std::string format(const char *pattern, auto... values) {
  char text[160];
  std::snprintf(text, sizeof text, pattern, values...);
  return text;
}

// The headers of the image: true when they are whole (the MZ and PE
// signatures, at least one section, the section table in the file), else
// the first reason why not added to Faults. Past a PE signature Headers
// get what is there either way: the file header's fields, and the
// sections when the table is in the file.
bool readHeaders(const Bytes &pe, Headers &headers, std::vector<std::string> &faults);
// The same, for a reader that needs no reasons.
std::optional<Headers> readHeaders(std::span<const std::uint8_t> image);

// The optional header's ImageBase (PE32's four bytes, PE32+'s eight), or
// none for another magic.
std::optional<std::uint64_t> imageBase(const Bytes &pe, const Headers &headers);

// Each section's extent in memory: its virtual size (its raw size when it
// gives none).
inline std::uint64_t memorySize(const Section &section) {
  return section.virtualSize != 0 ? section.virtualSize : section.rawSize;
}

// Where an address of the image is in the file: the section whose bytes in
// the file hold Size bytes from there, or none.
std::optional<std::uint64_t> fileOffsetOf(const Headers &headers, std::uint32_t address,
                                          std::uint32_t size);

} // namespace velmora::binary
