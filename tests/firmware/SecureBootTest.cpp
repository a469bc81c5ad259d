// Secure Boot on OVMF's Secure Boot build: from the packaged, empty variable
// store (Setup Mode), the built-in shell enrolls the test key set (db, KEK,
// then PK, which ends Setup Mode), and in the same boot the firmware runs
// the image signed with the test db key and refuses the others. (Debian's
// OVMF starts no built-in shell once Secure Boot is on at power up, so
// enrolling and checking share one boot.)
#include <gtest/gtest.h>

#include <optional>

#include "Boots.h"
#include "ShellScript.h"

namespace velmora::firmwaretests {
namespace {

using qemu::GuestOptions;
using qemu::GuestResult;

constexpr std::string_view kGlobalVariable = "8be4df61-93ca-11d2-aa0d-00e098032b8c";

// The images the firmware must refuse. Each runs from a nested script (made
// beside the images by the build): a refused image ends the script that
// names it, and only that one.
const std::vector<std::string> kRefused = {"Unsigned", "Tampered", "OtherKey"};

// The shell's status for a nested script that ended on an error it gave up
// on (SHELL_ACCESS_DENIED).
constexpr std::uint64_t kAccessDenied = 0xF;

bool hasSecureBootMachine() {
  return qemu::findMachine(gArchitecture, qemu::Firmware::Ovmf, true) != nullptr;
}

const Boot kSecureBootBoot = {
    .suite = "SecureBoot",
    .plan =
        [] {
          const std::filesystem::path images = gEfiDirectory / "secureboot";
          GuestOptions options = fastBoot();
          options.secureBoot = true;
          options.scriptErrorEnds = false;
          options.files = {{"enroll.bin", std::filesystem::path(VELMORA_TEST_KEY_DIR) / "enroll.bin"},
                           {"Signed.efi", images / "Signed.efi"},
                           {"Unsigned.efi", velmoraEfi()}};
          options.script = {"dmpstore -all -l enroll.bin", qemu::statusReport(),
                            "dmpstore SecureBoot -guid " + std::string(kGlobalVariable),
                            "dmpstore SetupMode -guid " + std::string(kGlobalVariable),
                            "cls",
                            "Signed.efi",
                            qemu::statusReport()};
          for (const std::string &name : kRefused) {
            if (name != "Unsigned") {
              options.files.push_back({name + ".efi", images / (name + ".efi")});
            }
            options.files.push_back({name + ".nsh", images / (name + ".nsh")});
            options.script.push_back(name + ".nsh");
            options.script.push_back(qemu::statusReport());
          }
          return options;
        },
    .applies = hasSecureBootMachine,
    .seconds = 4,
};

const bool kBootsRegistered = registerBoots({&kSecureBootBoot});

class SecureBoot : public BootSuite<kSecureBootBoot> {};

// The one data byte dmpstore showed for Name in Text.
std::optional<int> variableByte(const std::string &text, std::string_view name) {
  const std::string header = ":" + std::string(name) + "' DataSize = 0x01";
  const std::size_t at = text.find(header);
  if (at == std::string::npos) {
    return std::nullopt;
  }
  const std::string dump = "00000000: ";
  const std::size_t data = text.find(dump, at);
  if (data == std::string::npos) {
    return std::nullopt;
  }
  return std::stoi(text.substr(data + dump.size(), 2), nullptr, 16);
}

TEST_F(SecureBoot, EnrollingTheTestKeysTurnsItOn) {
  const GuestResult &result = boot();
  ASSERT_TRUE(result.ok()) << diagnose(result);
  ASSERT_EQ(result.reports.size(), 2 + kRefused.size()) << diagnose(result);
  recordBootTime(result);
  EXPECT_EQ(result.reports[0].status, 0u) << "dmpstore could not set the variables\n"
                                          << diagnose(result);
  const std::string shown = terminal::stripEscapes(betweenReports(result, 1));
  EXPECT_EQ(variableByte(shown, "SecureBoot"), 1) << shown;
  EXPECT_EQ(variableByte(shown, "SetupMode"), 0) << shown;
}

TEST_F(SecureBoot, TheImageSignedWithTheDbKeyRuns) {
  const GuestResult &result = boot();
  ASSERT_TRUE(result.ok()) << diagnose(result);
  ASSERT_GE(result.reports.size(), 2u) << diagnose(result);
  EXPECT_EQ(result.reports[1].status, 0u);
  const terminal::Screen screen = screenOf(result.serialBeforeReport(1));
  EXPECT_TRUE(screen.unknownSequences().empty()) << screen.unknownSequences().front();
  expectLabels(screen, kShellAttribute, true);
}

TEST_F(SecureBoot, TheOthersAreRefusedAndPrintNothing) {
  const GuestResult &result = boot();
  ASSERT_TRUE(result.ok()) << diagnose(result);
  ASSERT_EQ(result.reports.size(), 2 + kRefused.size()) << diagnose(result);
  for (std::size_t row = 0; row < kRefused.size(); ++row) {
    SCOPED_TRACE(kRefused[row]);
    const std::size_t report = 2 + row;
    EXPECT_EQ(result.reports[report].status, kAccessDenied);
    const std::string shown = terminal::stripEscapes(betweenReports(result, report));
    EXPECT_NE(shown.find("Script Error Status: Access Denied"), std::string::npos) << shown;
    EXPECT_FALSE(mentionsALabel(shown)) << shown;
  }
}

} // namespace
} // namespace velmora::firmwaretests
