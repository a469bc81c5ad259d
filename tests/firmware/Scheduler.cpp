// The boots' start: each boot of a suite that is to run is started before
// the first test, in its own QEMU, up to --boots of them at once, the
// longest first; a test waits for its boot's end.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Registry.h"

namespace velmora::firmwaretests {

// How many boots run at once (--boots; all of them unless given, 0). CTest
// counts this many processors for the test, so that the QEMUs of every
// architecture's test together stay within the cores make test was given.
int gBootsAtOnce = 0;

namespace {

// One of the gBootsAtOnce places a boot runs in, held for its lifetime.
// The places are given in the order the boots were started (their
// tickets), so the longest boots, started first, run first.
class BootSlot {
public:
  explicit BootSlot(int ticket) {
    std::unique_lock lock(mutex_);
    free_.wait(lock, [ticket] {
      return ticket == nextTicket_ && (gBootsAtOnce == 0 || running_ < gBootsAtOnce);
    });
    ++running_;
    ++nextTicket_;
    free_.notify_all();
  }
  ~BootSlot() {
    {
      std::lock_guard lock(mutex_);
      --running_;
    }
    free_.notify_all();
  }
  BootSlot(const BootSlot &) = delete;
  BootSlot &operator=(const BootSlot &) = delete;

  static int takeTicket() {
    std::lock_guard lock(mutex_);
    return ticketsGiven_++;
  }

private:
  static inline std::mutex mutex_;
  static inline std::condition_variable free_;
  static inline int running_ = 0;
  static inline int nextTicket_ = 0;
  static inline int ticketsGiven_ = 0;
};

std::map<const Boot *, std::shared_future<qemu::GuestResult>> gBoots;
std::map<const Boot *, qemu::GuestResult> gPartViews;

// A boot takes about 6 s alone and several times that with many at once on
// few cores; one that is not done by then has hung.
constexpr std::chrono::seconds kBootTimeout{60};

} // namespace

qemu::GuestResult bootRetryingStall(const qemu::GuestOptions &options, const char *suite) {
  return qemu::runGuestRetryingStall(options, [suite](const qemu::GuestResult &stalled) {
    std::printf("[ retry    ] %s %s: %s; booting once more\n", machineName().c_str(), suite,
                stalled.failure.c_str());
    std::fflush(stdout);
  });
}

void startBoot(const Boot &boot) {
  if (boot.host != nullptr) {
    startBoot(*boot.host);
    return;
  }
  if (!gBoots.contains(&boot)) {
    qemu::GuestOptions options = planOf(boot);
    options.architecture = gArchitecture;
    options.timeout = std::min<std::chrono::milliseconds>(options.timeout, kBootTimeout);
    std::vector<void (*)()> prepares;
    for (const Boot *each : boot.plan != nullptr ? std::vector{&boot} : partsOf(boot)) {
      if (each->prepare != nullptr) {
        prepares.push_back(each->prepare);
      }
    }
    gBoots[&boot] =
        std::async(std::launch::async, [options, prepares, suite = nameOf(boot), run = boot.run,
                                        ticket = BootSlot::takeTicket()] {
          const BootSlot slot(ticket);
          for (void (*prepare)() : prepares) {
            prepare();
          }
          if (run != nullptr) {
            return run(options);
          }
          // A boot meant to time out early is not given another.
          return options.timeout >= kBootTimeout ? bootRetryingStall(options, suite)
                                                 : qemu::runGuest(options);
        }).share();
  }
}

const qemu::GuestResult &bootResult(const Boot &boot) {
  startBoot(boot);
  if (boot.host == nullptr) {
    return gBoots.at(&boot).get();
  }
  if (!gPartViews.contains(&boot)) {
    gPartViews[&boot] = partView(boot, gBoots.at(boot.host).get());
  }
  return gPartViews.at(&boot);
}

const Boot *bootOfThisSuite() {
  return bootNamed(::testing::UnitTest::GetInstance()->current_test_suite()->name());
}

void BootSuite::SetUp() {
  const Boot *boot = bootOfThisSuite();
  ASSERT_NE(boot, nullptr) << "no boot is named as the suite: make its suite with its boot "
                              "(VELMORA_BOOT), or it is not started with the others";
  if (boot->applies != nullptr && !boot->applies()) {
    GTEST_SKIP() << "no such machine for this architecture";
  }
}

namespace {

// Starts the boots of the suites that are to run, all at once; at the end,
// how soon each showed its shell or boot manager, for the record (the shell
// deadlines of Machines.h are chosen from these under load).
class BootsEnvironment : public ::testing::Environment {
public:
  void TearDown() override {
    for (const Boot *boot : registeredBoots()) {
      if (gBoots.contains(boot)) {
        const qemu::GuestResult &result = gBoots.at(boot).get();
        char seconds[32] = "never";
        if (result.shellSeen) {
          std::snprintf(seconds, sizeof seconds, "%.1f s", result.shellSeen->count());
        }
        std::printf("[ shell    ] %s %s: %s\n", machineName().c_str(), nameOf(*boot), seconds);
      }
    }
  }

  void SetUp() override {
    const ::testing::UnitTest &tests = *::testing::UnitTest::GetInstance();
    std::vector<const Boot *> toStart;
    for (int suite = 0; suite < tests.total_test_suite_count(); ++suite) {
      const ::testing::TestSuite &testSuite = *tests.GetTestSuite(suite);
      for (const Boot *boot : registeredBoots()) {
        if (testSuite.test_to_run_count() > 0 &&
            testSuite.name() == std::string_view(nameOf(*boot)) &&
            (boot->applies == nullptr || boot->applies())) {
          toStart.push_back(boot);
        }
      }
    }
    for (const Boot *&boot : toStart) {
      boot = boot->host != nullptr ? boot->host : boot;
    }
    std::stable_sort(toStart.begin(), toStart.end(),
                     [](const Boot *a, const Boot *b) { return a->seconds > b->seconds; });
    for (const Boot *boot : toStart) {
      startBoot(*boot);
    }
  }
};

} // namespace

::testing::Environment *newBootsEnvironment() { return new BootsEnvironment; }

} // namespace velmora::firmwaretests
