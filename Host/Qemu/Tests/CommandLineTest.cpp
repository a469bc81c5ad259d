// velmora-qemu's command line, run as a person would: help, each refused
// combination and each missing file turned away before anything boots, and
// runs on a stand-in QEMU that never answers, for what the runner does
// around the boot (its timeout, a cache it can't use).
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Process.h"

namespace velmora::qemu {
namespace {

struct Outcome {
  int exitStatus = -1;
  std::string output;
  std::string errors;
};

Outcome runCommand(const std::vector<std::string> &arguments,
                   std::chrono::seconds most = std::chrono::seconds(2)) {
  ChildProcess child(VELMORA_QEMU_COMMAND, arguments);
  ::close(child.inputFd());
  Outcome outcome;
  std::string *into[] = {&outcome.output, &outcome.errors};
  pollfd watch[] = {{child.outputFd(), POLLIN, 0}, {child.errorFd(), POLLIN, 0}};
  int open = 2;
  // A boot would take seconds: whatever is refused answers at once.
  const auto deadline = std::chrono::steady_clock::now() + most;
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

// Any file that is there, for the firmware's files a check only looks for.
constexpr const char *kSelf = VELMORA_QEMU_COMMAND;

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
      {{"run", "--efi", "A.efi", "--plain", "--fast", "--loader", "L.efi"},
       "--plain and --fast are two different ways"},
      {{"run", "--efi", "A.efi", "--fast"}, "--fast needs the --loader"},
      // A file that is not there is found before the firmware boots.
      {{"run", "--firmware-code", kSelf, "--firmware-vars", kSelf, "--qemu", "/bin/sh", "--efi",
        "/nonexistent/A.efi"},
       "file for the FAT drive not found: /nonexistent/A.efi"},
      {{"run", "--firmware-code", kSelf, "--firmware-vars", kSelf, "--qemu", "/bin/sh", "--boot",
        "/nonexistent/B.efi"},
       "file for the FAT drive not found: /nonexistent/B.efi"},
      {{"run", "--firmware-code", "/nonexistent/code.fd", "--efi", kSelf}, "firmware code"},
      {{"run", "--firmware-code", kSelf, "--firmware-vars", kSelf, "--qemu", "/nonexistent/qemu",
        "--efi", kSelf},
       "/nonexistent/qemu not found"},
      {{"run", "--firmware-code", kSelf, "--firmware-vars", kSelf, "--qemu", "/bin/sh", "--efi",
        kSelf, "--loader", "/nonexistent/L.efi"},
       "the loader not found"},
  };
  for (const Case &test : cases) {
    SCOPED_TRACE(::testing::PrintToString(test.arguments));
    const Outcome outcome = runCommand(test.arguments);
    EXPECT_EQ(outcome.exitStatus, 2);
    EXPECT_NE(outcome.errors.find("velmora-qemu: "), std::string::npos);
    EXPECT_NE(outcome.errors.find(test.message), std::string::npos) << outcome.errors;
    // The refusal is the first line: no word of a firmware starting before it.
    EXPECT_NE(outcome.errors.substr(0, outcome.errors.find('\n')).find(test.message),
              std::string::npos)
        << outcome.errors;
    EXPECT_EQ(outcome.output, "") << "nothing booted";
  }
}

// A folder of the test's own, with a QEMU that starts and never answers, and
// firmware files that are only looked at.
class StandInQemu : public ::testing::Test {
protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("velmora-command-line-test-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
    std::ofstream(folder_ / "qemu") << "#!/bin/sh\nexec sleep 60\n";
    std::filesystem::permissions(folder_ / "qemu", std::filesystem::perms::owner_all);
    std::ofstream(folder_ / "code.fd") << "code";
    std::ofstream(folder_ / "vars.fd") << "vars";
    std::ofstream(folder_ / "A.efi") << "MZ";
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::vector<std::string> warmRun(const std::filesystem::path &cache) const {
    return {"run",     "--arch",   "AARCH64", "--qemu",   (folder_ / "qemu").string(),
            "--firmware-code", (folder_ / "code.fd").string(), "--firmware-vars",
            (folder_ / "vars.fd").string(), "--loader", (folder_ / "A.efi").string(),
            "--cache", cache.string(), "--efi", (folder_ / "A.efi").string(), "--timeout", "2",
            "--quiet"};
  }

  std::filesystem::path folder_;
};

// The first warm run boots and saves the machine beside it: both are over
// by the run's timeout.
TEST_F(StandInQemu, EveryBootOfARunEndsByItsTimeout) {
  const auto start = std::chrono::steady_clock::now();
  const Outcome outcome = runCommand(warmRun(folder_ / "cache"), std::chrono::seconds(20));
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(outcome.exitStatus, 1) << outcome.errors;
  EXPECT_NE(outcome.errors.find("timed out after 2 s"), std::string::npos) << outcome.errors;
  EXPECT_LT(took, 6.0) << outcome.errors;
  // Nothing half made is left in the cache.
  for (const auto &file : std::filesystem::directory_iterator(folder_ / "cache")) {
    EXPECT_EQ(file.path().filename().string().find(".new-"), std::string::npos)
        << file.path();
  }
}

// A cache that can't be used is said in one line, and the run boots
// without it.
TEST_F(StandInQemu, ACacheThatCantBeUsedFallsBackToABootFromScratch) {
  std::ofstream(folder_ / "file") << "not a folder";
  for (const std::filesystem::path &cache : {folder_ / "file", folder_ / "file" / "below"}) {
    SCOPED_TRACE(cache.string());
    const Outcome outcome = runCommand(warmRun(cache), std::chrono::seconds(20));
    EXPECT_EQ(outcome.exitStatus, 1) << outcome.errors;
    EXPECT_NE(outcome.errors.find("the cache folder can't be used"), std::string::npos)
        << outcome.errors;
    EXPECT_NE(outcome.errors.find("timed out after 2 s"), std::string::npos)
        << "no boot: " << outcome.errors;
  }
}

} // namespace
} // namespace velmora::qemu
