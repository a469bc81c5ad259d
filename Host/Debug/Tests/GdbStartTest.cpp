// The start commands under a real gdb with no machine to reach, as after a
// machine has powered off or when the stub was never there: quit must end
// gdb (a quit hook that fails stops quit itself, and gdb then reads the end
// of its input again and again), and a connection that failed ends gdb
// with 1 rather than leaving it at a prompt.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "Debugger.h"
#include "Process.h"

namespace velmora::debug {
namespace {

struct Outcome {
  std::optional<int> exitStatus; // none: still running at the deadline
  std::string output;
};

// gdb with Files as its -x files and Input on its standard input, for at
// most 20 s (it answers in well under one); its output up to 1 MiB.
Outcome runGdb(const std::vector<std::filesystem::path> &files, const std::string &input) {
  std::vector<std::string> arguments = {"-q", "-nx"};
  for (const std::filesystem::path &file : files) {
    arguments.insert(arguments.end(), {"-x", file.string()});
  }
  qemu::ChildProcess gdb("gdb", arguments);
  gdb.write(input);
  ::close(gdb.inputFd());
  Outcome outcome;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  pollfd watch[] = {{gdb.outputFd(), POLLIN, 0}, {gdb.errorFd(), POLLIN, 0}};
  int open = 2;
  while (open > 0 && std::chrono::steady_clock::now() < deadline &&
         outcome.output.size() < (1u << 20)) {
    ::poll(watch, 2, 100);
    for (pollfd &fd : watch) {
      if (fd.fd >= 0 && (fd.revents & (POLLIN | POLLHUP)) != 0) {
        char buffer[4096];
        const ssize_t got = ::read(fd.fd, buffer, sizeof buffer);
        if (got <= 0) {
          fd.fd = -1;
          --open;
        } else {
          outcome.output.append(buffer, static_cast<std::size_t>(got));
        }
      }
    }
  }
  for (int waited = 0; open == 0 && !gdb.poll() && waited < 100; ++waited) {
    ::usleep(20'000);
  }
  if (const std::optional<int> status = gdb.poll(); status && WIFEXITED(*status)) {
    outcome.exitStatus = WEXITSTATUS(*status);
  }
  return outcome;
}

class StartCommands : public testing::Test {
protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("velmora-gdb-start-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    // Symbols of any ELF file will do: this test's own.
    const velmora::debug::GdbStart start = gdbStartCommands(
        {std::filesystem::read_symlink("/proc/self/exe"), 0x1000, 0x1000}, folder_ / "none.sock");
    std::ofstream(connect_) << start.connect;
    std::ofstream(toMain_) << start.run;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::filesystem::path folder_;
  std::filesystem::path connect_ = folder_ / "connect.gdb";
  std::filesystem::path toMain_ = folder_ / "main.gdb";
};

TEST_F(StartCommands, QuitEndsGdbWithNoMachineLeft) {
  for (const char *input : {"quit\n", ""}) {
    SCOPED_TRACE(testing::Message() << "input \"" << input << "\"");
    const Outcome outcome = runGdb({connect_}, input);
    EXPECT_EQ(outcome.exitStatus, 0) << outcome.output.substr(0, 2000);
    EXPECT_EQ(outcome.output.find("The program is not being run"), std::string::npos)
        << outcome.output.substr(0, 2000);
  }
}

TEST_F(StartCommands, NoConnectionEndsGdbWithOne) {
  const Outcome outcome = runGdb({connect_, toMain_}, "bt\n");
  EXPECT_EQ(outcome.exitStatus, 1) << outcome.output.substr(0, 2000);
  EXPECT_NE(outcome.output.find("velmora-debug: gdb is not connected to the machine; it ends"),
            std::string::npos)
      << outcome.output.substr(0, 2000);
  EXPECT_EQ(outcome.output.find("No stack"), std::string::npos) << "the person's bt ran";
}

} // namespace
} // namespace velmora::debug
