// VelmoraShell, the project's own shell, on real firmware: the boot manager
// starts it from the drive's removable-media path, it runs the drive's
// startup.nsh (the runner's script) and the programs in it through the
// firmware's LoadImage and StartImage, and Velmora paints its labels under
// it as under the firmware's shell.
#include <gtest/gtest.h>

#include <Labels/Labels.h>

#include "Boots.h"

namespace velmora::firmwaretests {
namespace {

using qemu::GuestOptions;
using qemu::GuestResult;

const Boot kOwnShellBoot = {
    .suite = "OwnShell",
    .plan =
        [] {
          GuestOptions options;
          options.leanMachine = true;
          options.files = {
              {std::string(qemu::machineFor(gArchitecture).removableBootPath),
               gEfiDirectory / "VelmoraShell.efi"},
              {"Velmora.efi", velmoraEfi()},
          };
          options.script = {
              "cls",
              "Velmora.efi",
              qemu::statusReport(),
              qemu::commandLine("Velmora.efi", {"two words", "%H", "^"}),
              qemu::statusReport(),
              "Missing.efi",
              qemu::statusReport(),
              "set -v Kept %lasterror%",
              "echo Kept is %Kept% # and not this",
          };
          return options;
        },
    .seconds = 5,
};

const bool kBootsRegistered = registerBoots({&kOwnShellBoot});

class OwnShell : public BootSuite<kOwnShellBoot> {};

TEST_F(OwnShell, TheBootManagerStartsItAndItRunsTheScript) {
  const GuestResult &result = boot();
  ASSERT_TRUE(result.ok()) << diagnose(result);
  // The firmware's own shell counts down before its script; this one does
  // not, so the script ran under ours.
  EXPECT_EQ(terminal::stripEscapes(result.serial).find("seconds to skip"), std::string::npos)
      << diagnose(result);
  EXPECT_TRUE(result.poweredOff) << diagnose(result);
}

TEST_F(OwnShell, VelmoraPaintsTheLabelsAndReturnsSuccess) {
  const GuestResult &result = boot();
  ASSERT_TRUE(result.ok()) << diagnose(result);
  ASSERT_EQ(result.reports.size(), 3u) << diagnose(result);
  const terminal::Screen screen = screenOf(result.serialBeforeReport(0));
  EXPECT_TRUE(screen.unknownSequences().empty()) << screen.unknownSequences().front();
  expectLabels(screen, kShellAttribute, true);
  EXPECT_EQ(screen.attribute(), kShellAttribute);
  EXPECT_EQ(screen.cursor(),
            (terminal::Position{labels::kEndCursor.column, labels::kEndCursor.row}));
  // With arguments too; a name that is nothing here is said so, and its
  // status is the shell's Not Found.
  EXPECT_EQ(result.statuses(), (std::vector<std::uint64_t>{0, 0, 0xE})) << diagnose(result);
  const std::string text = terminal::stripEscapes(std::string(betweenReports(result, 2)));
  EXPECT_NE(text.find("'Missing.efi' is not a command or program here."), std::string::npos)
      << text;
}

TEST_F(OwnShell, VariablesAndCommentsInScriptLines) {
  const GuestResult &result = boot();
  ASSERT_TRUE(result.ok()) << diagnose(result);
  // The variable holds the status of the line before it, the report's.
  EXPECT_NE(terminal::stripEscapes(result.serial).find("Kept is 0x0\r\n"), std::string::npos)
      << diagnose(result);
}

} // namespace
} // namespace velmora::firmwaretests
