// Little-endian bytes as every host tool reads and writes them (the
// variable store, signature lists, dmpstore files, PE images, DWARF): one
// bounds-checked read, a cursor over it for formats read in order, and the
// writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace velmora::binary {

// Whether Bytes hold Length bytes from Offset.
inline bool has(std::span<const std::uint8_t> bytes, std::uint64_t offset, std::uint64_t length) {
  return offset <= bytes.size() && length <= bytes.size() - offset;
}

// The Size-byte (at most 8) little-endian number at Offset; 0 when not all
// of it is there.
inline std::uint64_t little(std::span<const std::uint8_t> bytes, std::uint64_t offset,
                            std::size_t size) {
  if (size > 8 || !has(bytes, offset, size)) {
    return 0;
  }
  std::uint64_t value = 0;
  for (std::size_t index = size; index-- > 0;) {
    value = value << 8 | bytes[offset + index];
  }
  return value;
}

inline std::uint16_t little16(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  return static_cast<std::uint16_t>(little(bytes, offset, 2));
}
inline std::uint32_t little32(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  return static_cast<std::uint32_t>(little(bytes, offset, 4));
}

// Value's Size low bytes, little-endian, at Offset of Bytes, which hold them.
inline void putLittle(std::span<std::uint8_t> bytes, std::size_t offset, std::uint64_t value,
                      std::size_t size) {
  for (std::size_t index = 0; index < size; ++index) {
    bytes[offset + index] = static_cast<std::uint8_t>(value >> (8 * index));
  }
}

// The same, after the end of Out.
inline void appendLittle(std::vector<std::uint8_t> &out, std::uint64_t value, std::size_t size) {
  for (std::size_t index = 0; index < size; ++index) {
    out.push_back(static_cast<std::uint8_t>(value >> (8 * index)));
  }
}

// A file's bytes read at offsets it gives itself: what lies past their end
// reads as nothing (has() says whether it is there).
class Bytes {
public:
  explicit Bytes(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool has(std::uint64_t offset, std::uint64_t length) const {
    return binary::has(bytes_, offset, length);
  }
  std::uint16_t u16(std::uint64_t offset) const { return little16(bytes_, offset); }
  std::uint32_t u32(std::uint64_t offset) const { return little32(bytes_, offset); }
  std::uint64_t u64(std::uint64_t offset) const { return little(bytes_, offset, 8); }
  std::string text(std::uint64_t offset, std::uint64_t length) const {
    return has(offset, length)
               ? std::string(bytes_.begin() + static_cast<std::ptrdiff_t>(offset),
                             bytes_.begin() + static_cast<std::ptrdiff_t>(offset + length))
               : std::string();
  }
  std::size_t size() const { return bytes_.size(); }
  std::span<const std::uint8_t> span() const { return bytes_; }

private:
  std::span<const std::uint8_t> bytes_;
};

// A reader over bytes in order that fails (and stays failed) past their
// end.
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
    if (!ok_ || size > 8 || !has(bytes_, at_, size)) {
      ok_ = false;
      return 0;
    }
    const std::uint64_t value = little(bytes_, at_, size);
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
    if (!ok_ || !has(bytes_, at_, size)) {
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

} // namespace velmora::binary
