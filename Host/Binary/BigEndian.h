// Big-endian numbers, as a TPM's commands and swtpm's control protocol
// carry them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::binary {

// Appends the low Size bytes (at most 8) of Value to Out, the highest first.
inline void appendBig(std::string &out, std::uint64_t value, std::size_t size) {
  for (std::size_t index = size; index-- > 0;) {
    out += static_cast<char>((value >> (index * 8)) & 0xFF);
  }
}

// The Size-byte (at most 8) big-endian number at Offset; 0 when not all of
// it is there.
inline std::uint64_t big(std::string_view bytes, std::size_t offset, std::size_t size) {
  if (size > 8 || offset > bytes.size() || size > bytes.size() - offset) {
    return 0;
  }
  std::uint64_t value = 0;
  for (std::size_t index = 0; index < size; ++index) {
    value = (value << 8) | static_cast<unsigned char>(bytes[offset + index]);
  }
  return value;
}

} // namespace velmora::binary
