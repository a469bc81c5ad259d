#include "PeFormat.h"

namespace velmora::binary {

bool readHeaders(const Bytes &pe, Headers &headers, std::vector<std::string> &faults) {
  if (pe.u16(0) != 0x5A4D) {
    faults.push_back("no MZ signature");
  }
  const std::uint32_t peOffset = pe.u32(0x3C);
  if (!pe.has(peOffset, 4 + kFileHeaderSize) || pe.u32(peOffset) != 0x00004550) {
    faults.push_back("no PE signature");
    return false;
  }
  // From here on what is there is read, whatever else is wrong: a reader
  // that needs less than a whole image takes what it needs. Only the first
  // fault is told.
  const bool clean = faults.empty();
  headers.fileHeader = peOffset + 4;
  headers.optional = headers.fileHeader + kFileHeaderSize;
  headers.magic = pe.u16(headers.optional + kOptionalMagic);
  headers.optionalSize = pe.u16(headers.fileHeader + kFileOptionalSize);
  headers.symbolTable = pe.u32(headers.fileHeader + kFileSymbolTable);
  headers.symbolCount = pe.u32(headers.fileHeader + kFileSymbolCount);
  headers.sectionCount = pe.u16(headers.fileHeader + kFileSectionCount);
  headers.sectionTable = headers.optional + headers.optionalSize;
  if (headers.sectionCount == 0) {
    if (clean) {
      faults.push_back("no sections");
    }
    return false;
  }
  if (!pe.has(headers.sectionTable, std::uint64_t(headers.sectionCount) * kSectionHeaderSize)) {
    if (clean) {
      faults.push_back(
          format("section table (%u sections) past the end of the file", headers.sectionCount));
    }
    return false;
  }
  for (std::uint16_t index = 0; index < headers.sectionCount; index++) {
    const std::size_t at = headers.sectionTable + index * kSectionHeaderSize;
    std::string name = pe.text(at, 8);
    name.resize(name.find('\0') == std::string::npos ? name.size() : name.find('\0'));
    headers.sections.push_back(
        {name, pe.u32(at + 8), pe.u32(at + 12), pe.u32(at + 16), pe.u32(at + 20), pe.u32(at + 36)});
  }
  return clean;
}

std::optional<Headers> readHeaders(std::span<const std::uint8_t> image) {
  Headers headers;
  std::vector<std::string> faults;
  if (!readHeaders(Bytes(image), headers, faults)) {
    return std::nullopt;
  }
  return headers;
}

std::optional<std::uint64_t> imageBase(const Bytes &pe, const Headers &headers) {
  if (headers.magic == kPe32PlusMagic && pe.has(headers.optional + kOptionalImageBase64, 8)) {
    return pe.u64(headers.optional + kOptionalImageBase64);
  }
  if (headers.magic == kPe32Magic && pe.has(headers.optional + kOptionalImageBase32, 4)) {
    return pe.u32(headers.optional + kOptionalImageBase32);
  }
  return std::nullopt;
}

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

} // namespace velmora::binary
