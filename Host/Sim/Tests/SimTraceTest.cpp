// How the sim reports: trace lines, status names, the screen in colour,
// and the command line of velmora-sim.
#include "SimulatedMachine.h"

#include <Sim/CommandLine.h>
#include <Sim/Screen.h>

using Sim::CallKind;

namespace {

using CasePrinting::operator<<;

struct EscapeCase {
  const char *Name;
  const char16_t *Text;
  const char *Expected;
};

void PrintTo(const EscapeCase &Case, std::ostream *Out) { *Out << Sim::ToUtf8(Case.Text); }

class TraceEscape : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(TraceEscape, KeepsTheLineOnePrintableLine) {
  EXPECT_EQ(Sim::EscapeText(GetParam().Text), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sim, TraceEscape,
    ::testing::Values(EscapeCase{"Plain", u"ODRIX [highlight]", "ODRIX [highlight]"},
                      EscapeCase{"CrLf", u"a\r\nb", "a\\r\\nb"},
                      EscapeCase{"Quotes", u"say \"hi\"", "say \\\"hi\\\""},
                      EscapeCase{"Backslash", u"back\\slash", "back\\\\slash"},
                      EscapeCase{"TabAndBackspace", u"\t\b", "\\t\\b"},
                      EscapeCase{"OtherControls", u"\x01\x1B\x7F", "\\x01\\x1B\\x7F"},
                      EscapeCase{"NonAscii", u"\u00E9\u2500", "\\u00E9\\u2500"},
                      EscapeCase{"Empty", u"", ""}),
    CaseName);

struct FormatCase {
  CallKind Kind;
  Sim::Device Stream;
  std::vector<UINTN> Args;
  const char16_t *Text;
  EFI_STATUS Status;
  const char *Expected;
};

void PrintTo(const FormatCase &Case, std::ostream *Out) { *Out << Case.Expected; }

class TraceFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(TraceFormat, OneLinePerCall) {
  const FormatCase &Case = GetParam();
  Sim::Call Entry;
  Entry.Kind = Case.Kind;
  Entry.Stream = Case.Stream;
  Entry.Args = Case.Args;
  Entry.Text = Case.Text;
  Entry.Status = Case.Status;
  EXPECT_TRUE(Sim::IsTraced(Entry));
  EXPECT_EQ(Sim::FormatCall(Entry), Case.Expected);
}

using Sim::Device;
INSTANTIATE_TEST_SUITE_P(
    Sim, TraceFormat,
    ::testing::Values(
        FormatCase{CallKind::SetCursorPosition,
                   Device::ConOut,
                   {4, 4},
                   u"",
                   EFI_SUCCESS,
                   "SetCursorPosition 4 4 -> Success"},
        FormatCase{CallKind::SetCursorPosition,
                   Device::ConOut,
                   {12, 12},
                   u"",
                   EFI_UNSUPPORTED,
                   "SetCursorPosition 12 12 -> Unsupported"},
        FormatCase{CallKind::SetAttribute,
                   Device::ConOut,
                   {0x0F},
                   u"",
                   EFI_SUCCESS,
                   "SetAttribute 0x0F -> Success"},
        FormatCase{CallKind::SetAttribute,
                   Device::ConOut,
                   {0x1E},
                   u"",
                   EFI_DEVICE_ERROR,
                   "SetAttribute 0x1E -> Device Error"},
        FormatCase{CallKind::SetAttribute,
                   Device::ConOut,
                   {0x180},
                   u"",
                   EFI_UNSUPPORTED,
                   "SetAttribute 0x180 -> Unsupported"},
        FormatCase{CallKind::Write,
                   Device::ShellStdOut,
                   {},
                   u"ODRIX [highlight]",
                   EFI_SUCCESS,
                   "Write \"ODRIX [highlight]\" -> Success"},
        FormatCase{
            CallKind::QueryMode, Device::ConOut, {0}, u"", EFI_SUCCESS, "QueryMode 0 -> Success"},
        FormatCase{CallKind::OutputString,
                   Device::ConOut,
                   {},
                   u"Err: \"x\"\n",
                   EFI_SUCCESS,
                   "OutputString \"Err: \\\"x\\\"\\n\" -> Success"},
        FormatCase{CallKind::OutputString,
                   Device::StdErr,
                   {},
                   u"e",
                   EFI_SUCCESS,
                   "StdErr OutputString \"e\" -> Success"}),
    [](const auto &Info) { return PlainName(Info.param.Expected); });

TEST(TraceLog, BootServiceCallsAreLoggedButNotTraced) {
  Sim::Call Entry;
  for (CallKind Kind :
       {CallKind::AllocatePool, CallKind::FreePool, CallKind::OpenProtocol, CallKind::CloseProtocol,
        CallKind::LocateProtocol, CallKind::LocateHandle}) {
    Entry.Kind = Kind;
    EXPECT_FALSE(Sim::IsTraced(Entry)) << Sim::CallKindName(Kind);
  }
}

TEST(TraceLog, CallKindNamesRoundTrip) {
  for (CallKind Kind : Sim::AllCallKinds) {
    EXPECT_EQ(Sim::CallKindFromName(Sim::CallKindName(Kind)), Kind);
  }
  EXPECT_EQ(Sim::CallKindFromName("Nope"), std::nullopt);
}

struct StatusCase {
  EFI_STATUS Status;
  const char *Expected;
};

void PrintTo(const StatusCase &Case, std::ostream *Out) { *Out << Case.Expected; }

class TraceStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(TraceStatus, NamedAsUefiNamesThem) {
  EXPECT_EQ(Sim::StatusText(GetParam().Status), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(Sim, TraceStatus,
                         ::testing::Values(StatusCase{EFI_SUCCESS, "Success"},
                                           StatusCase{EFI_UNSUPPORTED, "Unsupported"},
                                           StatusCase{EFI_OUT_OF_RESOURCES, "Out of Resources"},
                                           StatusCase{EFI_DEVICE_ERROR, "Device Error"},
                                           StatusCase{EFI_INVALID_PARAMETER, "Invalid Parameter"},
                                           StatusCase{EFI_NOT_FOUND, "Not Found"},
                                           StatusCase{EFI_BUFFER_TOO_SMALL, "Buffer Too Small"},
                                           StatusCase{0x1234, "0x00001234"},
                                           StatusCase{EncodeError(0x63), "0x8000000000000063"}),
                         [](const auto &Info) { return PlainName(Info.param.Expected); });

struct ColourCase {
  UINT8 Attribute;
  const char *Expected;
};

void PrintTo(const ColourCase &Case, std::ostream *Out) { *Out << Sim::Hex2(Case.Attribute); }

class ScreenColour : public ::testing::TestWithParam<ColourCase> {};

TEST_P(ScreenColour, MapsEfiColoursToAnsi) {
  EXPECT_EQ(Sim::AnsiAttribute(GetParam().Attribute), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sim, ScreenColour,
    ::testing::Values(ColourCase{0x07, "\x1b[37;40m"}, ColourCase{0x0F, "\x1b[97;40m"},
                      ColourCase{0x01, "\x1b[34;40m"}, ColourCase{0x02, "\x1b[32;40m"},
                      ColourCase{0x0E, "\x1b[93;40m"}, ColourCase{0x04, "\x1b[31;40m"},
                      ColourCase{0x1F, "\x1b[97;44m"}, ColourCase{0x11, "\x1b[34;44m"},
                      ColourCase{0x63, "\x1b[36;43m"}, ColourCase{0x70, "\x1b[30;47m"}),
    [](const auto &Info) { return Sim::Hex2(Info.param.Attribute); });

class Screen : public SimulatedMachine {};

TEST_F(Screen, RendersRunsOfCellsAndResetsAtLineEnds) {
  Config.Console.Columns = 4;
  Config.Console.Rows = 2;
  ASSERT_EQ(ConOut()->SetCursorPosition(ConOut(), 1, 0), EFI_SUCCESS);
  ASSERT_EQ(ConOut()->SetAttribute(ConOut(), 0x0E), EFI_SUCCESS);
  ASSERT_EQ(ConOut()->OutputString(ConOut(), u"a\u00E9"), EFI_SUCCESS);
  EXPECT_EQ(Sim::RenderScreen(Machine().ConOut(), true),
            "\x1b[37;40m \x1b[93;40ma\xC3\xA9\x1b[37;40m \x1b[0m\n"
            "\x1b[37;40m    \x1b[0m\n");
  EXPECT_EQ(Sim::RenderScreen(Machine().ConOut(), false), " a\xC3\xA9 \n    \n");
}

// The command line: good options land in the machine's configuration, bad
// ones are named in the message.
struct GoodOptionsCase {
  const char *Name;
  std::vector<const char *> Arguments;
  std::function<void(const Sim::CommandLine &)> Check;
};

class CommandLineGood : public ::testing::TestWithParam<GoodOptionsCase> {};

TEST_P(CommandLineGood, SetsUpTheMachine) {
  std::vector<const char *> Argv = {"velmora-sim"};
  Argv.insert(Argv.end(), GetParam().Arguments.begin(), GetParam().Arguments.end());
  Sim::CommandLine Options;
  EXPECT_EQ(Sim::ParseCommandLine(static_cast<int>(Argv.size()), Argv.data(), Options), "");
  GetParam().Check(Options);
}

INSTANTIATE_TEST_SUITE_P(
    Sim, CommandLineGood,
    ::testing::Values(
        GoodOptionsCase{"Defaults",
                        {},
                        [](const auto &Options) {
                          EXPECT_EQ(Options.Machine.Console.Attribute, 0x07u);
                          EXPECT_EQ(Options.Machine.Console.Columns, 80u);
                          EXPECT_EQ(Options.Machine.Console.Rows, 25u);
                          EXPECT_EQ(Options.Machine.Shell.Kind, Sim::ShellKind::Shell2);
                          EXPECT_FALSE(Options.Trace);
                          EXPECT_TRUE(Options.Screen);
                        }},
        GoodOptionsCase{
            "Machine",
            {"--attribute", "0x1F", "--mode=100x31", "--refuse-positions", "--image", "/x.so"},
            [](const auto &Options) {
              EXPECT_EQ(Options.Machine.Console.Attribute, 0x1Fu);
              EXPECT_EQ(Options.Machine.Console.Columns, 100u);
              EXPECT_EQ(Options.Machine.Console.Rows, 31u);
              EXPECT_TRUE(Options.Machine.Console.RefuseAllPositions);
              EXPECT_EQ(Options.ImagePath, "/x.so");
            }},
        GoodOptionsCase{"Shell",
                        {"--shell", "1", "--without", "environment", "--redirect", "out.txt"},
                        [](const auto &Options) {
                          EXPECT_EQ(Options.Machine.Shell.Kind, Sim::ShellKind::Shell1);
                          EXPECT_TRUE(Options.Machine.Shell.WithoutEnvironment);
                          EXPECT_TRUE(Options.Machine.Shell.RedirectStdOut);
                          EXPECT_EQ(Options.RedirectPath, "out.txt");
                        }},
        GoodOptionsCase{"Faults",
                        {"--fail-alloc", "3", "--fail-write", "2", "--fail-querymode", "1",
                         "--fail", "SetAttribute:4", "--fail", "OpenProtocol:1:0x8000000000000007"},
                        [](const auto &Options) {
                          const Sim::FaultPlan &Faults = Options.Machine.Faults;
                          EXPECT_EQ(Faults.Decide(CallKind::AllocatePool, 3), EFI_OUT_OF_RESOURCES);
                          EXPECT_EQ(Faults.Decide(CallKind::AllocatePool, 2), EFI_SUCCESS);
                          EXPECT_EQ(Faults.Decide(CallKind::Write, 2), EFI_DEVICE_ERROR);
                          EXPECT_EQ(Faults.Decide(CallKind::QueryMode, 1), EFI_DEVICE_ERROR);
                          EXPECT_EQ(Faults.Decide(CallKind::SetAttribute, 4), EFI_DEVICE_ERROR);
                          EXPECT_EQ(Faults.Decide(CallKind::OpenProtocol, 1), EFI_DEVICE_ERROR);
                        }},
        GoodOptionsCase{"ApplicationArguments",
                        {"--trace", "--no-screen", "--", "--trace", "caf\xC3\xA9"},
                        [](const auto &Options) {
                          EXPECT_TRUE(Options.Trace);
                          EXPECT_FALSE(Options.Screen);
                          EXPECT_EQ(Options.Machine.Shell.Arguments,
                                    (std::vector<std::u16string>{u"--trace", u"caf\u00E9"}));
                        }}),
    CaseName);

struct BadOptionsCase {
  std::vector<const char *> Arguments;
  const char *Mentioned;
};

void PrintTo(const BadOptionsCase &Case, std::ostream *Out) { *Out << Case.Mentioned; }

class CommandLineBad : public ::testing::TestWithParam<BadOptionsCase> {};

TEST_P(CommandLineBad, IsRefusedWithAMessageNamingIt) {
  std::vector<const char *> Argv = {"velmora-sim"};
  Argv.insert(Argv.end(), GetParam().Arguments.begin(), GetParam().Arguments.end());
  Sim::CommandLine Options;
  std::string Error = Sim::ParseCommandLine(static_cast<int>(Argv.size()), Argv.data(), Options);
  EXPECT_NE(Error.find(GetParam().Mentioned), std::string::npos) << Error;
}

INSTANTIATE_TEST_SUITE_P(
    Sim, CommandLineBad,
    ::testing::Values(BadOptionsCase{{"--bogus"}, "--bogus"}, BadOptionsCase{{"stray"}, "stray"},
                      BadOptionsCase{{"--attribute"}, "--attribute needs a value"},
                      BadOptionsCase{{"--attribute", "0x80"}, "0x80"},
                      BadOptionsCase{{"--attribute", "blue"}, "blue"},
                      BadOptionsCase{{"--mode", "80"}, "--mode"},
                      BadOptionsCase{{"--mode", "0x25"}, "0x25"},
                      BadOptionsCase{{"--mode", "80x25x2"}, "80x25x2"},
                      BadOptionsCase{{"--shell", "3"}, "--shell"},
                      BadOptionsCase{{"--without", "keyboard"}, "keyboard"},
                      BadOptionsCase{{"--fail-alloc", "0"}, "--fail-alloc"},
                      BadOptionsCase{{"--fail-write", "-1"}, "--fail-write"},
                      BadOptionsCase{{"--fail", "Nope:1"}, "Nope:1"},
                      BadOptionsCase{{"--fail", "Write"}, "Write"},
                      BadOptionsCase{{"--trace=yes"}, "--trace"}),
    ArgumentsName);

} // namespace
