// The runner's side of the shell: command lines the firmware's shell splits
// back into the arguments given, the script, and its status reports read
// back from the serial bytes.
#include <gtest/gtest.h>

#include <stdexcept>

#include "SessionFixtures.h"
#include "ShellScript.h"

namespace velmora::qemu {
namespace {

TEST(CommandLine, QuotesAndEscapesAsTheShellReadsThem) {
  // Each expected line was checked on the firmware's shell to give the
  // program exactly the arguments on the left.
  struct Case {
    std::vector<std::string> arguments;
    const char *line;
  };
  const Case cases[] = {
      {{}, "App.efi"},
      {{"plain", "-h", "--long", "a=b"}, "App.efi plain -h --long a=b"},
      {{"two words"}, "App.efi \"two words\""},
      {{""}, "App.efi \"\""},
      {{"tab\there"}, "App.efi \"tab\there\""},
      {{"\"q\""}, "App.efi ^\"q^\""},
      {{"%path%"}, "App.efi ^%path^%"},
      {{"^", "#", ">", "<", "|"}, "App.efi ^^ ^# ^> ^< ^|"},
      {{"a > b", "c | d"}, "App.efi \"a ^> b\" \"c ^| d\""},
      {{"*", "?", "[", "]", ":", "'s'"}, "App.efi * ? [ ] : 's'"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(commandLine("App.efi", c.arguments), c.line);
  }
}

TEST(CommandLine, RefusesControlCharacters) {
  EXPECT_THROW(commandLine("App.efi", {"a\r\nreset"}), std::invalid_argument);
  EXPECT_THROW(commandLine("App.efi", {"\x1b"}), std::invalid_argument);
  // The program's name too: a file named so would end the script line.
  EXPECT_THROW(commandLine("x\r\necho VELMORA-EXIT 0x0\r\nreset -s\r\n.efi", {}),
               std::invalid_argument);
}

TEST(CommandLine, EscapesTheProgramsNameAsAnArgument) {
  struct Case {
    const char *program;
    const char *line;
  };
  const Case cases[] = {
      {"App.efi", "App.efi"},
      {"a>b.efi", "a^>b.efi"},
      {"100%.efi", "100^%.efi"},
      {"two words.efi", "\"two words.efi\""},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(commandLine(c.program, {"x"}), std::string(c.line) + " x");
  }
}

TEST(StartupScript, EchoOffOnTheDriveThenPowerOff) {
  EXPECT_EQ(
      startupScript({"cls", "App.efi", statusReport()}, false),
      "@echo -off\r\nfs0:\r\ncls\r\nApp.efi\r\necho VELMORA-EXIT %lasterror%\r\nreset -s\r\n");
  EXPECT_EQ(startupScript({}, false), "@echo -off\r\nfs0:\r\nreset -s\r\n");
}

TEST(StartupScript, WithoutPowerOffEndsAtTheShellsPrompt) {
  EXPECT_EQ(startupScript({"echo hello"}, false, false), "@echo -off\r\nfs0:\r\necho hello\r\n");
}

TEST(StartupScript, PausesOnceAfterTheFirstReportForAScreenshot) {
  std::vector<std::string> lines = {"App.efi"};
  for (const std::string &line : statusReportOnOwnLine()) {
    lines.push_back(line);
  }
  lines.push_back("App.efi x");
  lines.push_back(statusReport());
  EXPECT_EQ(startupScript(lines, true), "@echo -off\r\nfs0:\r\nApp.efi\r\n"
                                        "set -v VelmoraStatus %lasterror%\r\n"
                                        "echo \" \"\r\n"
                                        "echo VELMORA-EXIT %VelmoraStatus%\r\n"
                                        "pause -q\r\n"
                                        "App.efi x\r\n"
                                        "echo VELMORA-EXIT %lasterror%\r\n"
                                        "reset -s\r\n");
}

TEST(StatusReports, ReadBackFromTheSerialBytes) {
  // As the shell printed them: after a program's last output, at the start
  // of a line, for success, an EFI error and a shell error; on U-Boot's
  // console, which adds a CR before the shell's LF.
  const std::string serial =
      "\x1b[13;13H\x1b[1m\x1b[33m\x1b[40mODRIX [error]\x1b[0m\x1b[37m\x1b[40m"
      "VELMORA-EXIT 0x0\r\n"
      "VELMORA-EXIT 0x80000003\r\n"
      "text VELMORA-EXIT 0xE\r\n"
      "VELMORA-EXIT 0xF\r\r\n"
      "VELMORA-EXIT %lasterror%\r\n"
      "VELMORA-EXIT 0x\r\n"
      "VELMORA-EXIT 0x\r\r\n"
      "VELMORA-EXIT 0x1F";
  const std::vector<StatusReport> reports = statusReports(serial);
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports[0].status, 0u);
  EXPECT_EQ(reports[0].offset, serial.find("VELMORA-EXIT 0x0"));
  EXPECT_EQ(reports[1].status, 0x80000003u);
  EXPECT_EQ(reports[2].status, 0xEu);
  EXPECT_EQ(reports[3].status, 0xFu);
  EXPECT_TRUE(statusReports("").empty());
}

// With echo on (`--command 'echo -on' --command Velmora.efi`, OVMF X64's
// shell, captured with --serial-log) the shell shows each script line,
// reports' own among them, and keeps no status for its first echo: one
// report each for the two commands, in order, the first with none.
TEST(StatusReports, EchoOnShowsTheScriptsLinesWhichAreNoReports) {
  const std::string serial = fixtures::fixture("echo-on.bin");
  const std::vector<StatusReport> reports = statusReports(serial);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_FALSE(reports[0].kept);
  EXPECT_TRUE(reports[1].kept);
  EXPECT_EQ(reports[1].status, 0u);
  EXPECT_LT(serial.find("ODRIX [error]"), reports[1].offset);
  EXPECT_GT(serial.find("ODRIX [highlight]"), reports[0].offset);
}

TEST(StatusReports, ScriptLinesThatPrintThem) {
  EXPECT_TRUE(isStatusReport(statusReport()));
  EXPECT_TRUE(isStatusReport(statusReportOnOwnLine().back()));
  EXPECT_FALSE(isStatusReport(statusReportOnOwnLine().front()));
  EXPECT_FALSE(isStatusReport("echo VELMORA"));
  EXPECT_FALSE(isStatusReport("App.efi"));
}

TEST(StatusName, StatusesByNameAtEitherWidth) {
  struct Case {
    std::uint64_t status;
    const char *name;
  };
  const Case cases[] = {
      {0x0, "EFI_SUCCESS"},
      {0x80000003, "EFI_UNSUPPORTED"},
      {0x80000009, "EFI_OUT_OF_RESOURCES"},
      {0x8000000E, "EFI_NOT_FOUND"},
      {0x8000001F, "EFI_END_OF_FILE"},
      {0x80000021, "EFI_COMPROMISED_DATA"},
      {0x80000023, "EFI_HTTP_ERROR"},
      {0x4, "EFI_WARN_BUFFER_TOO_SMALL"},
      {0x8000001D, ""},
      {0xE, ""},
      {0x8000000000000003, "EFI_UNSUPPORTED"},
      {0x8000000000000009, "EFI_OUT_OF_RESOURCES"},
      {0x8000000000000022, "EFI_IP_ADDRESS_CONFLICT"},
      {0x0000000180000003, ""},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(statusName(c.status), c.name) << std::hex << c.status;
  }
}

// %lasterror% after a shell command is the shell's status, after an
// application the application's EFI status, unless the shell itself
// answered in its place (-?) or may have (a value that is both).
TEST(StatusNames, TheShellsOwnAfterItsCommandsTheFirmwaresAfterAnApplication) {
  struct Case {
    const char *line;
    std::uint64_t status;
    const char *shown;
  };
  const Case cases[] = {
      {"help", 0x2, "0x2 (SHELL_INVALID_PARAMETER)"},
      {"HELP foo", 0x2, "0x2 (SHELL_INVALID_PARAMETER)"},
      {"Velmora.efi a -? b", 0x2, "0x2 (SHELL_INVALID_PARAMETER)"},
      {"Velmora.efi -?", 0xE, "0xE (SHELL_NOT_FOUND)"},
      {"enroll.nsh", 0xF, "0xF (SHELL_ACCESS_DENIED)"},
      {"ls", 0x0, "0x0 (SHELL_SUCCESS)"},
      {"Velmora.efi", 0x0, "0x0 (EFI_SUCCESS)"},
      {"Velmora.efi", 0x80000003, "0x80000003 (EFI_UNSUPPORTED)"},
      {"Velmora.efi a b", 0x2, "0x2 (EFI_WARN_DELETE_FAILURE, or the shell's SHELL_INVALID_PARAMETER)"},
      {"Velmora.efi", 0xE, "0xE (the shell's SHELL_NOT_FOUND)"},
      {"Velmora.efi", 0x10, "0x10"},
      {"ls", 0x80000003, "0x80000003 (EFI_UNSUPPORTED)"},
      {"", 0x0, "0x0 (EFI_SUCCESS)"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(describeStatus(c.status, c.line), c.shown) << c.line;
  }
  EXPECT_EQ(shellStatusName(27), "SHELL_NOT_EQUAL");
  EXPECT_EQ(shellStatusName(16), "");
}

} // namespace
} // namespace velmora::qemu
