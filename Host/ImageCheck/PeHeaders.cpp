#include "PeHeaders.h"

#include "PeImage.h"

namespace velmora::image {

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
