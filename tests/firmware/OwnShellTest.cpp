// VelmoraShell, the project's own shell, on real firmware: the boot manager
// starts it from the drive's removable-media path, it runs the drive's
// startup.nsh (the runner's script) and the programs in it through the
// firmware's LoadImage and StartImage, and Velmora paints its labels under
// it as under the firmware's shell.
#include <gtest/gtest.h>

#include <Labels/Labels.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "Boots.h"
#include "ProbeReport.h"

namespace velmora::firmwaretests {
namespace {

using qemu::GuestOptions;
using qemu::GuestResult;

// Our shell where the boot manager starts it from a removable drive, with
// Velmora beside it.
GuestOptions ourShellOnItsDrive() {
  GuestOptions options = ourShellOnTheDrive();
  options.files.push_back({"Velmora.efi", velmoraEfi()});
  return options;
}

// The boots below that only run lines of startup.nsh in the shell the boot
// manager started, and leave it as it was, are the parts of one boot, in
// this order: OwnShell first, as it looks at the firmware's start. Those
// whose copies of the shell run startup.nsh again, or that type at the
// prompt, are boots of their own.
VELMORA_BOOT_NAMED(kOwnShellOnItsDriveBoot, "OwnShell/OnItsDrive") = {
    .seconds = 6,
    .parts = "OwnShell OwnShellCalledScripts",
};

VELMORA_BOOT(OwnShell) = {
    .plan =
        [] {
          GuestOptions options = ourShellOnItsDrive();
          options.files.push_back({"VelmoraProbe.efi", gEfiDirectory / "VelmoraProbe.efi"});
          options.script = {
              "cls",
              "Velmora.efi",
              qemu::statusReport(),
              qemu::commandLine("Velmora.efi", {"two words", "%H", "^"}),
              qemu::statusReport(),
              "Missing.efi",
              qemu::statusReport(),
              "Velmora.efi > out.txt",
              qemu::statusReport(),
              "type out.txt",
              qemu::statusReport(),
              // Before the last report, whose line ends the part's bytes.
              "set -v Kept %lasterror%",
              "echo Kept is %Kept% # and not this",
              "cls",
              "VelmoraProbe.efi 0x1F -nomap -noversion Velmora.efi",
              qemu::statusReport(),
          };
          return options;
        },
    .host = &kOwnShellOnItsDriveBoot,
};

// What a person types at the prompt on the serial console, as a terminal
// sends it: Backspace as DEL, the arrows as escape sequences.
constexpr std::string_view kTyped = "Velmoxx\x7f\x7fra.efi\r"
                                    "echo VELMORA-EXIT %lasterror%\r"
                                    "echo ac\x1b[Db\r"
                                    "\x1b[A\x1b[A\x1b[A\r" // Velmora.efi again, from the history
                                    "echo VELMORA-EXIT %lasterror%\r"
                                    "reset -s\r";

// The keys go through a pipe the runner reads as a keyboard, written once
// the prompt is there.
struct Typist {
  int pipe[2] = {-1, -1};
  std::string seen;
  std::atomic<bool> typed = false;
};
Typist gTypist;

VELMORA_BOOT(OwnShellPrompt) = {
    .plan =
        [] {
          GuestOptions options = ourShellOnItsDrive();
          // The script only goes to fs0: and leaves the shell at its prompt.
          options.powerOff = false;
          if (::pipe(gTypist.pipe) != 0) {
            throw std::runtime_error("no pipe for the keys");
          }
          options.keyboard = gTypist.pipe[0];
          options.onSerial = [](std::string_view bytes, auto) {
            gTypist.seen.append(bytes);
            if (!gTypist.typed && gTypist.seen.find("FS0:\\> ") != std::string::npos) {
              gTypist.typed = true;
              if (::write(gTypist.pipe[1], kTyped.data(), kTyped.size()) !=
                  static_cast<ssize_t>(kTyped.size())) {
                throw std::runtime_error("the keys did not go into the pipe");
              }
              ::close(gTypist.pipe[1]);
            }
          };
          return options;
        },
};

// What each copy of the shell prints as its script starts (the line below).
constexpr std::string_view kShellCopyStarted = "SHELL-COPY-STARTED";

// How many copies of the shell started their script in the boot.
std::size_t copiesStarted(const GuestResult &result) {
  const std::string text = terminal::stripEscapes(result.serial);
  const std::string line = std::string(kShellCopyStarted) + "\r\n";
  std::size_t copies = 0;
  for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
    ++copies;
  }
  return copies;
}

// The shell's own path on its drive, as a script names it.
std::string theShellItself() {
  std::string self = "\\" + std::string(qemu::machineFor(gArchitecture).removableBootPath);
  std::replace(self.begin(), self.end(), '/', '\\');
  return self;
}

// A startup.nsh that starts the shell itself, as anyone may write one on a
// stick (nobody signs a script): each copy runs it again. Four copies run,
// the fifth's line is refused, and that copy's script goes on.
VELMORA_BOOT(OwnShellStartsItself) = {
    .plan =
        [] {
          GuestOptions options = ourShellOnTheDrive();
          std::string self = "\\" + std::string(qemu::machineFor(gArchitecture).removableBootPath);
          std::replace(self.begin(), self.end(), '/', '\\');
          // The '^' keeps the shown line from holding the words as echo
          // prints them.
          options.script = {"echo SHELL-COPY^-STARTED", self, qemu::statusReport()};
          return options;
        },
    .seconds = 5,
};

// Scripts the boot below calls, on the drive beside startup.nsh: one that
// ends with the code it is given, and one written for the firmware's shell
// that chooses its lines with if.
const HostFiles kCalledScripts = {
    "called-scripts",
    {{"code.nsh", "exit /b %1\r\n"},
     {"flow.nsh", "echo flow-first\r\nif %1 == a then\r\n  echo flow-inside\r\nendif\r\n"}}};

// The codes exit /b is given, in order; each is reported after it.
const std::vector<std::string_view> kExitCodes = {
    "0x80000000", "0xFFFFFFFF", "0x8000000000000000", "0xFFFFFFFFFFFFFFFF", "0x10000000000000000",
};

VELMORA_BOOT(OwnShellCalledScripts) = {
    .plan =
        [] {
          GuestOptions options = ourShellOnTheDrive();
          kCalledScripts.addTo(options);
          for (std::string_view code : kExitCodes) {
            options.script.push_back("code.nsh " + std::string(code));
            options.script.push_back(qemu::statusReport());
          }
          options.script.push_back("flow.nsh a");
          options.script.push_back(qemu::statusReport());
          // The refused script says so the firmware shell's way, which must
          // not end the boot here.
          options.scriptErrorEnds = false;
          return options;
        },
    .prepare = [] { kCalledScripts.write(); },
    .host = &kOwnShellOnItsDriveBoot,
};

// The probe has the shell start each copy as its topmost ancestor's, an
// image no shell started, so that the copies' parents say nothing of
// shells: before, copies nested until the firmware's stack ran out (72 on
// OVMF IA32, then nothing). Four programs run one inside another, as
// along a chain of parents a loader left alone (a probe, a copy, a probe,
// a copy), and the third copy's probe is refused.
VELMORA_BOOT(OwnShellStartedForTheTop) = {
    .plan =
        [] {
          GuestOptions options = ourShellOnTheDrive();
          options.files.push_back({"VelmoraProbe.efi", gEfiDirectory / "VelmoraProbe.efi"});
          options.script = {"echo SHELL-COPY^-STARTED", "VelmoraProbe.efi -top " + theShellItself(),
                            qemu::statusReport()};
          return options;
        },
    .seconds = 5,
};

// The probe loads each copy itself, with its topmost ancestor as the
// parent: no copy has a shell's parameters, and none is started by a shell.
// Each copy's probe is, so four probes run and the fifth is refused.
VELMORA_BOOT(OwnShellLoadedForTheTop) = {
    .plan =
        [] {
          GuestOptions options = ourShellOnTheDrive();
          options.files.push_back({"VelmoraProbe.efi", gEfiDirectory / "VelmoraProbe.efi"});
          options.script = {"echo SHELL-COPY^-STARTED",
                            "VelmoraProbe.efi -load " + theShellItself(), qemu::statusReport()};
          return options;
        },
    .seconds = 5,
};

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
  ASSERT_EQ(result.reports.size(), 6u) << diagnose(result);
  const terminal::Screen screen = screenOf(result.serialBeforeReport(0));
  EXPECT_TRUE(screen.unknownSequences().empty()) << screen.unknownSequences().front();
  expectLabels(screen, kShellAttribute, true);
  EXPECT_EQ(screen.attribute(), kShellAttribute);
  EXPECT_EQ(screen.cursor(),
            (terminal::Position{labels::kEndCursor.column, labels::kEndCursor.row}));
  // With arguments too; a name that is nothing here is said so, and its
  // status is the shell's Not Found.
  EXPECT_EQ(result.statuses(), (std::vector<std::uint64_t>{0, 0, 0xE, 0, 0, 0}))
      << diagnose(result);
  const std::string text = terminal::stripEscapes(std::string(betweenReports(result, 2)));
  EXPECT_NE(text.find("'Missing.efi' is not a command or program here."), std::string::npos)
      << text;
}

TEST_F(OwnShell, RedirectedVelmoraWritesTheFileAndNothingReachesTheScreen) {
  const GuestResult &result = boot();
  ASSERT_TRUE(result.ok()) << diagnose(result);
  ASSERT_EQ(result.reports.size(), 6u) << diagnose(result);
  EXPECT_FALSE(mentionsALabel(betweenReports(result, 3)))
      << terminal::stripEscapes(std::string(betweenReports(result, 3)));
  // Read back inside: the host's folder behind the drive never sees the
  // guest's writes.
  const std::string typed = terminal::stripEscapes(std::string(betweenReports(result, 4)));
  for (const labels::Label &label : labels::kLabels) {
    EXPECT_NE(typed.find(label.text), std::string::npos) << label.text << " not in\n" << typed;
  }
}

// The probe hands Execute the options the firmware's shell wants for a
// shell of its own; this one runs the command in itself.
TEST_F(OwnShell, ExecuteRunsAProgramsCommand) {
  const GuestResult &result = boot();
  ASSERT_TRUE(result.ok()) << diagnose(result);
  ASSERT_EQ(result.reports.size(), 6u) << diagnose(result);
  const std::string_view run = betweenReports(result, 5);
  const std::optional<probe::ProbeReport> report = probe::probeReport(run);
  ASSERT_TRUE(report) << "no probe report in:\n" << terminal::stripEscapes(std::string(run));
  EXPECT_EQ(report->execute, 0u);
  EXPECT_EQ(report->status, 0u);
  EXPECT_EQ(report->attribute, 0x1Fu);
  EXPECT_EQ(report->cursor,
            (terminal::Position{labels::kEndCursor.column, labels::kEndCursor.row}));
  expectLabels(screenOf(run), 0x1F, false);
}

TEST_F(OwnShell, VariablesAndCommentsInScriptLines) {
  const GuestResult &result = boot();
  ASSERT_TRUE(result.ok()) << diagnose(result);
  // The variable holds the status of the line before it, the report's.
  EXPECT_NE(terminal::stripEscapes(result.serial).find("Kept is 0x0\r\n"), std::string::npos)
      << diagnose(result);
}

TEST_F(OwnShellPrompt, LinesAreEditedAndRecalledAsTyped) {
  const GuestResult &result = boot();
  ASSERT_TRUE(gTypist.typed) << "the prompt never came\n" << diagnose(result);
  ASSERT_TRUE(result.ok()) << diagnose(result);
  EXPECT_TRUE(result.poweredOff) << diagnose(result);
  // Backspace took out what was mistyped, and the history brought the
  // line back: Velmora ran twice, each time returning success.
  EXPECT_EQ(result.statuses(), (std::vector<std::uint64_t>{0, 0})) << diagnose(result);
  const terminal::Screen first = screenOf(result.serialBeforeReport(0));
  expectLabels(first, kShellAttribute, false);
  const std::string text = terminal::stripEscapes(result.serial);
  // The left arrow put the b between the a and the c.
  EXPECT_NE(text.find("\r\nabc\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("is not a command"), std::string::npos) << text;
}

// Before, every copy ran the script again until the firmware's stack ran
// out: OVMF IA32 hung at the twelfth, X64 reset at the 57th, every boot.
TEST_F(OwnShellStartsItself, TheFifthCopyIsNotStartedAndTheScriptGoesOn) {
  const GuestResult &result = boot();
  ASSERT_TRUE(result.ok()) << diagnose(result);
  EXPECT_TRUE(result.poweredOff) << diagnose(result);
  const std::string text = terminal::stripEscapes(result.serial);
  std::size_t copies = 0;
  for (std::size_t at = text.find(std::string(kShellCopyStarted) + "\r\n"); at != std::string::npos;
       at = text.find(std::string(kShellCopyStarted) + "\r\n", at + 1)) {
    ++copies;
  }
  EXPECT_EQ(copies, 5u) << diagnose(result);
  EXPECT_NE(text.find("' is not started: programs started by shells nest 4 deep at most.\r\n"),
            std::string::npos)
      << diagnose(result);
  // The refusal is the shell's own, a code as a command's.
  EXPECT_EQ(result.statuses(), std::vector<std::uint64_t>{0x9}) << diagnose(result);
}

// Every bit a status holds on the machine is kept, the top one too (IA32
// and ARM gave 0x0 and 0x7FFFFFFF for the first two); a code wider than a
// status is refused as a command's bad argument.
TEST_F(OwnShellCalledScripts, ExitKeepsEveryBitAStatusHolds) {
  const GuestResult &result = boot();
  ASSERT_TRUE(result.ok()) << diagnose(result);
  const bool wide =
      gArchitecture == qemu::Architecture::X64 || gArchitecture == qemu::Architecture::AARCH64;
  std::vector<std::uint64_t> expected =
      wide ? std::vector<std::uint64_t>{0x80000000, 0xFFFFFFFF, 0x8000000000000000,
                                        0xFFFFFFFFFFFFFFFF, 0x2}
           : std::vector<std::uint64_t>{0x80000000, 0xFFFFFFFF, 0x2, 0x2, 0x2};
  // The script with an if, refused: Unsupported, as a command's code.
  expected.push_back(0x3);
  EXPECT_EQ(result.statuses(), expected) << diagnose(result);
}

TEST_F(OwnShellCalledScripts, AScriptWithIfIsNotRunAtAll) {
  const GuestResult &result = boot();
  ASSERT_TRUE(result.ok()) << diagnose(result);
  ASSERT_EQ(result.reports.size(), kExitCodes.size() + 1) << diagnose(result);
  const std::string text =
      terminal::stripEscapes(std::string(betweenReports(result, kExitCodes.size())));
  EXPECT_NE(text.find("'\\flow.nsh' is not run: its line 2 is 'if', and this shell runs no if"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("flow-first\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("flow-inside\r\n"), std::string::npos) << text;
}

// A copy, or a probe, beyond those is refused as in a chain no loader
// chose, and that copy's script goes on to its end.
void expectRefusedAfter(const GuestResult &result, std::size_t copies) {
  ASSERT_TRUE(result.ok()) << diagnose(result);
  EXPECT_TRUE(result.poweredOff) << diagnose(result);
  EXPECT_EQ(copiesStarted(result), copies) << diagnose(result);
  EXPECT_NE(terminal::stripEscapes(result.serial)
                .find("' is not started: programs started by shells nest 4 deep at most.\r\n"),
            std::string::npos)
      << diagnose(result);
  EXPECT_EQ(result.statuses(), std::vector<std::uint64_t>{0x9}) << diagnose(result);
}

TEST_F(OwnShellStartedForTheTop, TheThirdCopysProbeIsNotStarted) { expectRefusedAfter(boot(), 3); }

TEST_F(OwnShellLoadedForTheTop, TheFifthCopysProbeIsNotStarted) { expectRefusedAfter(boot(), 5); }

} // namespace
} // namespace velmora::firmwaretests
