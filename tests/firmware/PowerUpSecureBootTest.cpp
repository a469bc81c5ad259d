// Secure Boot on from power-up, with no enrolment boot: the keys are in the
// variable store before the machine starts (written by velmora-varstore,
// or Debian's own store with its snakeoil key enrolled), and the first
// boot goes straight to the boot manager, which tries each disk's
// removable-media image in turn, then the firmware's shell. No shell of
// ours takes part: Velmora started by the boot manager runs without one,
// prints nothing and returns EFI_UNSUPPORTED, so "failed to start ...:
// Unsupported" says the firmware ran it and "failed to load ...: Access
// Denied" that the firmware refused to.
//
// And shim, as a PC with only Microsoft's keys boots it: Debian's
// Microsoft-keyed store with the test db certificate written into shim's
// MokList, shim at the removable-media path and Velmora as its second
// stage. shim says "start_image() returned Unsupported" when the second
// stage ran, and "Verification failed" (then waits for a key) when it
// refused it. Debian's store holds Microsoft's 2011 CAs in db; a PC may
// trust only the UEFI CA 2023 (the 2011 one expired on 2026-06-27): on a
// store whose db holds that one alone, shim, which carries both
// signatures, runs, and shim with its 2011 signature alone is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "Boots.h"
#include "PowerUp.h"

namespace velmora::firmwaretests {
namespace {

using qemu::GuestOptions;
using qemu::GuestResult;

// A boot disk of build/<ARCH>/secureboot/disks and whether the firmware
// must run its image.
struct Witness {
  std::string disk;
  bool runs;
};

// Each disk is named after itself, so its try is found by its name.
const std::vector<Witness> kTestKeysDisks = {
    {"Signed", true}, {"Unsigned", false}, {"Tampered", false}, {"OtherKey", false}};
// Velmora signed with Debian's snakeoil key, then with the test db key,
// which that store does not trust.
const std::vector<Witness> kSnakeoilDisks = {{"Snakeoil", true}, {"Signed", false}};

// After the last option has failed, the boot manager waits for a key.
constexpr std::string_view kNothingLeft = qemu::kNothingBooted;
constexpr std::string_view kFirmwareShell = "\"EFI Internal Shell\"";

GuestOptions powerUpPlan(std::string_view store, const std::vector<Witness> &disks) {
  const std::filesystem::path folder = gEfiDirectory / "secureboot";
  std::vector<qemu::Plugged> images;
  for (const Witness &witness : disks) {
    images.push_back({folder / "disks" / (witness.disk + ".img"), witness.disk});
  }
  // The boot manager's own way to the disks, nobody typing.
  GuestOptions options = qemu::powerUp({.architecture = gArchitecture,
                                        .secureBoot = true,
                                        .store = folder / store,
                                        .removable = images});
  options.graphics = false;
  options.endText = kNothingLeft;
  return options;
}

VELMORA_BOOT(PowerUpWithTestKeys) = {
    .plan = [] { return powerUpPlan("TestKeys.fd", kTestKeysDisks); },
    .applies = [] { return secureBootMachine() != nullptr; },
};

VELMORA_BOOT(PowerUpWithSnakeoilKeys) = {
    .plan = [] { return powerUpPlan("Snakeoil.fd", kSnakeoilDisks); },
    .applies = [] { return hasSecureBootAmong(VELMORA_SNAKEOIL_ARCHS); },
};

constexpr std::string_view kShimRan = "start_image() returned Unsupported";
// shim's "Verification failed: (0x1A) Security Violation", whose status is
// printed 0x8000001A on IA32.
constexpr std::string_view kShimRefused = "1A) Security Violation";

// A boot of shim from its disk, on a Microsoft-keyed store with or without
// the MokList, to the end that disk comes to.
GuestOptions shimPlan(std::string_view store, std::string_view disk, std::string_view end) {
  GuestOptions options = powerUpPlan(store, {{std::string(disk), true}});
  options.endText = end;
  return options;
}

VELMORA_BOOT(ShimWithMokList) = {
    .plan = [] { return shimPlan("MicrosoftMok.fd", "ShimSigned", kNothingLeft); },
    .applies = [] { return hasSecureBootAmong(VELMORA_SHIM_ARCHS); },
};

VELMORA_BOOT(ShimWithMokListAndAForeignKey) = {
    .plan = [] { return shimPlan("MicrosoftMok.fd", "ShimOtherKey", kShimRefused); },
    .applies = [] { return hasSecureBootAmong(VELMORA_SHIM_ARCHS); },
};

VELMORA_BOOT(ShimWithoutMokList) = {
    .plan = [] { return shimPlan("Microsoft.fd", "ShimSigned", kShimRefused); },
    .applies = [] { return hasSecureBootAmong(VELMORA_SHIM_ARCHS); },
};

const std::vector<Witness> kCa2023Disks = {{"ShimSigned", true}, {"Shim2011Only", false}};

VELMORA_BOOT(ShimWith2023CaAlone) = {
    .plan = [] { return powerUpPlan("Microsoft2023Mok.fd", kCa2023Disks); },
    .applies = [] { return hasSecureBootAmong(VELMORA_SHIM_ARCHS); },
};

// Each disk tried once, found by its name (the firmware tries them in the
// order it found them, which it does not promise), then the firmware's
// shell.
void expectWitnesses(const GuestResult &result, const std::vector<Witness> &disks) {
  ASSERT_TRUE(result.ok()) << diagnose(result);
  ASSERT_TRUE(result.endTextSeen) << diagnose(result);
  recordBootTime(result);
  const std::vector<BootTry> tried = bootTries(result.serial);
  ASSERT_EQ(tried.size(), disks.size() + 1) << "one option per disk, then the firmware's shell\n"
                                            << diagnose(result);
  for (const Witness &witness : disks) {
    const BootTry *attempt = tryOf(tried, witness.disk);
    ASSERT_NE(attempt, nullptr) << witness.disk << " was never tried\n" << diagnose(result);
    SCOPED_TRACE(witness.disk + ": " + attempt->line);
    if (witness.runs) {
      EXPECT_TRUE(attempt->started);
      EXPECT_EQ(attempt->status, "Unsupported");
    } else {
      EXPECT_FALSE(attempt->started);
      EXPECT_EQ(attempt->status, "Access Denied");
    }
  }
  // Debian's shell, part of the firmware and so not checked against db,
  // refuses to run once it sees Secure Boot on.
  const auto shellTry = std::find_if(tried.begin(), tried.end(), [](const BootTry &attempt) {
    return attempt.line.find(kFirmwareShell) != std::string::npos;
  });
  ASSERT_NE(shellTry, tried.end()) << diagnose(result);
  const BootTry &shell = *shellTry;
  EXPECT_TRUE(shell.started) << shell.line;
  EXPECT_EQ(shell.status, "Security Violation") << shell.line;
  EXPECT_FALSE(mentionsALabel(result.serial)) << diagnose(result);
}

TEST_F(PowerUpWithTestKeys, OnlyTheImageSignedWithTheDbKeyRuns) {
  expectWitnesses(boot(), kTestKeysDisks);
}

TEST_F(PowerUpWithSnakeoilKeys, OnlyTheImageSignedWithTheSnakeoilKeyRuns) {
  expectWitnesses(boot(), kSnakeoilDisks);
}

TEST_F(ShimWith2023CaAlone, ShimRunsOnItsSecondSignatureAndNotWithoutIt) {
  const GuestResult &result = boot();
  expectWitnesses(result, kCa2023Disks);
  // shim said so before the firmware reported its try, whichever came first.
  const std::vector<BootTry> tried = bootTries(result.serial);
  const BootTry *shim = tryOf(tried, "ShimSigned");
  ASSERT_NE(shim, nullptr) << diagnose(result);
  const std::string before = result.serial.substr(0, result.serial.find(shim->line));
  EXPECT_NE(before.find(kShimRan), std::string::npos) << diagnose(result);
}

TEST_F(ShimWithMokList, ShimRunsTheSecondStageSignedWithTheOwnersKey) {
  const GuestResult &result = boot();
  ASSERT_TRUE(result.ok()) << diagnose(result);
  ASSERT_TRUE(result.endTextSeen) << diagnose(result);
  recordBootTime(result);
  const std::vector<BootTry> tried = bootTries(result.serial);
  ASSERT_FALSE(tried.empty()) << diagnose(result);
  // shim ran (the firmware trusts Microsoft's signature), its second stage
  // ran, and shim handed on the second stage's status.
  EXPECT_TRUE(tried[0].started) << tried[0].line;
  EXPECT_EQ(tried[0].status, "Unsupported") << tried[0].line;
  const std::string before = result.serial.substr(0, result.serial.find(tried[0].line));
  EXPECT_NE(before.find(kShimRan), std::string::npos) << diagnose(result);
  EXPECT_FALSE(mentionsALabel(result.serial)) << diagnose(result);
}

// shim refuses the second stage, shows why and waits for a key.
void expectShimRefused(const GuestResult &result) {
  ASSERT_TRUE(result.ok()) << diagnose(result);
  ASSERT_TRUE(result.endTextSeen) << diagnose(result);
  recordBootTime(result);
  EXPECT_EQ(result.serial.find(kShimRan), std::string::npos) << diagnose(result);
  EXPECT_FALSE(mentionsALabel(result.serial)) << diagnose(result);
}

TEST_F(ShimWithMokListAndAForeignKey, ShimRefusesTheSecondStage) { expectShimRefused(boot()); }

TEST_F(ShimWithoutMokList, ShimRefusesTheSecondStage) { expectShimRefused(boot()); }

} // namespace
} // namespace velmora::firmwaretests
