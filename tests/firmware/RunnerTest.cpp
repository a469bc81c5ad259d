// The runner on real firmware: a boot that runs out of time.
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

#include "Boots.h"
#include "ShellScript.h"

namespace velmora::firmwaretests {
namespace {

using qemu::GuestOptions;
using qemu::GuestResult;

VELMORA_BOOT(Runner) = {
    .plan =
        [] {
          GuestOptions options;
          options.files = {{"Velmora.efi", velmoraEfi()}};
          options.script = {"Velmora.efi", qemu::statusReport()};
          // Far too short to reach the shell, on the plain boot.
          options.timeout = std::chrono::seconds(2);
          return options;
        },
    .seconds = 2,
};

TEST_F(Runner, ATimeoutStopsQemuAndCleansUp) {
  const GuestResult &result = boot();
  EXPECT_TRUE(result.timedOut) << diagnose(result);
  EXPECT_FALSE(result.ok());
  EXPECT_FALSE(result.poweredOff);
  EXPECT_LT(result.elapsed.count(), 10.0);
  ASSERT_GT(result.qemuPid, 0);
  EXPECT_EQ(::kill(result.qemuPid, 0), -1) << "QEMU is still there";
  EXPECT_EQ(errno, ESRCH);
  EXPECT_FALSE(result.workDirectory.empty());
  EXPECT_FALSE(std::filesystem::exists(result.workDirectory));
}

} // namespace
} // namespace velmora::firmwaretests
