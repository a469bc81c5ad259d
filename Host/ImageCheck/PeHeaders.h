// A PE image's headers as the checks read them: the bytes with bounds, the
// section table, and where an address of the image lies in the file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace velmora::image {

inline constexpr std::size_t kSectionHeaderSize = 40;

// The image's bytes, little-endian; what lies past their end reads as
// nothing (has() says whether it is there).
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

// A sentence of a fault, printf's way.
inline std::string format(const char *pattern, auto... values) {
  char text[160];
  std::snprintf(text, sizeof text, pattern, values...);
  return text;
}

// Each section's extent in memory: its virtual size (its raw size when it
// gives none).
inline std::uint64_t memorySize(const Section &section) {
  return section.virtualSize != 0 ? section.virtualSize : section.rawSize;
}

// The MZ and PE signatures; nothing else can be read without them.
bool readHeaders(const Bytes &pe, Headers &headers, std::vector<std::string> &faults);

// Where an address of the image is in the file: the section whose bytes in
// the file hold Size bytes from there, or none.
std::optional<std::uint64_t> fileOffsetOf(const Headers &headers, std::uint32_t address,
                                          std::uint32_t size);

// The faults of the image's .sbat section (Sbat.cpp).
void checkSbatSection(const Bytes &pe, const Headers &headers, std::vector<std::string> &faults);

} // namespace velmora::image
