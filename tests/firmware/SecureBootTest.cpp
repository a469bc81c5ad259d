// Secure Boot on from power-up, under our shell: the keys are in the
// variable store before the machine starts (Host/SecureBoot writes the
// test keys into the packaged store; Debian's snakeoil store comes with its
// own key enrolled, and the same with the test db certificate added to its
// db), and nothing is enrolled during the boot. Per key set, two boots:
//
// - the stick's: a disk with VelmoraShell unsigned (or signed by another
//   key set) ahead of the boot stick. The firmware refuses that shell; with
//   the test keys it then starts the stick's signed shell, which runs the
//   stick's signed Velmora; with the snakeoil keys it refuses the stick too.
// - the table's: VelmoraShell signed with the set's key at the drive's
//   removable-media path runs the runner's script, in which the image signed
//   with that key paints the labels and the firmware refuses the unsigned,
//   the tampered and the foreign-signed one (and, with the test keys, the
//   stick's unsigned copy of the firmware's shell), each with our shell's
//   "Command Error Status: Access Denied" and nothing of Velmora printed.
#include <gtest/gtest.h>

#include <sstream>

#include "Boots.h"
#include "PowerUp.h"
#include "ShellScript.h"

namespace velmora::firmwaretests {
namespace {

using qemu::GuestOptions;
using qemu::GuestResult;

// An image of the table and whether the firmware must run it.
struct Row {
  std::string name; // on the drive, Name.efi
  std::filesystem::path source;
  bool runs;
};

// A key set in the store, and what is signed with it.
struct KeySet {
  const char *store; // in build/<ARCH>/secureboot
  std::filesystem::path shell;
  std::vector<Row> rows;
  // Whether the stick's signed shell runs (its key is in db).
  bool stickRuns;
};

KeySet testKeys() {
  const std::filesystem::path folder = secureBootFolder();
  return {"TestKeys.fd",
          gEfiDirectory / "VelmoraShell.signed.efi",
          {{"Signed", folder / "Signed.efi", true},
           {"Unsigned", velmoraEfi(), false},
           {"Tampered", folder / "Tampered.efi", false},
           {"OtherKey", folder / "OtherKey.efi", false},
           // The stick's copy of the firmware's own shell, not signed.
           {"UefiShell", gEfiDirectory / "usb" / "UefiShell.efi", false}},
          true};
}

// The test db key is foreign here.
KeySet snakeoilKeys() {
  const std::filesystem::path folder = secureBootFolder();
  return {"Snakeoil.fd",
          folder / "SnakeoilShell.efi",
          {{"Snakeoil", folder / "Snakeoil.efi", true},
           {"Unsigned", velmoraEfi(), false},
           {"Tampered", folder / "snakeoil" / "Tampered.efi", false},
           {"Signed", folder / "Signed.efi", false}},
          false};
}

// A PC that keeps its maker's keys (here Debian's snakeoil PK, KEK and db
// certificate), with the test db certificate added to db, as a person adds
// theirs in the firmware's setup: the test-signed stick runs, and what the
// maker's key signed still does.
KeySet dbAppended() {
  const std::filesystem::path folder = secureBootFolder();
  return {"DbAppended.fd",
          gEfiDirectory / "VelmoraShell.signed.efi",
          {{"Signed", folder / "Signed.efi", true},
           {"Snakeoil", folder / "Snakeoil.efi", true},
           {"Unsigned", velmoraEfi(), false},
           {"OtherKey", folder / "OtherKey.efi", false}},
          true};
}

bool hasSecureBoot() { return secureBootMachine() != nullptr; }
bool hasSnakeoilStore() { return hasSecureBootAmong(VELMORA_SNAKEOIL_ARCHS); }

GuestOptions onStore(const KeySet &keys) {
  GuestOptions options;
  options.secureBoot = true;
  options.firmwareVariables = secureBootFolder() / keys.store;
  // The boot manager's own way to the shell, on a fresh copy of the store.
  options.leanMachine = true;
  options.pressKeys = false;
  return options;
}

// After the last option has failed, the boot manager says so.
constexpr std::string_view kNothingLeft = qemu::kNothingBooted;

// The two disks' names, which the boot manager's lines about them end with.
constexpr const char *kUnsignedShellDisk = "UnsignedShell";
constexpr const char *kStickDisk = "Stick";

GuestOptions stickPlan(const KeySet &keys) {
  GuestOptions options = qemu::powerUp(
      {.architecture = gArchitecture,
       .secureBoot = true,
       .store = secureBootFolder() / keys.store,
       .removable = {{secureBootFolder() / "disks" / "UnsignedShell.img", kUnsignedShellDisk},
                     {gEfiDirectory / "Velmora-usb.img", kStickDisk}}});
  options.graphics = false;
  options.endText = keys.stickRuns ? std::string(qemu::kStickPrompt) : std::string(kNothingLeft);
  return options;
}

GuestOptions tablePlan(const KeySet &keys) {
  GuestOptions options = onStore(keys);
  options.files = {{std::string(secureBootMachine()->removableBootPath), keys.shell}};
  for (const Row &row : keys.rows) {
    options.files.push_back({row.name + ".efi", row.source});
    options.script.push_back("cls");
    options.script.push_back(row.name + ".efi");
    options.script.push_back(qemu::statusReport());
  }
  return options;
}

} // namespace

// Our signed shell on the test keys' store: the table's boot first (it
// sees the firmware's start), then the refused image's redirection
// (StreamsTest.cpp).
VELMORA_BOOT_NAMED(kTestKeysUnderOurShellBoot, "UnderOurShell/TestKeys") = {
    .applies = hasSecureBoot,
    .seconds = 5,
    .parts = "SecureBootUnderOurShell StreamsUnderSecureBoot",
};

namespace {

// The grid: a key set per row, and its two boots, the stick's (Name +
// Stick) and the table's (Name + UnderOurShell), the table's a part of Host
// (nullptr: a boot of its own).
#define VELMORA_KEY_SET(Name, Keys, Applies, Host)                                                 \
  VELMORA_BOOT(Name##Stick) = {                                                                    \
      .plan = [] { return stickPlan(Keys()); },                                                    \
      .applies = Applies,                                                                          \
      .seconds = 5,                                                                                \
  };                                                                                               \
  VELMORA_BOOT(Name##UnderOurShell) = {                                                            \
      .plan = [] { return tablePlan(Keys()); },                                                    \
      .applies = Applies,                                                                          \
      .seconds = 4,                                                                                \
      .host = Host,                                                                                \
  }

//              the boots' names, the key set, where its store is, the host
VELMORA_KEY_SET(SecureBoot, testKeys, hasSecureBoot, &kTestKeysUnderOurShellBoot);
VELMORA_KEY_SET(Snakeoil, snakeoilKeys, hasSnakeoilStore, nullptr);
VELMORA_KEY_SET(DbAppended, dbAppended, hasSnakeoilStore, nullptr);

#undef VELMORA_KEY_SET

// EFI_ACCESS_DENIED as the shell keeps a program's status, 32 or 64 bits.
bool isAccessDenied(std::uint64_t status) {
  return status == 0x8000000F || status == 0x800000000000000F;
}

// The unsigned shell's disk is refused whenever it is tried; the stick is
// refused too where its key is foreign, else its signed shell runs the
// stick's signed Velmora, on the stick's volume: FS1 when the firmware found
// the unsigned disk first (its option comes first), else FS0. The firmware
// finds the two USB disks in no promised order.
void expectStick(const GuestResult &result, const KeySet &keys) {
  ASSERT_TRUE(result.ok()) << diagnose(result);
  if (!keys.stickRuns) {
    ASSERT_TRUE(result.endTextSeen) << diagnose(result);
    recordBootTime(result);
  }
  const std::vector<BootTry> tried = bootTries(result.serial);
  const BootTry *unsigned_ = tryOf(tried, kUnsignedShellDisk);
  const BootTry *stick = tryOf(tried, kStickDisk);
  if (keys.stickRuns) {
    EXPECT_EQ(stick, nullptr) << "the stick's shell ran and stays: " << stick->line;
    const std::optional<unsigned> stickOption = optionOf(result.serial, kStickDisk);
    ASSERT_TRUE(stickOption.has_value()) << diagnose(result);
    const bool unsignedFirst = unsigned_ != nullptr && unsigned_->option < *stickOption;
    EXPECT_EQ(unsigned_ != nullptr, unsignedFirst)
        << "the unsigned disk was tried after the stick's shell had run\n"
        << diagnose(result);
    expectStickRanVelmora(result, unsignedFirst ? "FS1" : "FS0");
  } else {
    ASSERT_NE(stick, nullptr) << diagnose(result);
    EXPECT_FALSE(stick->started) << stick->line;
    EXPECT_EQ(stick->status, "Access Denied") << stick->line;
    ASSERT_NE(unsigned_, nullptr) << diagnose(result);
    EXPECT_FALSE(mentionsALabel(result.serial)) << diagnose(result);
  }
  if (unsigned_ != nullptr) {
    EXPECT_FALSE(unsigned_->started) << unsigned_->line;
    EXPECT_EQ(unsigned_->status, "Access Denied") << unsigned_->line;
  }
}

TEST_F(SecureBootStick, TheUnsignedShellIsRefusedAndTheStickRunsItsSignedVelmora) {
  expectStick(boot(), testKeys());
}

TEST_F(SnakeoilStick, BothTheUnsignedShellAndTheTestSignedStickAreRefused) {
  expectStick(boot(), snakeoilKeys());
}

TEST_F(DbAppendedStick, TheUnsignedShellIsRefusedAndTheStickRunsItsSignedVelmora) {
  expectStick(boot(), dbAppended());
}

void expectTable(const GuestResult &result, const KeySet &keys) {
  ASSERT_TRUE(result.ok()) << diagnose(result);
  ASSERT_EQ(result.reports.size(), keys.rows.size()) << diagnose(result);
  recordBootTime(result);
  // No countdown: the script ran under our shell, not the firmware's.
  EXPECT_EQ(terminal::stripEscapes(result.serial).find("seconds to skip"), std::string::npos);
  for (std::size_t index = 0; index < keys.rows.size(); ++index) {
    const Row &row = keys.rows[index];
    SCOPED_TRACE(row.name + ".efi");
    const std::string_view run = betweenReports(result, index);
    const std::string shown = terminal::stripEscapes(run);
    if (row.runs) {
      EXPECT_EQ(result.reports[index].status, 0u);
      const terminal::Screen screen = screenOf(result.serialBeforeReport(index));
      EXPECT_TRUE(screen.unknownSequences().empty()) << screen.unknownSequences().front();
      expectLabels(screen, kShellAttribute, true);
    } else {
      EXPECT_TRUE(isAccessDenied(result.reports[index].status))
          << std::hex << result.reports[index].status;
      EXPECT_NE(shown.find("Command Error Status: Access Denied"), std::string::npos) << shown;
      EXPECT_FALSE(mentionsALabel(run)) << shown;
    }
  }
}

TEST_F(SecureBootUnderOurShell, OnlyTheImageSignedWithTheDbKeyRuns) {
  expectTable(boot(), testKeys());
}

TEST_F(SnakeoilUnderOurShell, OnlyTheImageSignedWithTheSnakeoilKeyRuns) {
  expectTable(boot(), snakeoilKeys());
}

TEST_F(DbAppendedUnderOurShell, TheAddedKeysImageAndTheMakersRun) {
  expectTable(boot(), dbAppended());
}

} // namespace
} // namespace velmora::firmwaretests
