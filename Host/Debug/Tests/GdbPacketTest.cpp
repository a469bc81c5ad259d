// The remote protocol's framing, on bytes as QEMU's stub sends them.
#include <gtest/gtest.h>

#include "GdbRemote.h"

namespace velmora::debug {
namespace {

TEST(GdbPacket, Checksum) {
  EXPECT_EQ(gdbPacket("m0,4"), "$m0,4#fd");
  EXPECT_EQ(gdbPacket(""), "$#00");
}

TEST(GdbPacket, Taking) {
  struct Case {
    const char *what;
    std::string buffer;
    std::optional<std::string> packet;
    std::string left;
  };
  const Case cases[] = {
      {"after an acknowledgement", "+$OK#9a", "OK", ""},
      {"the next one kept", "$OK#9a$T05#b9", "OK", "$T05#b9"},
      {"a checksum not whole yet", "$OK#9", std::nullopt, "$OK#9"},
      {"no end yet", "+$0000", std::nullopt, "+$0000"},
      {"only acknowledgements", "++", std::nullopt, ""},
      {"run-length encoded", "$0* #00", "0000", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string buffer = c.buffer;
    EXPECT_EQ(takeGdbPacket(buffer), c.packet);
    EXPECT_EQ(buffer, c.left);
  }
}

TEST(GdbPacket, StopReplies) {
  EXPECT_TRUE(isStopReply("T05thread:01;watch:000000000feb8000;"));
  EXPECT_TRUE(isStopReply("S05"));
  EXPECT_FALSE(isStopReply("OK"));
  EXPECT_FALSE(isStopReply("E14"));
  EXPECT_FALSE(isStopReply("00ff"));
}

} // namespace
} // namespace velmora::debug
