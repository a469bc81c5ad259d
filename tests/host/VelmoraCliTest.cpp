// The velmora-sim command, run as a user runs it.
#include "CaseNames.h"

#include <Labels/Trace.h>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#ifndef VELMORA_SIM_COMMAND
#define VELMORA_SIM_COMMAND ""
#endif
#ifndef VELMORA_HOST_IMAGE
#define VELMORA_HOST_IMAGE ""
#endif
#ifndef VELMORA_SOURCE_DIR
#define VELMORA_SOURCE_DIR ""
#endif

namespace {

struct CommandResult {
  int Exit = -1;
  std::string Out;
  std::string Err;
};

std::string ShellQuoted(const std::string &Text) {
  std::string Quoted = "'";
  for (char Char : Text) {
    Quoted += Char == '\'' ? std::string("'\\''") : std::string(1, Char);
  }
  return Quoted + "'";
}

std::string ReadAll(const std::string &Path) {
  std::ifstream File(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
}

std::string TempPath(const std::string &Name) {
  return ::testing::TempDir() + "velmora-cli-" + std::to_string(getpid()) + "-" + Name;
}

// Runs a shell command line, its standard error to a file of its own.
CommandResult RunCommand(std::string Command) {
  std::string ErrPath = TempPath("stderr");
  Command += " 2>" + ShellQuoted(ErrPath);
  CommandResult Result;
  FILE *Pipe = popen(Command.c_str(), "r");
  if (Pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << Command;
    return Result;
  }
  char Buffer[4096];
  for (size_t Got; (Got = fread(Buffer, 1, sizeof Buffer, Pipe)) > 0;) {
    Result.Out.append(Buffer, Got);
  }
  int Status = pclose(Pipe);
  Result.Exit = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  Result.Err = ReadAll(ErrPath);
  std::remove(ErrPath.c_str());
  return Result;
}

// The command with the host image, then Arguments (a later --image wins).
// With a Directory, it runs there.
CommandResult RunSim(const std::vector<std::string> &Arguments, const std::string &Directory = "") {
  std::string Command = Directory.empty() ? "" : "cd " + ShellQuoted(Directory) + " && ";
  Command += ShellQuoted(VELMORA_SIM_COMMAND) + " --image " + ShellQuoted(VELMORA_HOST_IMAGE);
  for (const std::string &Argument : Arguments) {
    Command += " " + ShellQuoted(Argument);
  }
  return RunCommand(Command);
}

std::vector<std::string> LinesOf(const std::string &Text) {
  std::vector<std::string> Lines;
  std::istringstream Stream(Text);
  for (std::string Line; std::getline(Stream, Line);) {
    Lines.push_back(Line);
  }
  return Lines;
}

const std::string TextFile = VELMORA_SOURCE_DIR "/README.md";

std::string Joined(const std::vector<std::string> &Lines) {
  std::string Text;
  for (const std::string &Line : Lines) {
    Text += Line + "\n";
  }
  return Text;
}

struct BadCommandCase {
  const char *Name;
  std::vector<std::string> Arguments;
  std::string Mentioned;
};

void PrintTo(const BadCommandCase &Case, std::ostream *Out) { *Out << Case.Name; }

class CliRefuses : public ::testing::TestWithParam<BadCommandCase> {};

TEST_P(CliRefuses, WithExit2AndAMessage) {
  CommandResult Result = RunSim(GetParam().Arguments);
  EXPECT_EQ(Result.Exit, 2);
  EXPECT_EQ(Result.Out, "") << "nothing ran, so nothing is shown";
  EXPECT_NE(Result.Err.find(GetParam().Mentioned), std::string::npos) << Result.Err;
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CliRefuses,
    ::testing::Values(
        BadCommandCase{"UnknownOption", {"--bogus"}, "velmora-sim: unknown option '--bogus'"},
        BadCommandCase{"AttributeTooHigh", {"--attribute", "0x80"}, "--attribute"},
        BadCommandCase{"MissingValue", {"--fail-alloc"}, "--fail-alloc needs a value"},
        BadCommandCase{
            "EmptyRedirect", {"--redirect="}, "--redirect needs a value, not an empty one"},
        BadCommandCase{"EmptyImage", {"--image="}, "--image needs a value, not an empty one"},
        // A flag where a value belongs is a forgotten value, not the value.
        BadCommandCase{"FlagAsShell",
                       {"--shell", "--no-colour"},
                       "--shell needs a value, and '--no-colour' is an option"},
        BadCommandCase{"FlagAsRedirect", {"--redirect", "--trace"}, "'--trace' is an option"},
        BadCommandCase{"MissingImage",
                       {"--image", "/nonexistent/Velmora.so"},
                       "cannot open /nonexistent/Velmora.so: No such file or directory"},
        BadCommandCase{
            "TextFileAsImage", {"--image", TextFile}, TextFile + " is not a loadable image"},
        BadCommandCase{
            "DirectoryAsImage", {"--image", VELMORA_SOURCE_DIR}, "is not a loadable image"},
        // A warning or success is no failure, at any width.
        BadCommandCase{"WarningStatus", {"--fail", "QueryMode:1:3"}, "'3' is not an error status"},
        BadCommandCase{
            "NarrowWarningStatus", {"--fail", "QueryMode:1:0x00000003"}, "is not an error status"},
        BadCommandCase{"SuccessStatus", {"--fail", "QueryMode:1:0"}, "is not an error status"},
        BadCommandCase{"WarningStatusByName",
                       {"--fail", "QueryMode:1:Warning Write Failure"},
                       "is not an error status"},
        BadCommandCase{
            "UnknownStatusName", {"--fail", "QueryMode:1:Out of Memory"}, "is not an error status"},
        BadCommandCase{"EmptyStatus", {"--fail", "QueryMode:1:"}, "is not an error status"}),
    CaseName);

// The loader searches its library path for a name without a slash, and
// says "No such file or directory" for a file that is right there.
TEST(Cli, AnImageNamedWithoutADirectoryIsTheFileHere) {
  CommandResult Result = RunSim({"--image", "README.md"}, VELMORA_SOURCE_DIR);
  EXPECT_EQ(Result.Exit, 2);
  EXPECT_NE(Result.Err.find("README.md is not a loadable image"), std::string::npos) << Result.Err;
}

TEST(Cli, AUefiImageIsToldApartFromTheHostBuild) {
  std::string Path = TempPath("Velmora.efi");
  std::ofstream(Path, std::ios::binary) << "MZ\x90" << std::string(61, '\0');
  CommandResult Result = RunSim({"--image", Path});
  EXPECT_EQ(Result.Exit, 2);
  EXPECT_NE(Result.Err.find(Path + " is a UEFI (PE) image"), std::string::npos) << Result.Err;
  std::remove(Path.c_str());
}

// A status for --fail: the number at the 32-bit firmware's width or the
// host's, or the name in any case and spacing.
struct FaultStatusCase {
  const char *Name;
  const char *Status;
  const char *Shown;
};

class CliFaultStatus : public ::testing::TestWithParam<FaultStatusCase> {};

TEST_P(CliFaultStatus, FailsTheCallWithIt) {
  CommandResult Result =
      RunSim({"--fail", std::string("QueryMode:1:") + GetParam().Status, "--trace", "--no-screen"});
  EXPECT_EQ(Result.Err, "");
  std::vector<std::string> Lines = LinesOf(Result.Out);
  ASSERT_FALSE(Lines.empty());
  EXPECT_EQ(Lines[0], std::string("QueryMode 0 -> ") + GetParam().Shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CliFaultStatus,
    ::testing::Values(FaultStatusCase{"Narrow", "0x80000003", "Unsupported"},
                      FaultStatusCase{"Wide", "0x8000000000000003", "Unsupported"},
                      FaultStatusCase{"NarrowDecimal", "2147483657", "Out of Resources"},
                      FaultStatusCase{"NarrowUnnamed", "0x80000063", "0x8000000000000063"},
                      FaultStatusCase{"Name", "Unsupported", "Unsupported"},
                      FaultStatusCase{"NameWithSpaces", "Out of Resources", "Out of Resources"},
                      FaultStatusCase{"NameInAnyCase", "out of resources", "Out of Resources"},
                      FaultStatusCase{"NameRunTogether", "DEVICEERROR", "Device Error"},
                      FaultStatusCase{"NameWithUnderscores", "Access_Denied", "Access Denied"}),
    CaseName);

// A planned fault that never fires is said after the run, with exit 3
// whatever the image returned; one that fires says nothing more.
struct UnfiredCase {
  std::vector<std::string> Arguments;
  int Exit;
  const char *Said;
};

void PrintTo(const UnfiredCase &Case, std::ostream *Out) { *Out << Case.Said; }

class CliUnfiredFault : public ::testing::TestWithParam<UnfiredCase> {};

TEST_P(CliUnfiredFault, IsReportedAfterTheRun) {
  std::vector<std::string> Arguments = {"--no-screen"};
  Arguments.insert(Arguments.end(), GetParam().Arguments.begin(), GetParam().Arguments.end());
  CommandResult Result = RunSim(Arguments);
  EXPECT_EQ(Result.Exit, GetParam().Exit);
  EXPECT_TRUE(Result.Out.starts_with("Exit ")) << "the run's own output comes first";
  EXPECT_EQ(Result.Err, GetParam().Said);
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CliUnfiredFault,
    ::testing::Values(
        UnfiredCase{{"--fail", "Execute:1"},
                    3,
                    "velmora-sim: planned fault Execute:1 never fired: the run made 0 Execute "
                    "calls\n"},
        UnfiredCase{{"--shell", "none", "--fail-write", "1"},
                    3,
                    "velmora-sim: planned fault Write:1 never fired: the run made 0 Write calls\n"},
        UnfiredCase{{"--fail-querymode", "1"}, 0, ""}),
    ArgumentsName);

// --trace-pool adds the pool calls, numbered as --fail-alloc counts them,
// and leaves every other line of the trace as it was.
TEST(Cli, TracePoolNumbersTheAllocationsForFailAlloc) {
  CommandResult Result = RunSim({"--trace-pool", "--no-screen"});
  EXPECT_EQ(Result.Exit, 0) << Result.Err;
  std::vector<std::string> Others;
  UINTN Allocations = 0;
  std::map<std::string, int> Freed;
  for (const std::string &Line : LinesOf(Result.Out)) {
    if (Line.starts_with("AllocatePool ")) {
      Allocations++;
      EXPECT_TRUE(Line.starts_with("AllocatePool #" + std::to_string(Allocations) + " ")) << Line;
      EXPECT_TRUE(Line.ends_with(" bytes -> Success")) << Line;
    } else if (Line.starts_with("FreePool ")) {
      std::string Block = Line.substr(Line.find(" block #") + 1);
      EXPECT_TRUE(Block.starts_with("block #") && Block.ends_with(" -> Success")) << Line;
      EXPECT_EQ(++Freed[Block], 1) << "one block freed twice: " << Line;
    } else {
      Others.push_back(Line);
    }
  }
  EXPECT_EQ(Others, CleanTrace(GreyOnBlack));
  ASSERT_GT(Allocations, 0u);
  EXPECT_EQ(Freed.size(), Allocations) << "every block is given back";

  std::string Last = std::to_string(Allocations);
  EXPECT_EQ(RunSim({"--no-screen", "--fail-alloc", Last}).Err, "");
  EXPECT_EQ(RunSim({"--no-screen", "--fail-alloc", std::to_string(Allocations + 1)}).Err,
            "velmora-sim: planned fault AllocatePool:" + std::to_string(Allocations + 1) +
                " never fired: the run made " + Last + " AllocatePool calls\n");
}

TEST(Cli, TraceEndsWithTheMachineAsTheRunLeftIt) {
  CommandResult Result = RunSim({"--trace", "--no-screen"});
  EXPECT_EQ(Result.Exit, 0) << Result.Err;
  EXPECT_EQ(Result.Out, Joined(CleanTrace(GreyOnBlack)));
}

TEST(Cli, ArgumentsAfterTheSeparatorGoToTheApplication) {
  CommandResult Result = RunSim({"--trace", "--no-screen", "--attribute", "0x1F", "--", "--bogus"});
  EXPECT_EQ(Result.Exit, 0) << Result.Err;
  EXPECT_EQ(Result.Out, Joined(CleanTrace(WhiteOnBlue)));
}

TEST(Cli, ShowsTheScreenInColourThenTheExit) {
  CommandResult Result = RunSim({});
  EXPECT_EQ(Result.Exit, 0) << Result.Err;
  std::vector<std::string> Lines = LinesOf(Result.Out);
  ASSERT_EQ(Lines.size(), 26u) << "25 rows, then the exit";
  EXPECT_EQ(Lines[4], "\x1b[37;40m    \x1b[97;40mODRIX [highlight]\x1b[37;40m" +
                          std::string(80 - 4 - 17, ' ') + "\x1b[0m");
  EXPECT_TRUE(Lines[12].starts_with("\x1b[37;40m            \x1b[93;40mODRIX [error]\x1b[37;40m"))
      << testing::PrintToString(Lines[12]);
  EXPECT_EQ(Lines.back(), "Exit Success");
}

TEST(Cli, AFailingImageExits1) {
  CommandResult Result = RunSim({"--shell", "none", "--no-screen"});
  EXPECT_EQ(Result.Exit, 1);
  EXPECT_EQ(Result.Out, "Exit Unsupported\n");
}

TEST(Cli, RedirectWritesTheShellsFile) {
  std::string Path = TempPath("redirect.txt");
  CommandResult Result = RunSim({"--redirect", Path, "--no-colour"});
  EXPECT_EQ(Result.Exit, 0) << Result.Err;
  std::string Expected = "\xFF\xFE";
  for (char16_t Char : AllLabelText()) {
    Expected += static_cast<char>(Char & 0xFF);
    Expected += static_cast<char>(Char >> 8);
  }
  EXPECT_EQ(ReadAll(Path), Expected);
  EXPECT_EQ(Result.Out.find("ODRIX"), std::string::npos) << "the labels went to the file";
  std::remove(Path.c_str());
}

TEST(Cli, HelpListsTheOptions) {
  CommandResult Result = RunSim({"--help"});
  EXPECT_EQ(Result.Exit, 0);
  for (const char *Option :
       {"--image", "--attribute", "--mode", "--shell", "--redirect", "--fail-alloc", "--fail-write",
        "--fail-querymode", "--fail ", "--refuse-positions", "--trace", "--trace-pool",
        "--no-screen", "Exit status"}) {
    EXPECT_NE(Result.Out.find(Option), std::string::npos) << Option;
  }
}

// The module is loaded into the sim's process: anything it exported besides
// its entry could bind to, or be bound from, the host's own code.
TEST(HostImage, ExportsTheImageEntryOnly) {
  CommandResult Result =
      RunCommand("nm -D --defined-only --format=posix " + ShellQuoted(VELMORA_HOST_IMAGE));
  ASSERT_EQ(Result.Exit, 0) << Result.Err;
  std::vector<std::string> Exported;
  std::istringstream Lines(Result.Out);
  for (std::string Line; std::getline(Lines, Line);) {
    Exported.push_back(Line.substr(0, Line.find(' ')));
  }
  EXPECT_EQ(Exported, std::vector<std::string>{"_ModuleEntryPoint"});
}

} // namespace
