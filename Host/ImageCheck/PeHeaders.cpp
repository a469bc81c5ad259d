#include "PeHeaders.h"

#include "PeImage.h"

namespace velmora::image {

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
