// The velmora-sim command, run as a user runs it.
#include "CaseNames.h"

#include <Labels/Trace.h>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#ifndef VELMORA_SIM_COMMAND
#define VELMORA_SIM_COMMAND ""
#endif
#ifndef VELMORA_HOST_IMAGE
#define VELMORA_HOST_IMAGE ""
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

CommandResult RunSim(const std::vector<std::string> &Arguments) {
  std::string Command =
      ShellQuoted(VELMORA_SIM_COMMAND) + " --image " + ShellQuoted(VELMORA_HOST_IMAGE);
  for (const std::string &Argument : Arguments) {
    Command += " " + ShellQuoted(Argument);
  }
  return RunCommand(Command);
}

std::string Joined(const std::vector<std::string> &Lines) {
  std::string Text;
  for (const std::string &Line : Lines) {
    Text += Line + "\n";
  }
  return Text;
}

struct BadCommandCase {
  std::vector<std::string> Arguments;
  const char *Mentioned;
};

void PrintTo(const BadCommandCase &Case, std::ostream *Out) { *Out << Case.Mentioned; }

class CliRefuses : public ::testing::TestWithParam<BadCommandCase> {};

TEST_P(CliRefuses, WithExit2AndAMessage) {
  CommandResult Result = RunSim(GetParam().Arguments);
  EXPECT_EQ(Result.Exit, 2);
  EXPECT_EQ(Result.Out, "") << "nothing ran, so nothing is shown";
  EXPECT_NE(Result.Err.find(GetParam().Mentioned), std::string::npos) << Result.Err;
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CliRefuses,
    ::testing::Values(BadCommandCase{{"--bogus"}, "velmora-sim: unknown option '--bogus'"},
                      BadCommandCase{{"--attribute", "0x80"}, "--attribute"},
                      BadCommandCase{{"--fail-alloc"}, "--fail-alloc needs a value"},
                      BadCommandCase{{"--image", "/nonexistent/Velmora.so"},
                                     "/nonexistent/Velmora.so"}),
    ArgumentsName);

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
  std::vector<std::string> Lines;
  std::istringstream Stream(Result.Out);
  for (std::string Line; std::getline(Stream, Line);) {
    Lines.push_back(Line);
  }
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
        "--fail-querymode", "--fail ", "--refuse-positions", "--trace", "--no-screen"}) {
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
