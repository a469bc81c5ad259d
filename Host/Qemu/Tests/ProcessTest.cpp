// The runner's child process: its pipes, its end, and that it never
// outlives its owner.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "Process.h"
#include "Qmp.h"

namespace velmora::qemu {
namespace {

// Everything the child writes to Fd until it closes it.
std::string readToEnd(int fd) {
  std::string text;
  char buffer[256];
  ssize_t got;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

int waitFor(ChildProcess &child) {
  for (int tries = 0; tries < 500; ++tries) {
    if (std::optional<int> status = child.poll()) {
      return *status;
    }
    ::usleep(10'000);
  }
  ADD_FAILURE() << "the child did not end";
  return child.kill();
}

TEST(ChildProcess, PipesAndExitStatus) {
  ChildProcess child("sh", {"-c", "read line; echo \"got $line\"; echo oops >&2; exit 3"});
  ASSERT_TRUE(child.write("key\n"));
  EXPECT_EQ(readToEnd(child.outputFd()), "got key\n");
  EXPECT_EQ(readToEnd(child.errorFd()), "oops\n");
  const int status = waitFor(child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_FALSE(child.running());
}

TEST(ChildProcess, EnvironmentEntriesAreAddedOrReplaced) {
  ::setenv("VELMORA_PROCESS_TEST_KEPT", "kept", 1);
  ::setenv("VELMORA_PROCESS_TEST_REPLACED", "old", 1);
  ChildProcess child("sh",
                     {"-c", "echo $VELMORA_PROCESS_TEST_KEPT $VELMORA_PROCESS_TEST_REPLACED "
                            "$VELMORA_PROCESS_TEST_NEW"},
                     {{"VELMORA_PROCESS_TEST_REPLACED", "new"}, {"VELMORA_PROCESS_TEST_NEW", "x"}});
  EXPECT_EQ(readToEnd(child.outputFd()), "kept new x\n");
  waitFor(child);
}

// Each child reaped, by poll or by kill, adds its CPU seconds to the log,
// a line each; without the variable nothing is written.
TEST(ChildProcess, ReapedChildrenAddTheirCpuTimeToTheLog) {
  const std::string log =
      (std::filesystem::temp_directory_path() / ("velmora-cpu-" + std::to_string(::getpid())))
          .string();
  ::setenv(kCpuLogVariable, log.c_str(), 1);
  {
    ChildProcess busy("sh", {"-c", "i=0; while [ $i -lt 200000 ]; do i=$((i+1)); done"});
    waitFor(busy);
    // The tag names who ran it, on one field of the line whatever it holds.
    ::setenv(kCpuTagVariable, "X64:Suite/Ours.*:Other one\nline", 1);
    ChildProcess killed("sleep", {"5"});
    killed.kill();
  }
  ::unsetenv(kCpuTagVariable);
  ::unsetenv(kCpuLogVariable);
  {
    ChildProcess unlogged("true", {});
    waitFor(unlogged);
  }
  std::ifstream in(log);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  std::istringstream busyLine(line);
  std::string name;
  double seconds = -1;
  ASSERT_TRUE(busyLine >> name >> seconds) << line;
  EXPECT_EQ(name, "sh");
  EXPECT_GT(seconds, 0.0);
  EXPECT_FALSE(busyLine >> name) << "no tag: " << line;
  ASSERT_TRUE(std::getline(in, line));
  std::istringstream killedLine(line);
  std::string tag;
  ASSERT_TRUE(killedLine >> name >> seconds >> tag) << line;
  EXPECT_EQ(name, "sleep");
  EXPECT_GE(seconds, 0.0);
  EXPECT_EQ(tag, "X64:Suite/Ours.*:Other_one_line");
  EXPECT_FALSE(std::getline(in, line)) << line;
  std::filesystem::remove(log);
}

TEST(ChildProcess, TheOwnerEndingKillsAChildStillRunning) {
  pid_t pid = -1;
  {
    ChildProcess child("sleep", {"100"});
    pid = child.pid();
    EXPECT_EQ(::kill(pid, 0), 0);
    EXPECT_FALSE(child.poll());
  }
  // Killed and reaped: the pid no longer names a process.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(ChildProcess, KillReportsTheSignal) {
  ChildProcess child("sleep", {"100"});
  const int status = child.kill();
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  EXPECT_EQ(child.kill(), status) << "a second kill changes nothing";
}

TEST(ChildProcess, RunsInAProcessGroupOfItsOwn) {
  ChildProcess child("sleep", {"100"});
  // setpgid runs in the child before exec: wait until it has.
  for (int tries = 0; tries < 200 && ::getpgid(child.pid()) != child.pid(); ++tries) {
    ::usleep(5'000);
  }
  EXPECT_EQ(::getpgid(child.pid()), child.pid());
  EXPECT_NE(::getpgid(child.pid()), ::getpgrp());
}

TEST(ChildProcess, WritingToAChildThatIsGoneFails) {
  ::signal(SIGPIPE, SIG_IGN);
  ChildProcess child("true", {});
  waitFor(child);
  EXPECT_FALSE(child.write("late"));
}

TEST(ChildProcess, AMissingProgramThrows) {
  EXPECT_THROW(ChildProcess("velmora-no-such-program", {}), std::system_error);
  EXPECT_FALSE(findProgram("velmora-no-such-program"));
  EXPECT_TRUE(findProgram("sh"));
  EXPECT_EQ(findProgram("/bin/sh"), std::filesystem::path("/bin/sh"));
}

TEST(JsonString, QuotesBackslashesAndControlCharacters) {
  EXPECT_EQ(jsonString("/tmp/screen.png"), "\"/tmp/screen.png\"");
  EXPECT_EQ(jsonString("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(jsonString(std::string("tab\tnew\n", 8)), "\"tab\\u0009new\\u000a\"");
}

} // namespace
} // namespace velmora::qemu
