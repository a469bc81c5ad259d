// A reader over little-endian bytes, for the DWARF rewrites (ThumbBit.cpp)
// and the PE reader (SymbolFile.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace velmora::debug {

// A reader over bytes that fails (and stays failed) past their end.
class Cursor {
public:
  Cursor(std::span<const std::uint8_t> bytes, std::size_t at = 0) : bytes_(bytes), at_(at) {}
  bool ok() const { return ok_; }
  std::size_t at() const { return at_; }
  bool atEnd() const { return at_ >= bytes_.size(); }
  void seek(std::size_t at) {
    at_ = at;
    ok_ = ok_ && at <= bytes_.size();
  }
  std::uint64_t fixed(std::size_t size) {
    if (!ok_ || bytes_.size() - at_ < size) {
      ok_ = false;
      return 0;
    }
    std::uint64_t value = 0;
    for (std::size_t index = size; index-- > 0;) {
      value = value << 8 | bytes_[at_ + index];
    }
    at_ += size;
    return value;
  }
  std::uint64_t uleb() {
    std::uint64_t value = 0;
    for (unsigned shift = 0; shift < 64; shift += 7) {
      const std::uint64_t byte = fixed(1);
      value |= (byte & 0x7F) << shift;
      if (!ok_ || (byte & 0x80) == 0) {
        return value;
      }
    }
    ok_ = false;
    return 0;
  }
  void skip(std::uint64_t size) {
    if (!ok_ || bytes_.size() - at_ < size) {
      ok_ = false;
      return;
    }
    at_ += size;
  }
  void cString() {
    while (ok_ && fixed(1) != 0) {
    }
  }

private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_;
  bool ok_ = true;
};

} // namespace velmora::debug
