// VelmoraLoader.efi on the firmware, started from the shell the way the boot
// manager starts it from the drive: what it returns without its script, and
// that a boot option named as the shell but pointing at the loader itself is
// passed over for the real shell. One boot, its cases one after the other:
// the script is missing at first, then written, then the option added.
#include <gtest/gtest.h>

#include "Boots.h"
#include "LoaderScript.h"
#include "ShellScript.h"

namespace velmora::firmwaretests {
namespace {

using qemu::GuestOptions;
using qemu::GuestResult;

// What the nested shell's script prints, so that it is seen to have run.
constexpr std::string_view kNestedMark = "LOADER-STARTED-THE-SHELL";

VELMORA_BOOT(Loader) = {
    .plan =
        [] {
          GuestOptions options;
          // The shell's own start, as for the boot manager's suite: the
          // loader starts that shell again in turn.
          options.leanMachine = true;
          options.files = {{"VelmoraLoader.efi", gEfiDirectory / "VelmoraLoader.efi"}};
          options.script = {
              "VelmoraLoader.efi",
              qemu::statusReport(),
              // (The shell's own commands leave %lasterror% as it was: no
              // report for them.)
              "echo \"echo " + std::string(kNestedMark) + "\" > velmora.nsh",
              // Ahead of the real shell in BootOrder.
              "bcfg boot add 0 fs0:\\VelmoraLoader.efi \"EFI Internal Shell\"",
              "VelmoraLoader.efi",
              qemu::statusReport(),
          };
          return options;
        },
    .seconds = 5,
};

// An EFI_NOT_FOUND as the shell shows an application's status: the 32-bit
// shell with the error bit, the 64-bit ones with the code alone.
bool isNotFound(std::uint64_t status) {
  return status == 0xE || status == 0x8000000E || status == 0x800000000000000E;
}

TEST_F(Loader, WithoutItsScriptItSaysSoAndReturnsNotFound) {
  const GuestResult &result = boot();
  ASSERT_TRUE(result.ok()) << diagnose(result);
  ASSERT_EQ(result.reports.size(), 2u) << diagnose(result);
  EXPECT_TRUE(isNotFound(result.reports[0].status))
      << "status 0x" << std::hex << result.reports[0].status << "\n"
      << diagnose(result);
  const std::string shown = terminal::stripEscapes(betweenReports(result, 0));
  EXPECT_NE(shown.find(LOADER_NO_SCRIPT_LINE), std::string::npos) << shown;
  // It started no shell: a shell would have said that it found no script.
  EXPECT_EQ(shown.find("is not recognized"), std::string::npos) << shown;
}

TEST_F(Loader, PassesOverAShellOptionThatIsItselfAndStartsTheShell) {
  const GuestResult &result = boot();
  ASSERT_TRUE(result.ok()) << diagnose(result);
  ASSERT_EQ(result.reports.size(), 2u) << diagnose(result);
  const std::string shown = terminal::stripEscapes(betweenReports(result, 1));
  EXPECT_NE(shown.find("VelmoraLoader: Boot"), std::string::npos) << shown;
  EXPECT_NE(shown.find(" \"EFI Internal Shell\" is this loader: passed over"), std::string::npos)
      << shown;
  // Once: the loader did not start itself.
  EXPECT_EQ(shown.find("passed over"), shown.rfind("passed over")) << shown;
  EXPECT_NE(shown.find(std::string(kNestedMark) + "\r\n"), std::string::npos)
      << "the real shell never ran the script\n"
      << shown;
  EXPECT_EQ(result.reports[1].status, 0u);
  EXPECT_TRUE(result.poweredOff);
}

} // namespace
} // namespace velmora::firmwaretests
