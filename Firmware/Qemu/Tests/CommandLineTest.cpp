// velmora-qemu's command line, run as a person would: help, and each
// refused combination turned away before anything boots.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "Process.h"

namespace velmora::qemu {
namespace {

struct Outcome {
  int exitStatus = -1;
  std::string output;
  std::string errors;
};

Outcome runCommand(const std::vector<std::string> &arguments) {
  ChildProcess child(VELMORA_QEMU_COMMAND, arguments);
  ::close(child.inputFd());
  Outcome outcome;
  std::string *into[] = {&outcome.output, &outcome.errors};
  pollfd watch[] = {{child.outputFd(), POLLIN, 0}, {child.errorFd(), POLLIN, 0}};
  int open = 2;
  // A boot would take seconds: whatever is refused answers at once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (open > 0 && std::chrono::steady_clock::now() < deadline) {
    ::poll(watch, 2, 100);
    for (int index = 0; index < 2; ++index) {
      if (watch[index].fd >= 0 && (watch[index].revents & (POLLIN | POLLHUP)) != 0) {
        char buffer[4096];
        const ssize_t got = ::read(watch[index].fd, buffer, sizeof buffer);
        if (got <= 0) {
          watch[index].fd = -1;
          --open;
        } else {
          into[index]->append(buffer, static_cast<std::size_t>(got));
        }
      }
    }
  }
  for (int waited = 0; !child.poll() && waited < 20; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const std::optional<int> status = child.poll();
  if (status && WIFEXITED(*status)) {
    outcome.exitStatus = WEXITSTATUS(*status);
  }
  return outcome;
}

TEST(Options, HelpExitsZeroWithTheUsage) {
  for (const std::vector<std::string> &arguments : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"run", "--help"}, {"shell", "--arch", "X64", "--help"}}) {
    const Outcome outcome = runCommand(arguments);
    EXPECT_EQ(outcome.exitStatus, 0) << ::testing::PrintToString(arguments);
    EXPECT_NE(outcome.output.find("Usage: velmora-qemu run"), std::string::npos);
    EXPECT_NE(outcome.output.find("velmora-qemu shell"), std::string::npos);
    EXPECT_EQ(outcome.errors, "");
  }
}

TEST(Options, RefusedBeforeBootingWithOneClearLine) {
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  const Case cases[] = {
      {{}, "no command"},
      {{"boot"}, "unknown command 'boot'"},
      {{"run"}, "nothing to run"},
      {{"run", "--efi", "A.efi", "--no-graphics", "--screenshot", "s.png"},
       "--screenshot takes the graphics screen, which --no-graphics leaves out"},
      {{"run", "--screenshot", "s.png", "--efi", "A.efi", "--no-graphics"}, "--no-graphics"},
      {{"run", "--arch", "arm64", "--efi", "A.efi"}, "unknown architecture: arm64"},
      {{"run", "--efi", "A.efi", "--timeout", "soon"}, "--timeout wants a number of seconds"},
      {{"run", "--efi"}, "missing value: --efi"},
      {{"run", "--efi", "A.efi", "--", "a\tb\x1b"}, "control characters"},
      {{"shell", "--command", "ver"}, "--command is for 'run'"},
      {{"shell", "--screenshot", "s.png"}, "--screenshot is for 'run'"},
      {{"shell", "--efi", "A.efi", "--", "x"}, "ARGUMENTs is for 'run'"},
      {{"shell", "--timeout", "5"}, "--timeout is for 'run'"},
  };
  for (const Case &test : cases) {
    SCOPED_TRACE(::testing::PrintToString(test.arguments));
    const Outcome outcome = runCommand(test.arguments);
    EXPECT_EQ(outcome.exitStatus, 2);
    EXPECT_NE(outcome.errors.find("velmora-qemu: "), std::string::npos);
    EXPECT_NE(outcome.errors.find(test.message), std::string::npos) << outcome.errors;
    EXPECT_EQ(outcome.output, "") << "nothing booted";
  }
}

} // namespace
} // namespace velmora::qemu
