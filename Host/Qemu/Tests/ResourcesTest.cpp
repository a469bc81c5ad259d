// A boot's resources on the host: a full disk named as such wherever the
// runner writes, and the work folders a killed run left behind removed by
// the next.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "Boot.h"
#include "Resources.h"

namespace velmora::qemu {
namespace {

TEST(Resources, ACopyOntoAFullDiskSaysSo) {
  // /dev/full answers every write with ENOSPC, as a disk that fills does.
  const std::filesystem::path self = "/proc/self/exe";
  struct Case {
    const char *what;
    std::function<void()> write;
  };
  const Case cases[] = {
      {"a copy", [&] { copyFile(self, "/dev/full"); }},
      {"a synced copy", [&] { copyFile(self, "/dev/full", true); }},
      {"a synced file written", [] { writeFile("/dev/full", "state", true); }},
  };
  for (const Case &test : cases) {
    SCOPED_TRACE(test.what);
    try {
      test.write();
      ADD_FAILURE() << "no error";
    } catch (const std::system_error &error) {
      EXPECT_NE(std::string(error.what()).find("No space left on device"), std::string::npos)
          << error.what();
    }
  }
}

// A file the runner writes over (a screenshot, a serial log, a kept
// variable store) stays whole when the new one can't be written: here the
// writes fail past 4 KiB, as on a disk that fills.
TEST(Resources, AFailedWriteOverAFileKeepsTheOldOne) {
  const std::filesystem::path base = std::filesystem::temp_directory_path() /
                                     ("velmora-resources-replace-" + std::to_string(::getpid()));
  std::filesystem::create_directories(base);
  const std::filesystem::path big = base / "big";
  writeFile(big, std::string(64 << 10, 'b'));
  struct Case {
    const char *what;
    std::function<void(const std::filesystem::path &)> write;
  };
  const Case cases[] = {
      {"a copy", [&](const std::filesystem::path &to) { copyFile(big, to); }},
      {"a synced copy", [&](const std::filesystem::path &to) { copyFile(big, to, true); }},
      {"a file written", [](const std::filesystem::path &to) {
         writeFile(to, std::string(64 << 10, 'n'));
       }},
  };
  for (const Case &test : cases) {
    SCOPED_TRACE(test.what);
    const std::filesystem::path old = base / "old";
    writeFile(old, "the last good one");
    // Through a link too: the file it names is the one kept or replaced.
    const std::filesystem::path link = base / "link";
    std::filesystem::remove(link);
    std::filesystem::create_symlink(old, link);
    for (const auto &to : {old, link}) {
      SCOPED_TRACE(to.string());
      rlimit saved{};
      ::getrlimit(RLIMIT_FSIZE, &saved);
      const auto previous = ::signal(SIGXFSZ, SIG_IGN);
      rlimit small = saved;
      small.rlim_cur = 4096;
      ::setrlimit(RLIMIT_FSIZE, &small);
      bool threw = false;
      try {
        test.write(to);
      } catch (const std::system_error &) {
        threw = true;
      }
      ::setrlimit(RLIMIT_FSIZE, &saved);
      ::signal(SIGXFSZ, previous);
      EXPECT_TRUE(threw);
      std::ifstream in(old, std::ios::binary);
      const std::string kept{std::istreambuf_iterator<char>(in), {}};
      EXPECT_TRUE(kept == "the last good one") << "now " << kept.size() << " bytes";
      EXPECT_TRUE(std::filesystem::is_symlink(link));
    }
    // Nothing left beside it.
    std::size_t names = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator(base)) {
      names++;
    }
    EXPECT_EQ(names, 3u);
    // And written whole when it can be, the link still a link.
    test.write(link);
    EXPECT_EQ(std::filesystem::file_size(old), 64u << 10);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
  }
  std::filesystem::remove_all(base);
}

// A process id that is no process's any more.
pid_t deadProcess() {
  const pid_t child = ::fork();
  if (child == 0) {
    ::_exit(0);
  }
  ::waitpid(child, nullptr, 0);
  return child;
}

TEST(Resources, TheWorkFoldersOfRunsThatAreGoneArePruned) {
  const std::filesystem::path base = std::filesystem::temp_directory_path() /
                                     ("velmora-resources-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(base);
  const std::string dead = std::to_string(deadProcess());
  const std::string alive = std::to_string(::getpid());
  struct Case {
    std::string name;
    bool folder;
    bool kept;
  };
  const Case cases[] = {
      {"velmora-qemu." + dead + ".a1B2c3", true, false},
      {"velmora-qemu." + alive + ".a1B2c3", true, true},
      {"velmora-qemu.1.a1B2c3", true, true}, // init: always there
      {"velmora-qemu.a1B2c3", true, true},   // an older name, with no process
      {"velmora-qemu." + dead + ".a1B2c3x", true, true},
      {"velmora-qemu." + dead + "-a1B2c3", true, true},
      {"velmora-qemu." + dead + ".b1B2c3", false, true}, // a file, not a work folder
      {"other." + dead + ".a1B2c3", true, true},
  };
  for (const Case &test : cases) {
    if (test.folder) {
      std::filesystem::create_directories(base / test.name / "fat");
    } else {
      std::ofstream(base / test.name) << "x";
    }
  }
  pruneWorkFolders(base);
  for (const Case &test : cases) {
    EXPECT_EQ(std::filesystem::exists(base / test.name), test.kept) << test.name;
  }
  std::filesystem::remove_all(base);
}

// A boot that failed once its time was up says it timed out, whatever step
// it was at (the drive being made, the store copied, QMP).
TEST(Resources, AFailureAtTheDeadlineIsATimeout) {
  const Clock::time_point now = Clock::now();
  struct Case {
    const char *what;
    std::string failure;
    Clock::time_point deadline;
    std::string expected;
    bool timedOut;
  };
  const Case cases[] = {
      {"past the deadline", "the FAT drive was not made", now - std::chrono::milliseconds(1),
       "timed out after 0.05 s: the FAT drive was not made", true},
      {"a wait rounded to the millisecond below", "QEMU's QMP socket did not answer in time",
       now + std::chrono::microseconds(900),
       "timed out after 0.05 s: QEMU's QMP socket did not answer in time", true},
      {"well before it", "the FAT drive was not made", now + std::chrono::seconds(60),
       "the FAT drive was not made", false},
      {"already a timeout", "timed out after 0.05 s: the firmware printed nothing",
       now - std::chrono::milliseconds(1), "timed out after 0.05 s: the firmware printed nothing",
       false},
  };
  for (const Case &test : cases) {
    SCOPED_TRACE(test.what);
    BootPlan plan;
    plan.deadline = test.deadline;
    plan.start = test.deadline - std::chrono::milliseconds(50);
    GuestResult result;
    result.failure = test.failure;
    markTimedOut(result, plan);
    EXPECT_EQ(result.failure, test.expected);
    EXPECT_EQ(result.timedOut, test.timedOut);
  }
}

} // namespace
} // namespace velmora::qemu
