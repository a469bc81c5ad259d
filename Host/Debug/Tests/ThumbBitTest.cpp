// The Thumb bit taken out of the DWARF's code addresses, on small units laid
// out by hand: each address of code is written back even, and nothing else
// changes (an odd operand or expression byte beside it included).
#include <gtest/gtest.h>

#include "ThumbBit.h"

namespace velmora::debug {
namespace {

using Bytes = std::vector<std::uint8_t>;

void word(Bytes &bytes, std::uint64_t value, unsigned size) {
  for (unsigned index = 0; index < size; ++index) {
    bytes.push_back(static_cast<std::uint8_t>(value >> (8 * index)));
  }
}

// A unit with its 32-bit length in front.
Bytes unit(const Bytes &body) {
  Bytes bytes;
  word(bytes, body.size(), 4);
  bytes.insert(bytes.end(), body.begin(), body.end());
  return bytes;
}

// A DWARF 4 line program of Program, with one file.
Bytes lineTable(const Bytes &program) {
  Bytes header = {1, 1, 1, 0xFB, 14, 13,  0,   1,   1, 1, 1, 0, 0, 0,
                  1, 0, 0, 1,    0,  'a', '.', 'c', 0, 0, 0, 0, 0};
  Bytes body;
  word(body, 4, 2);
  word(body, header.size(), 4);
  body.insert(body.end(), header.begin(), header.end());
  body.insert(body.end(), program.begin(), program.end());
  return unit(body);
}

TEST(ThumbBit, LineTable) {
  struct Case {
    const char *what;
    Bytes program;
    Bytes expected;
  };
  const Case cases[] = {
      {"set_address made even",
       {0x00, 0x05, 0x02, 0x01, 0x10, 0x40, 0x00, 0x20, 0x00, 0x01, 0x01},
       {0x00, 0x05, 0x02, 0x00, 0x10, 0x40, 0x00, 0x20, 0x00, 0x01, 0x01}},
      {"fixed_advance_pc's odd uhalf left alone",
       {0x09, 0x03, 0x01, 0x00, 0x05, 0x02, 0x05, 0x10, 0x40, 0x00, 0x00, 0x01, 0x01},
       {0x09, 0x03, 0x01, 0x00, 0x05, 0x02, 0x04, 0x10, 0x40, 0x00, 0x00, 0x01, 0x01}},
      {"advance_pc's odd operand left alone",
       {0x02, 0x81, 0x01, 0x00, 0x05, 0x02, 0x07, 0x10, 0x40, 0x00, 0x00, 0x01, 0x01},
       {0x02, 0x81, 0x01, 0x00, 0x05, 0x02, 0x06, 0x10, 0x40, 0x00, 0x00, 0x01, 0x01}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes table = lineTable(c.program);
    Bytes twice = table;
    twice.insert(twice.end(), table.begin(), table.end());
    ASSERT_TRUE(clearThumbBitInLineTable(twice));
    const Bytes expected = lineTable(c.expected);
    EXPECT_EQ(Bytes(twice.begin(), twice.begin() + static_cast<std::ptrdiff_t>(table.size())),
              expected);
    EXPECT_EQ(Bytes(twice.begin() + static_cast<std::ptrdiff_t>(table.size()), twice.end()),
              expected); // the second unit too
  }
}

TEST(ThumbBit, BrokenLineTables) {
  Bytes cut = lineTable({0x00, 0x05, 0x02, 0x01, 0x10, 0x40, 0x00});
  cut.resize(cut.size() - 3);
  Bytes version = lineTable({});
  version[4] = 7;
  Bytes long64 = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
  for (Bytes *broken : {&cut, &version, &long64}) {
    EXPECT_FALSE(clearThumbBitInLineTable(*broken));
  }
}

TEST(ThumbBit, RangesAndLocations) {
  Bytes ranges;
  for (std::uint64_t value : {0x401001u, 0x401029u, 0xFFFFFFFFu, 0x400001u, 0u, 0u}) {
    word(ranges, value, 4);
  }
  ASSERT_TRUE(clearThumbBitInRanges(ranges));
  Bytes expected;
  for (std::uint64_t value : {0x401000u, 0x401028u, 0xFFFFFFFFu, 0x400001u, 0u, 0u}) {
    word(expected, value, 4);
  }
  EXPECT_EQ(ranges, expected);

  Bytes locations;
  word(locations, 0x401001, 4);
  word(locations, 0x401011, 4);
  word(locations, 2, 2);
  locations.insert(locations.end(), {0x51, 0x01}); // an expression of odd bytes
  word(locations, 0, 8);
  ASSERT_TRUE(clearThumbBitInLocations(locations));
  EXPECT_EQ(locations[0], 0x00);
  EXPECT_EQ(locations[4], 0x10);
  EXPECT_EQ(locations[10], 0x51);
  EXPECT_EQ(locations[11], 0x01);
  Bytes cut(locations.begin(), locations.begin() + 10);
  EXPECT_FALSE(clearThumbBitInLocations(cut));
}

TEST(ThumbBit, LowPc) {
  // A compile unit (name, low_pc, high_pc as a length) holding a function
  // (low_pc, a location expression, high_pc).
  const Bytes abbrev = {1,    0x11, 1,    0x03, 0x08, 0x11, 0x01, 0x12, 0x06, 0, 0, 2,
                        0x2E, 0,    0x11, 0x01, 0x02, 0x18, 0x12, 0x06, 0,    0, 0};
  const auto info = [](std::uint32_t unitLow, std::uint32_t functionLow) {
    Bytes body;
    word(body, 4, 2);
    word(body, 0, 4);
    word(body, 4, 1);
    body.insert(body.end(), {1, 'a', 0});
    word(body, unitLow, 4);
    word(body, 0x29, 4);
    body.push_back(2);
    word(body, functionLow, 4);
    body.insert(body.end(), {1, 0x01});
    word(body, 0x11, 4);
    body.push_back(0);
    return unit(body);
  };
  Bytes bytes = info(0x401001, 0x401003);
  ASSERT_TRUE(clearThumbBitInLowPc(bytes, abbrev));
  EXPECT_EQ(bytes, info(0x401000, 0x401002));

  Bytes unknownForm = abbrev;
  unknownForm[8] = 0x7F;
  Bytes again = info(0x401001, 0x401003);
  EXPECT_FALSE(clearThumbBitInLowPc(again, unknownForm));
  Bytes noAbbreviation = info(0x401001, 0x401003);
  noAbbreviation[11] = 9; // the unit's DIE names an abbreviation there is none of
  EXPECT_FALSE(clearThumbBitInLowPc(noAbbreviation, abbrev));
}

} // namespace
} // namespace velmora::debug
