// Big-endian numbers both ways, a read past the end as 0; and each length
// of UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "BigEndian.h"
#include "Utf8.h"

namespace velmora::binary {
namespace {

TEST(BigEndian, WrittenAndReadBackHighestByteFirst) {
  std::string bytes;
  appendBig(bytes, 0x00C4, 2);
  appendBig(bytes, 0x1122334455667788, 8);
  EXPECT_EQ(bytes, std::string("\x00\xC4\x11\x22\x33\x44\x55\x66\x77\x88", 10));
  EXPECT_EQ(big(bytes, 0, 2), 0x00C4u);
  EXPECT_EQ(big(bytes, 2, 8), 0x1122334455667788u);
  EXPECT_EQ(big(bytes, 6, 4), 0x55667788u);
  EXPECT_EQ(big(bytes, 7, 4), 0u) << "past the end";
  EXPECT_EQ(big(bytes, 11, 0), 0u) << "from past the end";
  EXPECT_EQ(big(bytes, 0, 9), 0u) << "wider than a number";
}

TEST(Utf8, EachLengthOfCodePoint) {
  struct Case {
    char32_t code;
    std::string bytes;
  };
  const Case cases[] = {
      {U'A', "A"},
      {U'\u00E9', "\xC3\xA9"},
      {U'\uFFFD', "\xEF\xBF\xBD"},
      {U'\U0001F600', "\xF0\x9F\x98\x80"},
  };
  for (const Case &test : cases) {
    std::string out;
    appendUtf8(out, test.code);
    EXPECT_EQ(out, test.bytes) << static_cast<std::uint32_t>(test.code);
  }
}

} // namespace
} // namespace velmora::binary
