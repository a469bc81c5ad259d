// The probe's report line read back from serial bytes as the firmware sends
// them: between the command's output and the shell's next line, at the
// firmware's width.
#include <gtest/gtest.h>

#include "ProbeReport.h"

namespace velmora::probe {
namespace {

TEST(ProbeReport, ReadFromAmidTheConsolesBytes) {
  const std::optional<ProbeReport> report =
      probeReport("\x1b[13;13HODRIX [error]\x1b[0m\x1b[37m\x1b[40m\r\n"
                  "PROBE execute=0x0 status=0x8000000000000003 attribute=0x1F cursor=25,12\r\n"
                  "VELMORA-EXIT 0x0\r\n");
  ASSERT_TRUE(report);
  EXPECT_EQ(report->execute, 0u);
  EXPECT_EQ(report->status, 0x8000000000000003u);
  EXPECT_EQ(report->attribute, 0x1Fu);
  EXPECT_EQ(report->cursor, (terminal::Position{25, 12}));
}

TEST(ProbeReport, ReadFromUBootsConsole) {
  // Which writes a CR before each LF, after the probe's own.
  const std::optional<ProbeReport> report =
      probeReport("\r\r\nPROBE execute=0x0 status=0x0 attribute=0x4E cursor=25,12\r\r\n");
  ASSERT_TRUE(report);
  EXPECT_EQ(report->attribute, 0x4Eu);
  EXPECT_EQ(report->cursor, (terminal::Position{25, 12}));
}

TEST(ProbeReport, NoneUntilALineIsWhole) {
  const char *notReports[] = {
      "",
      "PROBE execute=0x0 status=0x0 attribute=0x1F cursor=25,12", // no line end yet
      "PROBE execute=0x0 status=0x0 attribute=0x1F cursor=25,12\r",
      "PROBE execute=0x0 status=0x0 attribute=0x1F\r\n",
      "VelmoraProbe: the command line is too long\r\n",
  };
  for (const char *serial : notReports) {
    EXPECT_EQ(probeReport(serial), std::nullopt) << serial;
  }
}

} // namespace
} // namespace velmora::probe
