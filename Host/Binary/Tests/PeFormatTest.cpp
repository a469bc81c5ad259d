// The one reader of PE headers, on small headers laid out here: the named
// fields where the PE/COFF layout puts them, PE32's and PE32+'s ImageBase,
// and headers that are none.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "PeFormat.h"

namespace velmora::binary {
namespace {

// MZ, the PE header at 0x80, an optional header of Magic (Size bytes
// long) with ImageBase Base, and one section ".text".
std::vector<std::uint8_t> image(std::uint16_t magic, std::uint16_t size, std::uint64_t base) {
  std::vector<std::uint8_t> bytes(0x80 + 24 + size + kSectionHeaderSize, 0);
  bytes[0] = 'M';
  bytes[1] = 'Z';
  putLittle(bytes, 0x3C, 0x80, 4);
  putLittle(bytes, 0x80, 0x4550, 4);
  const std::size_t file = 0x84;
  putLittle(bytes, file + kFileSectionCount, 1, 2);
  putLittle(bytes, file + kFileSymbolTable, 0x1234, 4);
  putLittle(bytes, file + kFileSymbolCount, 7, 4);
  putLittle(bytes, file + kFileOptionalSize, size, 2);
  const std::size_t optional = file + kFileHeaderSize;
  putLittle(bytes, optional + kOptionalMagic, magic, 2);
  if (magic == kPe32PlusMagic) {
    putLittle(bytes, optional + kOptionalImageBase64, base, 8);
  } else {
    putLittle(bytes, optional + kOptionalImageBase32, base, 4);
  }
  const std::size_t section = optional + size;
  std::copy_n(".text", 5, bytes.begin() + static_cast<std::ptrdiff_t>(section));
  putLittle(bytes, section + 8, 0x300, 4);   // VirtualSize
  putLittle(bytes, section + 12, 0x1000, 4); // VirtualAddress
  putLittle(bytes, section + 16, 0x400, 4);  // SizeOfRawData
  putLittle(bytes, section + 20, 0x200, 4);  // PointerToRawData
  putLittle(bytes, section + 36, kSectionCode | kSectionExecute, 4);
  return bytes;
}

TEST(PeFormat, TheFieldsWhereTheLayoutPutsThem) {
  struct Case {
    const char *what;
    std::uint16_t magic;
    std::uint16_t optionalSize;
    std::uint64_t base;
  };
  const Case cases[] = {{"PE32", kPe32Magic, 0xE0, 0x10000000},
                        {"PE32+", kPe32PlusMagic, 0xF0, 0x1'4000'0000}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::uint8_t> bytes = image(c.magic, c.optionalSize, c.base);
    const std::optional<Headers> headers = readHeaders(bytes);
    ASSERT_TRUE(headers);
    EXPECT_EQ(headers->fileHeader, 0x84u);
    EXPECT_EQ(headers->optional, 0x98u);
    EXPECT_EQ(headers->magic, c.magic);
    EXPECT_EQ(headers->symbolTable, 0x1234u);
    EXPECT_EQ(headers->symbolCount, 7u);
    EXPECT_EQ(headers->sectionTable, 0x98u + c.optionalSize);
    EXPECT_EQ(headers->end(), bytes.size());
    ASSERT_EQ(headers->sections.size(), 1u);
    const Section &text = headers->sections[0];
    EXPECT_EQ(text.name, ".text");
    EXPECT_EQ(text.virtualSize, 0x300u);
    EXPECT_EQ(text.virtualAddress, 0x1000u);
    EXPECT_EQ(text.rawSize, 0x400u);
    EXPECT_EQ(text.rawOffset, 0x200u);
    EXPECT_EQ(text.characteristics, kSectionCode | kSectionExecute);
    EXPECT_EQ(imageBase(Bytes(bytes), *headers), c.base);
    EXPECT_EQ(fileOffsetOf(*headers, 0x1010, 0x10), 0x210u);
    EXPECT_FALSE(fileOffsetOf(*headers, 0x13F8, 0x10)); // past its bytes in the file
  }
}

TEST(PeFormat, HeadersThatAreNone) {
  const std::vector<std::uint8_t> good = image(kPe32Magic, 0xE0, 0x400000);
  const std::pair<const char *, std::function<void(std::vector<std::uint8_t> &)>> cases[] = {
      {"no MZ", [](auto &bytes) { bytes[0] = 'X'; }},
      {"no PE signature", [](auto &bytes) { bytes[0x81] = 'X'; }},
      {"the PE header past the end", [](auto &bytes) { putLittle(bytes, 0x3C, 0xFFFFFFF0, 4); }},
      {"no sections", [](auto &bytes) { putLittle(bytes, 0x84 + kFileSectionCount, 0, 2); }},
      {"more sections than bytes",
       [](auto &bytes) { putLittle(bytes, 0x84 + kFileSectionCount, 2, 2); }},
      {"an optional header past the end",
       [](auto &bytes) { putLittle(bytes, 0x84 + kFileOptionalSize, 0xFFFF, 2); }},
      {"cut short", [](auto &bytes) { bytes.resize(0x90); }},
  };
  for (const auto &[what, spoil] : cases) {
    SCOPED_TRACE(what);
    std::vector<std::uint8_t> bytes = good;
    spoil(bytes);
    EXPECT_FALSE(readHeaders(bytes));
    Headers headers;
    std::vector<std::string> faults;
    EXPECT_FALSE(readHeaders(Bytes(bytes), headers, faults));
    EXPECT_EQ(faults.size(), 1u);
  }
  // A magic that is neither has no ImageBase to read.
  std::vector<std::uint8_t> rom = good;
  putLittle(rom, 0x98, 0x107, 2);
  EXPECT_FALSE(imageBase(Bytes(rom), *readHeaders(rom)));
}

} // namespace
} // namespace velmora::binary
