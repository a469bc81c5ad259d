// The shell session on captured serial bytes, fed piece by piece at chosen
// times: the keys it sends and when it sends them again, the screenshot,
// the stop on a script error, timeouts, and how QEMU's end is read.
//
// Fixtures/ (OVMF IA32, captured with velmora-qemu --serial-log):
//   report-and-pause.bin: `velmora-qemu run --efi Velmora.efi --screenshot
//     FILE`: the countdown ended by the key, Velmora's labels, the status
//     report, the space the pause echoed, the power off.
//   script-error.bin: `velmora-qemu run --command "goto nowhere"`: the
//     shell giving up on the script, where the runner stopped.
//   countdown-runs-out.bin: QEMU run by hand on the same machine with no
//     key ever sent: the countdown rewritten each second until it runs out.
//   echo-on.bin (OVMF X64): `velmora-qemu run --fast --command 'echo -on'
//     --command Velmora.efi`: the shell showing each script line
//     (ShellScriptTest.cpp).
//   fast-boot.bin: a fast boot, the loader starting the shell straight
//     into velmora.nsh: the boot manager's lines, the labels, the report.
//     (IA32's OVMF is the Secure Boot build: its enrolling boot starts so.)
//   uboot-stick.bin: U-Boot's qemu-x86 build (QEMU run by hand on the
//     IA32-uboot machine with the boot stick) up to the shell's first
//     countdown line: its banner, the autoboot wait, the disk scan, the
//     stick's boot script starting the shell.
// shell-start.bin of the terminal's fixtures ends with a countdown that
// the key ended at once.
#include <gtest/gtest.h>

#include "SessionFixtures.h"

#include <LoaderScript.h>

namespace velmora::qemu {
namespace {

using namespace fixtures;

const SessionActions kKey = {{Kind::SendKey, ShellSession::kKey}};
const SessionActions kScreenshot = {{Kind::TakeScreenshot}};

constexpr std::string_view kPrompt = "\x1b[09;01HPress";
constexpr std::string_view kReport = "VELMORA-EXIT 0x0\r\n";

TEST(SessionCountdown, OneKeyAtTheFirstPromptAndAgainOnlyForANewSecondShown) {
  // The five prompts of a countdown that never saw a key, each arriving at
  // its time; the key goes out at the first, and again only when a prompt
  // comes a second or more after the last key.
  const std::vector<std::string> pieces = cutBefore(fixture("countdown-runs-out.bin"), kPrompt);
  ASSERT_EQ(pieces.size(), 6u) << "the boot's start and five prompts";
  struct Step {
    std::chrono::milliseconds at;
    SessionActions actions;
  };
  const Step steps[] = {
      {3000ms, kNothing}, // the firmware and the shell's banner
      {4000ms, kKey},     // "5 seconds": the first key
      {4900ms, kNothing}, // "4 seconds", but the key may still be taken
      {5000ms, kKey},     // "3 seconds", a second after the key: again
      {5700ms, kNothing}, // "2 seconds", too soon after that one
      {6700ms, kNothing}, // "1 seconds", but with the countdown's end
  };
  ShellSession session({});
  for (std::size_t piece = 0; piece < pieces.size(); ++piece) {
    SCOPED_TRACE("piece " + std::to_string(piece));
    EXPECT_EQ(session.serial(pieces[piece], steps[piece].at), steps[piece].actions);
  }
  EXPECT_EQ(session.result().countdownSeen, std::chrono::duration<double>(4.0));
  EXPECT_FALSE(session.over());
}

TEST(SessionCountdown, NoKeyAfterTheCountdownEnded) {
  // The countdown line ended by its CR LF: the key was taken, and text
  // with the prompt's words later (the script's own) gets none.
  const std::string start = terminalFixture("shell-start.bin");
  const auto [beforeEnd, end] = cutAfter(start, "or any other key");
  ShellSession session({});
  EXPECT_EQ(session.serial(beforeEnd, 4s), kKey);
  EXPECT_EQ(session.serial(end, 4100ms), kNothing);
  EXPECT_EQ(session.result().countdownEnded, std::chrono::duration<double>(4.1));
  EXPECT_EQ(session.serial("echo 5 seconds to skip\r\n", 9s), kNothing);
  EXPECT_EQ(session.tick(20s), kNothing);
}

TEST(SessionCountdown, ThePromptAndItsEndInOnePieceTakeOneKey) {
  ShellSession session({});
  EXPECT_EQ(session.serial(terminalFixture("shell-start.bin"), 4s), kKey);
  EXPECT_EQ(session.serial("\x1b[09;01HPress ESC in 4 seconds to skip startup.nsh", 6s), kNothing);
}

TEST(SessionScreenshot, AfterTheFirstReportThenThePauseKeyUntilItIsEchoed) {
  const auto [upToReport, afterReport] = cutAfter(fixture("report-and-pause.bin"), kReport);
  const auto [countdown, labelsAndReport] = cutAfter(upToReport, "any other key to continue.\r\n");
  ShellSession session({.screenshot = true});
  EXPECT_EQ(session.serial(countdown, 4s), kKey);
  EXPECT_EQ(session.serial(labelsAndReport, 5s), kScreenshot);
  EXPECT_EQ(session.result().firstReportSeen, std::chrono::duration<double>(5.0));
  // The screenshot took its time; the pause is let go only now.
  EXPECT_EQ(session.screenshotTaken(5500ms), kKey);
  EXPECT_EQ(session.tick(7400ms), kNothing);
  EXPECT_EQ(session.tick(7500ms), kKey) << "two seconds with nothing back";
  EXPECT_EQ(session.tick(9400ms), kNothing);
  // The echoed space: the pause is over, no key more.
  EXPECT_EQ(session.serial(afterReport, 9500ms), kNothing);
  EXPECT_EQ(session.tick(15s), kNothing);
  EXPECT_EQ(session.result().statuses(), std::vector<std::uint64_t>{0});
}

TEST(SessionScreenshot, NoneUnlessPlanned) {
  ShellSession session({});
  EXPECT_EQ(session.serial(fixture("report-and-pause.bin"), 5s), kKey);
  EXPECT_EQ(session.tick(30s), kNothing);
}

// A stick's own script, which has no pause: the screenshot once its text
// has come (a report before it is not the runner's and takes none), no key
// after it, and the boot goes on to its end text.
TEST(SessionScreenshot, AtItsTextWhenTheScriptIsNotTheRunners) {
  ShellSession session({.screenshot = true,
                        .rules = {.pressKeys = false, .endText = "", .screenshotText = ":\\> "}});
  EXPECT_EQ(session.serial("BdsDxe: starting Boot0001\r\nVELMORA-EXIT 0x0\r\n", 2s), kNothing);
  EXPECT_EQ(session.serial("returned 0x0\r\nFS0:\\> ", 3s), kScreenshot);
  EXPECT_EQ(session.screenshotTaken(3500ms), kNothing);
  EXPECT_EQ(session.serial("FS0:\\> ", 4s), kNothing) << "one screenshot";
  EXPECT_EQ(session.tick(30s), kNothing);
  EXPECT_FALSE(session.over());
}

// A boot whose end is the stick's prompt: the boot manager's last word
// ends it at once as a failure that names it, and a timeout names the
// prompt that never came (there is no countdown to wait for).
TEST(SessionEndText, TheFirmwaresLastWordFailsTheBootAndATimeoutNamesThePrompt) {
  const SessionRules rules = {.pressKeys = false,
                              .endText = ":\\> ",
                              .failText = "BdsDxe: No bootable option or device was found."};
  ShellSession refused({.timeout = 20s, .rules = rules});
  EXPECT_EQ(refused.serial("BdsDxe: failed to load Boot0001 \"USB\": Access Denied\r\n", 2s),
            kNothing);
  EXPECT_EQ(refused.serial("BdsDxe: No bootable option or device was found.\r\n", 3s),
            (SessionActions{{Kind::Stop}}));
  EXPECT_NE(refused.result().failure.find("No bootable option"), std::string::npos);
  ShellSession silent({.timeout = 20s, .rules = rules});
  EXPECT_EQ(silent.serial("BdsDxe: starting Boot0001\r\n", 2s), kNothing);
  EXPECT_EQ(silent.tick(20s), (SessionActions{{Kind::Stop}}));
  EXPECT_NE(silent.result().failure.find("':\\> ' never appeared"), std::string::npos)
      << silent.result().failure;
}

TEST(SessionScriptError, StopsOnceTheShellsLineIsWhole) {
  const std::string bytes = fixture("script-error.bin");
  ASSERT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
  ShellSession session({});
  EXPECT_EQ(session.serial(bytes.substr(0, bytes.size() - 2), 5s), kKey);
  EXPECT_FALSE(session.over()) << "the line is not complete";
  EXPECT_EQ(session.serial("\r\n", 5100ms), kStop);
  EXPECT_TRUE(session.over());
  EXPECT_EQ(session.result().failure,
            "the shell stopped the script: Script Error Status: Aborted (line number 3)");
  EXPECT_FALSE(session.result().timedOut);
  // Nothing after the stop counts.
  EXPECT_EQ(session.serial(kReport, 6s), kNothing);
  EXPECT_TRUE(session.result().reports.empty());
}

TEST(SessionScriptError, ExpectedOnesLetTheBootGoOn) {
  ShellSession session({.rules = {.scriptErrorEnds = false}});
  EXPECT_EQ(session.serial(fixture("script-error.bin"), 5s), kKey);
  EXPECT_FALSE(session.over());
  EXPECT_EQ(session.serial(kReport, 6s), kNothing);
  EXPECT_EQ(session.result().statuses(), std::vector<std::uint64_t>{0});
  EXPECT_TRUE(session.result().ok());
}

// What a part of a shared boot that keeps the rule finds in its own bytes,
// where the boot went on for another part: the session's very words.
TEST(SessionScriptError, AShareOfTheBytesSaysItAsTheSessionWould) {
  const std::string bytes = fixture("script-error.bin");
  EXPECT_EQ(scriptStopped(bytes),
            "the shell stopped the script: Script Error Status: Aborted (line number 3)");
  EXPECT_EQ(scriptStopped(bytes.substr(0, bytes.size() - 2)), "") << "the line is not complete";
  EXPECT_EQ(scriptStopped(kReport), "");
}

// A stick's own script: nobody types, and the boot is over at the prompt
// the script leaves.
TEST(SessionUnattended, NoKeyAtAllAndOverAtTheEndText) {
  const std::vector<std::string> pieces = cutBefore(fixture("countdown-runs-out.bin"), kPrompt);
  ShellSession session({.rules = {.pressKeys = false, .endText = ":\\> "}});
  std::chrono::milliseconds at = 3s;
  for (const std::string &piece : pieces) {
    EXPECT_EQ(session.serial(piece, at), kNothing);
    at += 1s;
  }
  EXPECT_EQ(session.tick(20s), kNothing);
  EXPECT_TRUE(session.result().countdownSeen);
  EXPECT_EQ(session.serial("labels\r\nVelmora.efi returned 0x0 (0x0 is success)\r\nFS0:", 21s),
            kNothing);
  EXPECT_FALSE(session.over());
  EXPECT_EQ(session.serial("\\> ", 22s), kStop);
  EXPECT_TRUE(session.over());
  EXPECT_TRUE(session.result().endTextSeen);
  EXPECT_TRUE(session.result().ok());
}

TEST(SessionUnattended, ATimeoutNamesTheMissingEndText) {
  ShellSession session({.timeout = 10s, .rules = {.pressKeys = false, .endText = "returned"}});
  EXPECT_EQ(session.serial(terminalFixture("shell-start.bin"), 4s), kNothing);
  EXPECT_EQ(session.tick(10s), kStop);
  EXPECT_EQ(session.result().failure, "timed out after 10 s: 'returned' never appeared");
  EXPECT_FALSE(session.result().endTextSeen);
}

TEST(SessionTimeout, SaysHowFarTheBootGot) {
  const std::string start = terminalFixture("shell-start.bin");
  const std::string bytes = fixture("report-and-pause.bin");
  struct Case {
    std::string serial;
    const char *stage;
    bool stalledBeforeShell; // no boot option started, no countdown
  };
  const Case cases[] = {
      {"", "the firmware printed nothing", true},
      {start.substr(0, start.find("BdsDxe: starting")),
       "neither the boot manager nor the shell appeared", true},
      {start.substr(0, start.find("Press")), "the shell's startup countdown never appeared",
       false},
      {start, "App.efi never ended (its status report did not come, nor any before it)", false},
      {cutAfter(bytes, kReport).first, "the guest did not power off", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.stage);
    ShellSession session({.timeout = 20s, .reported = {"App.efi"}});
    session.serial(c.serial, 1s);
    EXPECT_EQ(session.tick(19999ms), kNothing);
    EXPECT_EQ(session.tick(20s), kStop);
    const SessionResult &result = session.result();
    EXPECT_TRUE(session.over());
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.failure, std::string("timed out after 20 s: ") + c.stage);
    EXPECT_EQ(result.stalledBeforeShell(), c.stalledBeforeShell);
  }
}

// The first sign of life of each kind of boot, cut where it begins: bytes
// up to there leave the firmware still in its own start.
struct FirstSign {
  const char *kind;
  std::string serial;
  std::string_view sign;
  ShellSession::Plan plan;
};

std::vector<FirstSign> firstSigns() {
  return {
      {"plain boot: the boot manager starts the shell", terminalFixture("shell-start.bin"),
       "BdsDxe: starting", {}},
      {"fast boot and Secure Boot enrolment: the boot manager starts the loader",
       fixture("fast-boot.bin"), "BdsDxe: starting", {.loader = true}},
      {"boot stick on U-Boot: its boot script found", fixture("uboot-stick.bin"),
       "Found U-Boot script", {.rules = {.pressKeys = false, .endText = ":\\> "}}},
      {"the saved machine's boot: the boot manager starts the shell", fixture("saving-boot.bin"),
       "BdsDxe: starting", {}},
  };
}

const ShellSession::Plan::ShellDeadline kShellDeadline = {25s, 25s};

TEST(SessionShellDeadline, SilentPastItStopsAsAStallBeforeTheShell) {
  for (FirstSign &c : firstSigns()) {
    SCOPED_TRACE(c.kind);
    const std::size_t sign = c.serial.find(c.sign);
    ASSERT_NE(sign, std::string::npos);
    c.plan.shellDeadline = kShellDeadline;
    ShellSession session(c.plan);
    EXPECT_EQ(session.serial(c.serial.substr(0, sign + c.sign.size() - 1), 2s), kNothing);
    EXPECT_EQ(session.tick(24999ms), kNothing);
    EXPECT_EQ(session.tick(25s), kStop);
    const SessionResult &result = session.result();
    EXPECT_TRUE(session.over());
    EXPECT_TRUE(result.noShell);
    EXPECT_FALSE(result.timedOut);
    EXPECT_TRUE(result.stalledBeforeShell());
    EXPECT_EQ(result.failure, "no shell after 25 s: neither the boot manager nor the shell appeared");
  }
}

TEST(SessionShellDeadline, NeverOnceTheFirstSignCame) {
  for (FirstSign &c : firstSigns()) {
    SCOPED_TRACE(c.kind);
    const std::size_t sign = c.serial.find(c.sign);
    c.plan.shellDeadline = kShellDeadline;
    ShellSession session(c.plan);
    // The sign arrives in two pieces, the last just in time.
    session.serial(c.serial.substr(0, sign + 3), 2s);
    session.serial(c.serial.substr(sign + 3), 24999ms);
    EXPECT_EQ(session.result().shellSeen, std::chrono::duration<double>(24.999));
    EXPECT_EQ(session.tick(25s), kNothing);
    EXPECT_EQ(session.tick(80s), kNothing);
    EXPECT_FALSE(session.over());
    EXPECT_EQ(session.tick(90s), kStop) << "the whole boot's timeout still holds";
    EXPECT_FALSE(session.result().noShell);
    EXPECT_FALSE(session.result().stalledBeforeShell()) << "the hang came after the shell";
  }
}

TEST(SessionShellDeadline, NothingAtAllAndNoneForAShellAlreadyUp) {
  ShellSession silent({.shellDeadline = kShellDeadline});
  EXPECT_EQ(silent.tick(25s), kStop);
  EXPECT_EQ(silent.result().failure, "no shell after 25 s: the firmware printed nothing");
  // A restored machine's shell prints nothing of its own (its echo is its
  // sign, RestoredShell's): only the timeout ends it.
  ShellSession restored({.timeout = 30s});
  EXPECT_EQ(restored.tick(29s), kNothing);
  EXPECT_EQ(restored.tick(30s), kStop);
  EXPECT_TRUE(restored.result().timedOut);
  EXPECT_FALSE(restored.result().noShell);
}

TEST(SessionLoader, TheScriptRunsWithNoCountdownAndAFallThroughIsAFailure) {
  const std::string fast = fixture("fast-boot.bin");
  const std::string noScript =
      "'fs0:\\velmora.nsh' is not recognized as an internal or external command, operable "
      "program, or script file.\r\n";
  struct Case {
    const char *what;
    std::string serial;
    SessionActions actions;
    const char *failure;
    bool loaderBoot = true; // false: a boot whose script starts the loader itself
  };
  const Case cases[] = {
      {"the loader's shell runs the script", fast, kNothing, ""},
      // The boot manager's next option is the plain shell, with its countdown.
      {"the loader did not start the shell", terminalFixture("shell-start.bin"), kStop,
       "the loader did not start the shell: the boot manager went on to the plain shell and its "
       "countdown"},
      {"no script on the drive", fast.substr(0, fast.find("\r\n", fast.find("BdsDxe: starting")) + 2) + noScript,
       kStop, "the shell found no fs0:\\velmora.nsh"},
      {"the loader found no script and started no shell",
       fast.substr(0, fast.find("\r\n", fast.find("BdsDxe: starting")) + 2) + LOADER_NO_SCRIPT_LINE "\r\n",
       kStop, "the shell found no fs0:\\velmora.nsh"},
      // The loader's tests run it from the shell's script, without its own.
      {"a loader the script starts finds no script: the script goes on",
       fast.substr(0, fast.find("\r\n", fast.find("BdsDxe: starting")) + 2) + LOADER_NO_SCRIPT_LINE "\r\n",
       kNothing, "", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ShellSession session({.loader = c.loaderBoot});
    EXPECT_EQ(session.serial(c.serial, 2s), c.actions);
    EXPECT_EQ(session.result().failure, c.failure);
    EXPECT_EQ(session.result().bootOptionSeen, std::chrono::duration<double>(2.0));
  }
}

TEST(SessionEnd, QemusExitSaysWhetherTheGuestPoweredOff) {
  struct Case {
    QemuExit exit;
    std::string errors;
    bool poweredOff;
    const char *failure;
  };
  const Case cases[] = {
      {{true, 0}, "", true, ""},
      {{true, 0}, "qemu: warning: noise\n", true, ""},
      {{true, 1},
       "qemu: could not load firmware\n",
       false,
       "QEMU ended with exit status 1: qemu: could not load firmware\n"},
      {{false, 9}, "", false, "QEMU ended with signal 9"},
  };
  const auto [upToCountdown, rest] = cutAfter(fixture("report-and-pause.bin"), "seconds to skip");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.failure);
    ShellSession session({});
    session.serial(upToCountdown, 4s);
    // What QEMU wrote last, read only after it ended, still counts.
    session.qemuEnded(c.exit, rest, c.errors, 6s);
    const SessionResult &result = session.result();
    EXPECT_TRUE(session.over());
    EXPECT_EQ(result.poweredOff, c.poweredOff);
    EXPECT_EQ(result.failure, c.failure);
    EXPECT_EQ(result.ok(), c.poweredOff);
    EXPECT_EQ(result.statuses(), std::vector<std::uint64_t>{0});
    EXPECT_EQ(result.firstReportSeen, std::chrono::duration<double>(6.0));
    EXPECT_EQ(result.serial, upToCountdown + rest);
  }
}

TEST(SessionEnd, AnInterruptEndsItAndNothingAfterCounts) {
  ShellSession session({.timeout = 5s});
  session.serial("BdsDxe", 1s);
  session.interrupted(2s);
  EXPECT_TRUE(session.over());
  EXPECT_TRUE(session.result().interrupted);
  EXPECT_EQ(session.result().failure, "interrupted");
  EXPECT_EQ(session.tick(10s), kNothing);
  session.qemuEnded({true, 0}, "", "", 11s);
  EXPECT_FALSE(session.result().poweredOff);
  EXPECT_FALSE(session.result().timedOut);
}

// A stall after the shell came up names the line that never ended, on
// every way to the shell, and a timeout keeps its fraction of a second.
TEST(SessionTimeout, NamesTheLineThatStalled) {
  const std::string start = terminalFixture("shell-start.bin");
  const std::string fast = fixture("fast-boot.bin");
  struct Case {
    const char *what;
    ShellSession::Plan plan;
    std::string serial;
    std::string failure;
  };
  const std::vector<std::string> two = {"ver", "App.efi"};
  const Case cases[] = {
      {"the plain boot, in the application", {.timeout = 20s, .reported = {"App.efi"}}, start,
       "timed out after 20 s: App.efi never ended (its status report did not come, nor any "
       "before it)"},
      {"the fast boot, in the application",
       {.timeout = 20s, .loader = true, .reported = {"App.efi"}},
       fast.substr(0, fast.find("VELMORA-EXIT")),
       "timed out after 20 s: App.efi never ended (its status report did not come, nor any "
       "before it)"},
      {"a restored shell, in the second line",
       {.timeout = 20s, .reported = two, .shellUp = true},
       "VELMORA-EXIT 0x0\r\n",
       "timed out after 20 s: App.efi never ended (its status report did not come)"},
      {"a restored shell before anything came",
       {.timeout = 50ms, .reported = two, .shellUp = true},
       "",
       "timed out after 0.05 s: ver never ended (its status report did not come, nor any "
       "before it)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ShellSession session(c.plan);
    session.serial(c.serial, 1ms);
    EXPECT_EQ(session.tick(c.plan.timeout), kStop);
    EXPECT_EQ(session.result().failure, c.failure);
  }
}

TEST(ReportedLines, EachReportWithTheLineBeforeIt) {
  std::vector<std::string> script = {"cls", "App.efi a"};
  for (const std::string &line : statusReportOnOwnLine()) {
    script.push_back(line);
  }
  script.insert(script.end(), {"ver", statusReport(), statusReport()});
  EXPECT_EQ(reportedLines(script),
            (std::vector<std::string>{"App.efi a", "ver", "ver"}));
}

} // namespace
} // namespace velmora::qemu
