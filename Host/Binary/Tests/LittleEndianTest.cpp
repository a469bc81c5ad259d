// The one reader of little-endian bytes: every read stops at the bytes'
// end, offsets near the top of the address range included (where an
// offset plus a length wraps), and the cursor stays failed once it has.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "LittleEndian.h"

namespace velmora::binary {
namespace {

const std::vector<std::uint8_t> kBytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};

TEST(LittleEndian, ReadsUpToTheLastByteAndNoFurther) {
  struct Case {
    std::uint64_t offset;
    std::size_t size;
    bool there;
    std::uint64_t value;
  };
  constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();
  const Case cases[] = {
      {0, 2, true, 0x0201},
      {5, 4, true, 0x09080706},         // the last four bytes
      {1, 8, true, 0x0908070605040302}, // eight, to the end
      {6, 4, false, 0},                 // one past the end
      {9, 1, false, 0},                 // at the end
      {9, 0, true, 0},                  // nothing, at the end
      {10, 1, false, 0},                // beyond it
      {kTop, 2, false, 0},              // wraps past zero
      {kTop - 1, 4, false, 0},
      {0, 9, true, 0}, // there, but more than a number holds
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << ", size " << c.size);
    EXPECT_EQ(little(kBytes, c.offset, c.size), c.value);
    EXPECT_EQ(has(kBytes, c.offset, c.size), c.there);
  }
  const Bytes bytes(kBytes);
  EXPECT_EQ(bytes.u16(7), 0x0908);
  EXPECT_EQ(bytes.u32(6), 0u);
  EXPECT_EQ(bytes.u64(1), 0x0908070605040302u);
  EXPECT_EQ(bytes.text(7, 3), "");
}

TEST(LittleEndian, WritesWhatItReads) {
  std::vector<std::uint8_t> out;
  appendLittle(out, 0xA1B2, 2);
  appendLittle(out, 0x0102030405060708, 8);
  ASSERT_EQ(out.size(), 10u);
  EXPECT_EQ(little16(out, 0), 0xA1B2);
  EXPECT_EQ(little(out, 2, 8), 0x0102030405060708u);
  putLittle(out, 4, 0xDEADBEEF, 4);
  EXPECT_EQ(little32(out, 4), 0xDEADBEEFu);
  EXPECT_EQ(little16(out, 2), 0x0708); // the bytes around it as they were
  EXPECT_EQ(little16(out, 8), 0x0102);
}

TEST(LittleEndian, ACursorStaysFailedPastTheEnd) {
  Cursor cursor(kBytes);
  EXPECT_EQ(cursor.fixed(4), 0x04030201u);
  cursor.skip(4);
  EXPECT_TRUE(cursor.ok());
  EXPECT_EQ(cursor.fixed(2), 0u); // one byte left
  EXPECT_FALSE(cursor.ok());
  cursor.seek(0);
  EXPECT_EQ(cursor.fixed(1), 0u);
  EXPECT_FALSE(cursor.ok());

  const std::vector<std::uint8_t> leb = {0xE5, 0x8E, 0x26, 0x80};
  Cursor reader(leb);
  EXPECT_EQ(reader.uleb(), 624485u);
  EXPECT_TRUE(reader.ok());
  reader.uleb(); // its last byte says more follows
  EXPECT_FALSE(reader.ok());

  Cursor far(kBytes, 4);
  far.seek(std::numeric_limits<std::size_t>::max());
  EXPECT_FALSE(far.ok());
  far.skip(1);
  EXPECT_FALSE(far.ok());
}

} // namespace
} // namespace velmora::binary
