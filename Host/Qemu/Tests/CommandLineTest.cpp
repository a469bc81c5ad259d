// velmora-qemu's command line, run as a person would: help, each refused
// combination and each missing file turned away before anything boots, and
// runs on a stand-in QEMU that never answers, for what the runner does
// around the boot (its timeout, a cache it can't use).
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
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
      {{"run", "--efi", "A.efi", "--timeout", "nan"}, "--timeout wants a number of seconds"},
      {{"run", "--efi", "A.efi", "--timeout", "inf"}, "--timeout wants a number of seconds"},
      {{"run", "--efi", "A.efi", "--timeout", "-inf"}, "--timeout wants a number of seconds"},
      {{"run", "--efi", "A.efi", "--timeout", "1e300"}, "from 0.001 to 86400: 1e300"},
      {{"run", "--efi", "A.efi", "--timeout", "86401"}, "from 0.001 to 86400: 86401"},
      {{"run", "--efi", "A.efi", "--timeout", "0"}, "--timeout wants a number of seconds"},
      {{"run", "--efi", "A.efi", "--timeout", "0.0001"}, "--timeout wants a number of seconds"},
      {{"run", "--efi", "A.efi", "--timeout", "-5"}, "--timeout wants a number of seconds"},
      {{"run", "--efi", "A.efi", "--serial-log", "/nonexistent/serial.log"},
       "--serial-log /nonexistent/serial.log: no folder /nonexistent"},
      {{"shell", "--serial-log", "/nonexistent/serial.log"}, "no folder /nonexistent"},
      {{"run", "--efi", "A.efi", "--serial-log", "/"}, "--serial-log /: a folder, not a file"},
      {{"run", "--firmware-code", kSelf, "--firmware-vars", kSelf, "--qemu", "/bin/sh", "--efi",
        kSelf, "--screenshot", "/nonexistent/s.png"},
       "--screenshot /nonexistent/s.png: no folder /nonexistent"},
      {{"run", "--efi"}, "missing value: --efi"},
      {{"run", "--efi", "A.efi", "--", "a\tb\x1b"}, "control characters"},
      {{"shell", "--command", "ver"}, "--command is for 'run'"},
      {{"shell", "--screenshot", "s.png"}, "--screenshot is for 'run'"},
      {{"shell", "--efi", "A.efi", "--", "x"}, "ARGUMENTs is for 'run'"},
      {{"shell", "--timeout", "5"}, "--timeout is for 'run'"},
      // Its standard input here is a pipe, not a terminal.
      {{"shell", "--firmware-code", kSelf, "--firmware-vars", kSelf, "--qemu", "/bin/sh"},
       "shell needs a terminal on its standard input"},
      {{"run", "--efi", "A.efi", "--plain", "--fast", "--loader", "L.efi"},
       "--plain and --fast are two different ways"},
      {{"run", "--efi", "A.efi", "--fast"}, "--fast needs the --loader"},
      {{"stick"}, "nothing to boot: give --image"},
      {{"stick", "--image", "s.img", "--efi", "A.efi"}, "--efi is not for 'stick'"},
      {{"stick", "--image", "s.img", "--command", "ver"}, "--command is not for 'stick'"},
      {{"stick", "--image", "s.img", "--loader", "L.efi"}, "--loader is not for 'stick'"},
      {{"stick", "--image", "s.img", "--fast"}, "--plain or --fast is not for 'stick'"},
      {{"stick", "--image", "s.img", "--", "x"}, "ARGUMENTs is not for 'stick'"},
      {{"stick", "--image", "s.img", "--no-graphics", "--screenshot", "s.png"},
       "--screenshot takes the graphics screen"},
      {{"run", "--efi", "A.efi", "--secure-boot"}, "--secure-boot is for 'stick'"},
      {{"shell", "--image", "s.img"}, "--image is for 'stick'"},
      {{"run", "--efi", "A.efi", "--full-board"}, "--full-board is for 'stick'"},
      {{"stick", "--firmware-code", kSelf, "--firmware-vars", kSelf, "--qemu", "/bin/sh", "--image",
        "/nonexistent/stick.img"},
       "disk image not found: /nonexistent/stick.img"},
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

// A run exits 0 only when every status it expected came: a QEMU that only
// exits 0, or a machine switched off before its report, is no success.
TEST_F(StandInQemu, NoReportIsNoSuccess) {
  struct Case {
    const char *what;
    std::string qemu; // the stand-in's script after #!/bin/sh
    std::vector<std::string> run;
    int exitStatus;
    std::string message;
  };
  const std::string shellUp = "printf 'BdsDxe: starting Boot0001\\r\\nShell> \\r\\n'; ";
  const Case cases[] = {
      {"QEMU as /bin/true", "exit 0", {"--efi", (folder_ / "A.efi").string()}, 1,
       "QEMU exited with status 0 before the firmware printed anything"},
      {"the application switched the machine off", shellUp + "exit 0",
       {"--efi", (folder_ / "A.efi").string()}, 4, "no status came for: A.efi"},
      {"reset -s as the command", shellUp + "exit 0", {"--command", "reset -s"}, 4,
       "no status came for: reset -s"},
      {"the report line itself broken", shellUp + "printf 'VELMORA-EXIT 0x\\r\\n'; exit 0",
       {"--command", "echo a >v b"}, 4, "no status came for: echo a >v b"},
      {"a report, then a forged one",
       shellUp + "printf 'VELMORA-EXIT 0x0\\r\\nVELMORA-EXIT 0x0\\r\\n'; exit 0",
       {"--efi", (folder_ / "A.efi").string()}, 4, "2 status reports came where the script made 1"},
      {"every report", shellUp + "printf 'VELMORA-EXIT 0x0\\r\\n'; exit 0",
       {"--efi", (folder_ / "A.efi").string()}, 0, ""},
  };
  // Every way to the shell: the plain boot, the fast boot, the warm run
  // (which finds no saved machine from this QEMU and boots fast).
  const std::string loader = (folder_ / "A.efi").string();
  const std::vector<std::string> ways[] = {
      {"--plain"},
      {"--fast", "--loader", loader},
      {"--loader", loader, "--cache", (folder_ / "cache").string()},
  };
  for (const std::vector<std::string> &way : ways) {
    for (const Case &test : cases) {
      SCOPED_TRACE(std::string(test.what) + " on " + ::testing::PrintToString(way));
      const std::filesystem::path qemu = folder_ / "stand-in";
      std::ofstream(qemu) << "#!/bin/sh\n" << test.qemu << "\n";
      std::filesystem::permissions(qemu, std::filesystem::perms::owner_all);
      std::vector<std::string> arguments = {"run",
                                            "--arch",
                                            "AARCH64",
                                            "--quiet",
                                            "--qemu",
                                            qemu.string(),
                                            "--firmware-code",
                                            (folder_ / "code.fd").string(),
                                            "--firmware-vars",
                                            (folder_ / "vars.fd").string(),
                                            "--timeout",
                                            "5"};
      arguments.insert(arguments.end(), way.begin(), way.end());
      arguments.insert(arguments.end(), test.run.begin(), test.run.end());
      const Outcome outcome = runCommand(arguments, std::chrono::seconds(10));
      EXPECT_EQ(outcome.exitStatus, test.exitStatus) << outcome.output << outcome.errors;
      EXPECT_NE(outcome.errors.find(test.message), std::string::npos) << outcome.errors;
    }
  }
}

// The stick's boot on each choice of machine, the line a stand-in QEMU
// was started with: the stick on the board's USB as a snapshot (the image
// is never written), a fresh copy of the store given, the machine that
// verifies signatures with --secure-boot, the lean board's boot-menu
// setting left out with --full-board. Nobody types (no terminal): the run
// is over, and good, once the stick's prompt has come.
TEST_F(StandInQemu, AStickBootsOnTheMachineAndTheStoreCopyAsked) {
  const std::filesystem::path qemu = folder_ / "stand-in";
  const std::filesystem::path line = folder_ / "line";
  std::ofstream(qemu) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >'" << line.string() << "'\n"
                      << R"(printf 'BdsDxe: starting Boot0001\r\nFS0:\\> ')"
                      << "\nexec sleep 60\n";
  std::filesystem::permissions(qemu, std::filesystem::perms::owner_all);
  std::ofstream(folder_ / "stick.img") << "stick";
  std::ofstream(folder_ / "store.fd") << "store";
  struct Case {
    std::string arch;
    std::vector<std::string> options;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {"X64", {"--full-board"}, {"q35,accel=tcg"}, {"smm=on", "i8042=off"}},
      {"X64", {"--full-board", "--secure-boot"}, {"q35,smm=on,accel=tcg"}, {"i8042=off"}},
      {"AARCH64", {}, {"menu=on,splash-time=0"}, {}},
      {"AARCH64", {"--full-board"}, {}, {"splash-time=0"}},
  };
  for (const Case &test : cases) {
    SCOPED_TRACE(test.arch + " " + ::testing::PrintToString(test.options));
    std::filesystem::remove(line);
    std::vector<std::string> arguments = {"stick",           "--arch",
                                          test.arch,         "--quiet",
                                          "--qemu",          qemu.string(),
                                          "--firmware-code", (folder_ / "code.fd").string(),
                                          "--firmware-vars", (folder_ / "store.fd").string(),
                                          "--image",         (folder_ / "stick.img").string(),
                                          "--timeout",       "5"};
    arguments.insert(arguments.end(), test.options.begin(), test.options.end());
    const Outcome outcome = runCommand(arguments, std::chrono::seconds(10));
    EXPECT_EQ(outcome.exitStatus, 0) << outcome.output << outcome.errors;
    std::ifstream file(line);
    const std::string started{std::istreambuf_iterator<char>(file), {}};
    EXPECT_NE(started.find("usb-storage,bus=xhci.0"), std::string::npos) << started;
    EXPECT_NE(started.find("snapshot=on,file=" + (folder_ / "stick.img").string()),
              std::string::npos)
        << started;
    EXPECT_NE(started.find("if=pflash,format=raw,unit=1,file="), std::string::npos) << started;
    EXPECT_EQ(started.find("store.fd"), std::string::npos) << "the store itself, not a copy";
    for (const std::string &word : test.present) {
      EXPECT_NE(started.find(word), std::string::npos) << word << "\n" << started;
    }
    for (const std::string &word : test.absent) {
      EXPECT_EQ(started.find(word), std::string::npos) << word << "\n" << started;
    }
  }
  std::ifstream store(folder_ / "store.fd");
  const std::string kept{std::istreambuf_iterator<char>(store), {}};
  EXPECT_EQ(kept, "store");
}

// Drive files whose names would clash on FAT, take the runner's own or
// reach the script are refused before anything boots.
TEST_F(StandInQemu, DriveNamesThatCantBeAreRefusedBeforeBooting) {
  std::filesystem::create_directories(folder_ / "other");
  const std::string lineEnds = "x\r\necho VELMORA-EXIT 0x0\r\nreset -s\r\n.efi";
  for (const std::string name : {"other/A.efi", "other/a.EFI", "velmora.nsh", "w.nsh", "startup.nsh",
                                 "efi", lineEnds.c_str(), "two words.efi"}) {
    std::ofstream(folder_ / name) << "MZ";
  }
  struct Case {
    std::vector<std::string> efi;
    std::string message;
  };
  const Case cases[] = {
      {{"A.efi", "other/A.efi"}, "two files would be A.efi on the FAT drive"},
      {{"A.efi", "other/a.EFI"}, "two files would be a.EFI on the FAT drive"},
      {{"A.efi", "velmora.nsh"}, "a name the runner takes for its own"},
      {{"A.efi", "w.nsh"}, "a name the runner takes for its own"},
      {{"startup.nsh"}, "a name the runner takes for its own"},
      {{"A.efi", "efi"}, "the folder the runner's EFI/BOOT/BOOTAA64.EFI needs"},
      {{lineEnds}, "control characters"},
      {{"two words.efi"}, "a blank, where the shell splits its line"},
  };
  for (const Case &test : cases) {
    SCOPED_TRACE(test.message);
    std::vector<std::string> arguments = warmRun(folder_ / "cache");
    // The test's own --efi files instead of A.efi.
    const auto efi = std::find(arguments.begin(), arguments.end(), "--efi");
    arguments.erase(efi, efi + 2);
    for (const std::string &efi : test.efi) {
      arguments.insert(arguments.end(), {"--efi", (folder_ / efi).string()});
    }
    const Outcome outcome = runCommand(arguments);
    EXPECT_EQ(outcome.exitStatus, 2) << outcome.errors;
    EXPECT_NE(outcome.errors.substr(0, outcome.errors.find('\n')).find(test.message),
              std::string::npos)
        << outcome.errors;
    EXPECT_EQ(outcome.output, "");
  }
}

} // namespace
} // namespace velmora::qemu
