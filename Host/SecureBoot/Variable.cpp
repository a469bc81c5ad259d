#include "Variable.h"

#include <cctype>
#include <cstdio>

namespace velmora::secureboot {
namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  c = char(std::tolower(static_cast<unsigned char>(c)));
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

} // namespace

std::optional<Guid> parseGuid(std::string_view text) {
  // Field widths in hex digits; the first three are stored little-endian.
  constexpr int kFields[] = {8, 4, 4, 4, 12};
  Guid guid{};
  std::size_t at = 0;
  std::size_t out = 0;
  for (int field = 0; field < 5; field++) {
    if (field > 0 && (at >= text.size() || text[at++] != '-')) {
      return std::nullopt;
    }
    const int bytes = kFields[field] / 2;
    for (int index = 0; index < bytes; index++) {
      if (at + 2 > text.size()) {
        return std::nullopt;
      }
      const int high = hexDigit(text[at]);
      const int low = hexDigit(text[at + 1]);
      if (high < 0 || low < 0) {
        return std::nullopt;
      }
      at += 2;
      const std::size_t slot = field < 3 ? out + bytes - 1 - index : out + index;
      guid[slot] = std::uint8_t(high << 4 | low);
    }
    out += bytes;
  }
  if (at != text.size()) {
    return std::nullopt;
  }
  return guid;
}

std::string guidText(const Guid &guid) {
  char text[37];
  std::snprintf(text, sizeof text,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", guid[3],
                guid[2], guid[1], guid[0], guid[5], guid[4], guid[7], guid[6], guid[8], guid[9],
                guid[10], guid[11], guid[12], guid[13], guid[14], guid[15]);
  return text;
}

} // namespace velmora::secureboot
