// What the ELF file refuses: an image that is no 32-bit Arm debug image says
// which it is not.
#include <gtest/gtest.h>

#include "SymbolFile.h"

namespace velmora::debug {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(SymbolFile, NotAnArmDebugImage) {
  const Bytes nothing(64, 0);
  EXPECT_EQ(armElfSymbolFile(nothing).failure, "no PE header");
  Bytes pe32Plus(0x200, 0);
  pe32Plus[0x3C] = 0x40;
  pe32Plus[0x40] = 'P';
  pe32Plus[0x41] = 'E';
  pe32Plus[0x40 + 24] = 0x0B;
  pe32Plus[0x40 + 25] = 0x02;
  EXPECT_EQ(armElfSymbolFile(pe32Plus).failure, "not a PE32 image");
  Bytes pe32 = pe32Plus;
  pe32[0x40 + 25] = 0x01;
  EXPECT_EQ(armElfSymbolFile(pe32).failure, "no DWARF in the image (not a debug image?)");
}

} // namespace
} // namespace velmora::debug
