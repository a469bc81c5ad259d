// The warm run, as `make run` goes, on a cache folder of its own (its name
// with a quote and a comma, which no shell and no QEMU option may split):
// the first run finds no saved machine, boots fast and saves one beside its
// boot; the second restores it, plugs the drive in and runs Velmora there.
// Both show the labels, and the restored machine's screen is the
// firmware's, as the fast boot's was. Then a saved machine cut short is
// dropped for a fast boot, which saves it again, and a script that writes to
// its drive stays warm, with the fast boot's statuses.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <iterator>

#include "Boots.h"
#include "ShellScript.h"

namespace velmora::firmwaretests {
namespace {

using qemu::BootPath;
using qemu::GuestOptions;
using qemu::GuestResult;

std::filesystem::path warmFolder() {
  return std::filesystem::temp_directory_path() /
         ("velmora-warm-run-test-" + std::to_string(::getpid()));
}

std::filesystem::path cacheFolder() { return warmFolder() / "it's, the cache"; }

std::filesystem::path picture(int run) {
  return warmFolder() / ("screen-" + std::to_string(run) + ".png");
}

std::string contents(const std::filesystem::path &file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The other runs' results, and the first two pictures, read before the
// folder goes.
GuestResult gSaving;
GuestResult gCutShort;
GuestResult gEmptyStore;
GuestResult gGarbled;
GuestResult gRemade;
GuestResult gHurried;
GuestResult gAfterHurried;
GuestResult gRedirected;
GuestResult gRedirectedFast;
std::string gPictures[2];

VELMORA_BOOT(WarmRun) = {
    .plan =
        [] {
          GuestOptions options;
          options.path = BootPath::Warm;
          options.loader = gEfiDirectory / "VelmoraLoader.efi";
          options.cacheDirectory = cacheFolder();
          options.files = {{"Velmora.efi", velmoraEfi()}};
          options.script = {"cls", "Velmora.efi", qemu::statusReport()};
          return options;
        },
    .run =
        [](const GuestOptions &plan) {
          std::filesystem::remove_all(warmFolder());
          std::filesystem::create_directories(warmFolder());
          GuestOptions options = plan;
          options.screenshot = picture(0);
          gSaving = bootRetryingStall(options, "WarmRun");
          options.screenshot = picture(1);
          const GuestResult restored = qemu::runGuest(options);
          for (int run = 0; run < 2; ++run) {
            gPictures[run] = contents(picture(run));
          }
          options.screenshot.reset();
          const std::string machine(qemu::machineFor(options.architecture).name);
          const std::filesystem::path saved = cacheFolder() / ("saved-" + machine);
          std::filesystem::resize_file(saved / "machine", 4096);
          gCutShort = qemu::runGuest(options);
          // A store cut to nothing, and a state garbled at its size: the
          // first is seen before QEMU starts, the second by QEMU's load.
          std::filesystem::resize_file(saved / "vars.fd", 0);
          gEmptyStore = qemu::runGuest(options);
          {
            std::fstream state(saved / "machine", std::ios::in | std::ios::out | std::ios::binary);
            const std::string zeros(4096, '\0');
            state.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
          }
          gGarbled = qemu::runGuest(options);
          gRemade = qemu::runGuest(options);
          // Out of time while it restores: the saved machine is not at fault.
          GuestOptions hurried = options;
          hurried.timeout = std::chrono::milliseconds(50);
          gHurried = qemu::runGuest(hurried);
          gAfterHurried = qemu::runGuest(options);
          options.script = {"Velmora.efi > out.txt", qemu::statusReport(),
                            "type out.txt",          qemu::statusReport(),
                            "cp Velmora.efi x.efi",  qemu::statusReport(),
                            "mkdir d",               qemu::statusReport(),
                            "cp x.efi d",            qemu::statusReport(),
                            "ls d\\x.efi",          qemu::statusReport()};
          gRedirected = qemu::runGuest(options);
          options.path = BootPath::Fast;
          gRedirectedFast = qemu::runGuest(options);
          std::filesystem::remove_all(warmFolder());
          return restored;
        },
    // A fast boot and the save beside it, three more of them, three
    // restores and a fast boot.
    .seconds = 28,
};

TEST_F(WarmRun, TheFirstRunBootsFastAndSavesTheMachineBesideIt) {
  const GuestResult &restored = boot();
  (void)restored;
  ASSERT_TRUE(gSaving.ok()) << diagnose(gSaving);
  EXPECT_EQ(gSaving.bootedAs, BootPath::Fast);
  EXPECT_TRUE(gSaving.bootEnded) << "no machine saved beside the boot";
  EXPECT_TRUE(gSaving.notices.empty()) << gSaving.notices.front();
  EXPECT_EQ(gSaving.statuses(), std::vector<std::uint64_t>{0});
  expectLabels(screenOf(gSaving.serialBeforeReport(0)), kShellAttribute, false);
}

TEST_F(WarmRun, TheSecondRestoresItAndRunsVelmoraThere) {
  const GuestResult &result = boot();
  ASSERT_TRUE(result.ok()) << diagnose(result);
  EXPECT_EQ(result.bootedAs, BootPath::Warm) << diagnose(result);
  EXPECT_TRUE(result.notices.empty()) << result.notices.front();
  EXPECT_TRUE(result.driveMapped);
  EXPECT_EQ(result.statuses(), std::vector<std::uint64_t>{0}) << diagnose(result);
  expectLabels(screenOf(result.serialBeforeReport(0)), kShellAttribute, false);
  recordBootTime(result);
}

// The restored machine's screen is what the firmware drew, the labels on
// it, as on the fast boot: the same picture.
TEST_F(WarmRun, TheRestoredScreenIsTheFirmwaresWithTheLabels) {
  const GuestResult &result = boot();
  ASSERT_TRUE(result.ok()) << diagnose(result);
  ASSERT_GT(gPictures[0].size(), 8u) << "the fast boot took no picture";
  ASSERT_GT(gPictures[1].size(), 8u) << "the warm run took no picture";
  EXPECT_EQ(gPictures[1].substr(1, 3), "PNG");
  EXPECT_TRUE(gPictures[1] == gPictures[0])
      << "the restored machine's screen is not the fast boot's (" << gPictures[1].size()
      << " bytes against " << gPictures[0].size() << ")";
}

// A saved machine whose files are not what its save wrote, or that QEMU
// can't load, is dropped for a fast boot, which saves it again; the notice
// says which, and the next run is warm again.
TEST_F(WarmRun, ADamagedSavedMachineIsDroppedForAFastBootAndSavedAgain) {
  boot();
  struct Case {
    const char *what;
    const GuestResult &result;
    const char *notice;
  };
  const Case cases[] = {
      {"its state cut short", gCutShort, "was damaged (its state is 4096 bytes, not the "},
      {"its store cut to nothing", gEmptyStore,
       "was damaged (its vars.fd is 0 bytes, not a whole variable store)"},
      {"its state garbled at its size", gGarbled, "did not answer as expected"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.result.ok()) << diagnose(c.result);
    EXPECT_EQ(c.result.bootedAs, BootPath::Fast);
    ASSERT_EQ(c.result.notices.size(), 1u) << "the save again failed";
    EXPECT_NE(c.result.notices.front().find(c.notice), std::string::npos)
        << c.result.notices.front();
    EXPECT_NE(c.result.notices.front().find("dropped; fast boot instead, and the machine saved "
                                            "again"),
              std::string::npos)
        << c.result.notices.front();
    EXPECT_TRUE(c.result.bootEnded);
    EXPECT_EQ(c.result.statuses(), std::vector<std::uint64_t>{0});
  }
  ASSERT_TRUE(gRemade.ok()) << diagnose(gRemade);
  EXPECT_EQ(gRemade.bootedAs, BootPath::Warm) << diagnose(gRemade);
  EXPECT_TRUE(gRemade.notices.empty()) << gRemade.notices.front();
}

// The restored machine's drive is writable: a script that writes to it
// stays warm, with the statuses the fast boot gives it.
// A run that runs out of time, or whose own drive is at fault, keeps the
// saved machine: the next run restores it.
TEST_F(WarmRun, ASavedMachineIsKeptWhenTheRunItselfFails) {
  boot();
  EXPECT_FALSE(gHurried.ok());
  EXPECT_EQ(gHurried.failure.rfind("timed out after 0.05 s", 0), 0u) << gHurried.failure;
  EXPECT_TRUE(gHurried.notices.empty()) << gHurried.notices.front();
  ASSERT_TRUE(gAfterHurried.ok()) << diagnose(gAfterHurried);
  EXPECT_EQ(gAfterHurried.bootedAs, BootPath::Warm);
  EXPECT_TRUE(gAfterHurried.notices.empty()) << gAfterHurried.notices.front();
}

TEST_F(WarmRun, AScriptThatWritesToItsDriveStaysWarmWithTheFastBootsStatuses) {
  boot();
  struct Case {
    const char *what;
    const GuestResult &result;
    BootPath way;
  };
  const Case cases[] = {{"warm", gRedirected, BootPath::Warm},
                        {"fast", gRedirectedFast, BootPath::Fast}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.result.ok()) << diagnose(c.result);
    EXPECT_EQ(c.result.bootedAs, c.way);
    EXPECT_EQ(c.result.statuses(), (std::vector<std::uint64_t>{0, 0, 0, 0, 0, 0}))
        << diagnose(c.result);
    EXPECT_TRUE(mentionsALabel(betweenReports(c.result, 1))) << "type showed no label";
  }
}

} // namespace
} // namespace velmora::firmwaretests
