// What the person's terminal shows: the serial console without the
// runner's lines, cut anywhere; the shell's coming up; the keys with the
// runner's way out; the summary after a boot.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "LiveConsole.h"

namespace velmora::qemu {

// GoogleTest finds this by the namespace of Piece, so it has to stand outside the unnamed
// namespace below. It makes a failed comparison readable, with control bytes escaped.
void PrintTo(const LiveConsole::Piece &piece, std::ostream *out) {
  *out << (piece.kind == LiveConsole::Piece::Kind::ShellUp ? "shell up" : "console ")
       << ::testing::PrintToString(piece.bytes);
}

namespace {

using Kind = LiveConsole::Piece::Kind;

// What a scripted run hides. The list is the caller's choice: a console given only the reset note
// leaves the status lines in view.
const std::vector<std::string> kRunHidden = {std::string(kStatusMarker), std::string(kResetNote)};

// The end of a run as the serial console sends it.
constexpr std::string_view kRunEnd =
    "\x1b[13;13HODRIX [error]\x1b[0m \r\nVELMORA-EXIT 0x0\r\n \r\nReset with <null string> "
    "(0 bytes)";

// What the pieces show, the shell's coming up marked as "|UP|".
std::string shown(const LiveConsole::Pieces &pieces) {
  std::string text;
  for (const LiveConsole::Piece &piece : pieces) {
    // A ShellUp piece shows as the mark alone; bytes it might carry would not appear in the text.
    text += piece.kind == Kind::ShellUp ? "|UP|" : piece.bytes;
  }
  return text;
}

// Bytes fed to a fresh console in pieces of Size, then its end.
std::string shownInPieces(std::string_view bytes, std::size_t size,
                          const std::vector<std::string> &hidden) {
  // A new console for each call, because it carries state from piece to piece: a line start held
  // back, and whether the shell's coming up was already told.
  LiveConsole console(hidden);
  std::string text;
  // The last piece may be shorter than the size, as substr stops at the end of the bytes.
  for (std::size_t at = 0; at < bytes.size(); at += size) {
    text += shown(console.serial(bytes.substr(at, size)));
  }
  // The end has to be told too: a text that stops in "Res" may still become a reset line, and only
  // finish() lets it out.
  return text + shown(console.finish());
}

TEST(LiveConsole, HidesTheRunnersLinesHoweverTheBytesAreCut) {
  struct Case {
    const char *what;
    std::string_view serial;
    std::vector<std::string> hidden;
    std::string_view expected;
  };
  // A hidden status line goes with its line end, so after the error line only " \r\n" is left of
  // the run's end. The reset line is hidden even without a line end, when the output stops in it.
  // "VELMORA-EX" is held until the "\r" shows that it isn't the marker, then comes out unchanged.
  // A second countdown end in the same console passes as plain text, with no second mark.
  const Case cases[] = {
      {"a run's end", kRunEnd, kRunHidden, "\x1b[13;13HODRIX [error]\x1b[0m \r\n \r\n"},
      {"the shell keeps its reports",
       "VELMORA-EXIT 0x0\r\nReset with x",
       {std::string(kResetNote)},
       "VELMORA-EXIT 0x0\r\n"},
      {"only at a line's start", "echo VELMORA-EXIT 0x0\r\nA Reset with\r\n", kRunHidden,
       "echo VELMORA-EXIT 0x0\r\nA Reset with\r\n"},
      {"a line that only starts alike", "VELMORA-EX\r\nRes", kRunHidden, "VELMORA-EX\r\nRes"},
      {"the first line", "Reset with <null string>\r\nnext", kRunHidden, "next"},
      {"a countdown's end", "any other key to continue.\r\n\x1b[2J", kRunHidden,
       "any other key to continue.\r\n|UP|\x1b[2J"},
      {"one countdown end only", "any other key to continue.\r\nany other key to continue.\r\n",
       kRunHidden, "any other key to continue.\r\n|UP|any other key to continue.\r\n"},
  };
  for (const Case &test : cases) {
    // Pieces of 1 cut inside every marker at every place, pieces of 3 put several bytes around a
    // cut, and 1000 is more than any case has, so the text arrives whole.
    for (std::size_t size : {std::size_t{1}, std::size_t{3}, std::size_t{1000}}) {
      SCOPED_TRACE(std::string(test.what) + ", pieces of " + std::to_string(size));
      EXPECT_EQ(shownInPieces(test.serial, size, test.hidden), test.expected);
    }
  }
}

TEST(LiveConsole, ACapturedRunLosesOnlyTheReportAndTheResetLine) {
  std::ifstream in(std::filesystem::path(VELMORA_QEMU_FIXTURES) / "report-and-pause.bin",
                   std::ios::binary);
  const std::string serial{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // A file that can't be opened reads as empty. Stopping here gives a clear failure, where the
  // erase below would throw.
  ASSERT_FALSE(serial.empty());
  // The expected text is made from the captured bytes themselves, so everything but the two cuts
  // and the one mark has to come through byte for byte.
  std::string expected = serial;
  for (std::string_view line : {"VELMORA-EXIT 0x0\r\n", "Reset with <null string> (0 bytes)"}) {
    // Removes the first match only. The report goes with its line end, while what follows the
    // reset text stays.
    expected.erase(expected.find(line), line.size());
  }
  const std::string countdownEnd(kCountdownEnd);
  expected.insert(expected.find(countdownEnd) + countdownEnd.size(), "|UP|");
  // The sizes don't line up with the lines, so the cuts fall at different places in each round.
  for (std::size_t size : {std::size_t{1}, std::size_t{7}, std::size_t{512}}) {
    EXPECT_EQ(shownInPieces(serial, size, kRunHidden), expected) << "pieces of " << size;
  }
}

// finish() is never called here, so each expectation is what a person sees at that moment. "Re" at
// a line's start may become the reset line and is held; "ad" rules that out, and "Read" comes out
// in one go. The "r" after the prompt isn't at a line's start, so it isn't held.
TEST(LiveConsole, HoldsBackOnlyALineStartThatMayBeHidden) {
  LiveConsole console(kRunHidden);
  EXPECT_EQ(shown(console.serial("FS0:\\> ")), "FS0:\\> ");
  EXPECT_EQ(shown(console.serial("r")), "r") << "a typed key is shown at once";
  EXPECT_EQ(shown(console.serial("\r\nRe")), "\r\n");
  EXPECT_EQ(shown(console.serial("ad")), "Read");
}

// Ctrl-A is the byte 01 and opens a two-key sequence, which may be split between two reads. Ctrl-A
// and x, in either case, quits; Ctrl-A twice sends one 01; before another key such as c, the 01 is
// sent along with it.
TEST(QuitKeys, CtrlAXEndsCtrlACtrlASendsOneBackspaceIsTheFirmwares) {
  struct Case {
    std::vector<std::string_view> pieces;
    std::optional<std::string> sent; // all pieces' bytes, or none: quit
  };
  // The split literals are needed: "\x01a" in one piece would be read as a single hex escape. The
  // last two cases show that only the byte 7F is changed to 08, and that escape sequences such as
  // the Delete key's pass whole.
  const Case cases[] = {
      {{"ver\r"}, "ver\r"},
      {{"\x01x"}, std::nullopt},
      {{"ab\x01", "X"}, std::nullopt},
      {{"\x01\x01", "a"},
       "\x01"
       "a"},
      {{"\x01", "c\x03"},
       "\x01"
       "c\x03"},
      // Backspace as a terminal sends it, and as the firmware reads it.
      {{"ab\x7f\x7f"}, "ab\x08\x08"},
      {{"\x1b[A\x7f"}, "\x1b[A\x08"},
      {{"\x1b[3~"}, "\x1b[3~"},
  };
  for (const Case &test : cases) {
    // One object for all pieces of a case, since a Ctrl-A at the end of one piece has to be
    // remembered for the next.
    QuitKeys keys;
    std::optional<std::string> sent = "";
    for (std::string_view piece : test.pieces) {
      const std::optional<std::string> now = keys.typed(piece);
      if (!now) {
        // After a quit the whole case counts as "none", so what came before it, such as the "ab"
        // in front of the Ctrl-A, isn't compared.
        sent.reset();
        break;
      }
      *sent += *now;
    }
    EXPECT_EQ(sent, test.sent) << ::testing::PrintToString(test.pieces);
  }
}

TEST(Summary, EachCommandWithItsStatusThenTheStagesTimes) {
  using Seconds = std::chrono::duration<double>;
  SessionResult done;
  done.reports = {{0, 0}, {10, 0x80000003}};
  done.poweredOff = true;
  // The times count from the start of the boot, and each stage is the gap between two of them.
  // With 5.0 s in all: firmware 3.4, countdown 4.3 - 3.4 = 0.9, program 4.5 - 4.3 = 0.2, power off
  // 5.0 - 4.5 = 0.5.
  done.countdownSeen = Seconds(3.4);
  done.countdownEnded = Seconds(4.3);
  done.firstReportSeen = Seconds(4.5);
  SessionResult stalled;
  stalled.timedOut = true;
  stalled.failure = "timed out";
  // Without a first report, nothing tells the program's time from the power off's, so the stages
  // stop after the countdown.
  SessionResult noReport = done;
  noReport.reports.clear();
  noReport.firstReportSeen.reset();
  // The fast boot: the boot manager starts the loader, no countdown.
  SessionResult fast = done;
  fast.countdownSeen.reset();
  fast.countdownEnded.reset();
  // Takes the countdown's place as the end of the firmware stage: 2.1 s, then 4.5 - 2.1 = 2.4 s
  // for the program.
  fast.bootOptionSeen = Seconds(2.1);
  // The warm run: the boot manager's lines are long gone.
  SessionResult warm = fast;
  warm.bootOptionSeen.reset();
  // With neither countdown nor boot option seen, the mapped drive ends the first stage, which is
  // then called the restore: 0.6 s, then 0.8 - 0.6 = 0.2 s and 5.0 - 0.8 = 4.2 s.
  warm.driveMapped = Seconds(0.6);
  warm.firstReportSeen = Seconds(0.8);

  struct Case {
    const char *what;
    const SessionResult &result;
    // May be fewer than the reports: a report with no command left for it still gets its status
    // line, as in the fast boot. A status of 0 is named by what ran, SHELL_SUCCESS for ver and
    // EFI_SUCCESS for Velmora.efi.
    std::vector<std::string> commands;
    std::optional<std::filesystem::path> screenshot;
    // Names the stage up to the first report; when empty, the stage is called "the script".
    std::string program;
    std::vector<std::string> expected;
    // Splits the time after the first report. At 4.7 the power off took 4.7 - 4.5 = 0.2 s, and the
    // 0.3 s up to 5.0 went to saving the machine. Without it, all of that time is the power off's.
    std::optional<std::chrono::duration<double>> bootEnded = {};
  };
  const Case cases[] = {
      {"a run with arguments and a screenshot",
       done,
       {"Velmora.efi \"two words\" ^%H", "ver"},
       "screen.png",
       "Velmora.efi",
       {"the shell ran: Velmora.efi \"two words\" ^%H", "status 0x0 (EFI_SUCCESS)",
        "the shell ran: ver", "status 0x80000003 (EFI_UNSUPPORTED)", "screen saved to screen.png",
        "powered off after 5.0 s: firmware 3.4 s, the shell's countdown 0.9 s, Velmora.efi 0.2 s, "
        "power off 0.5 s"}},
      {"commands only",
       done,
       {"ver", "map"},
       std::nullopt,
       "",
       {"the shell ran: ver", "status 0x0 (SHELL_SUCCESS)", "the shell ran: map",
        "status 0x80000003 (EFI_UNSUPPORTED)",
        "powered off after 5.0 s: firmware 3.4 s, the shell's countdown 0.9 s, the script 0.2 s, "
        "power off 0.5 s"}},
      {"a stall before the shell: no screenshot, no stages",
       stalled,
       {"Velmora.efi"},
       "screen.png",
       "Velmora.efi",
       {"stopped after 5.0 s"}},
      {"a shell without reports",
       noReport,
       {},
       std::nullopt,
       "",
       {"powered off after 5.0 s: firmware 3.4 s, the shell's countdown 0.9 s"}},
      {"a fast boot",
       fast,
       {"Velmora.efi"},
       std::nullopt,
       "Velmora.efi",
       {"the shell ran: Velmora.efi", "status 0x0 (EFI_SUCCESS)", "status 0x80000003 (EFI_UNSUPPORTED)",
        "powered off after 5.0 s: firmware 2.1 s, Velmora.efi 2.4 s, power off 0.5 s"}},
      {"a warm run",
       warm,
       {"Velmora.efi"},
       std::nullopt,
       "Velmora.efi",
       {"the shell ran: Velmora.efi", "status 0x0 (EFI_SUCCESS)", "status 0x80000003 (EFI_UNSUPPORTED)",
        "powered off after 5.0 s: the saved machine restored 0.6 s, Velmora.efi 0.2 s, power off 4.2 s"}},
      {"a first warm run: its fast boot, then the wait for the save beside it",
       fast,
       {"Velmora.efi"},
       std::nullopt,
       "Velmora.efi",
       {"the shell ran: Velmora.efi", "status 0x0 (EFI_SUCCESS)", "status 0x80000003 (EFI_UNSUPPORTED)",
        "powered off after 5.0 s: firmware 2.1 s, Velmora.efi 2.4 s, power off 0.2 s, saving the "
        "machine for warm runs 0.3 s"},
       Seconds(4.7)},
  };
  for (const Case &test : cases) {
    SCOPED_TRACE(test.what);
    EXPECT_EQ(summaryLines({.result = test.result,
                            .elapsed = Seconds(5.0),
                            .commands = test.commands,
                            .screenshot = test.screenshot,
                            .program = test.program,
                            .bootEnded = test.bootEnded}),
              test.expected);
  }
}

// The run's exit status says what the boot came to, and a power off alone
// is no report.
TEST(RunVerdict, ZeroOnlyWhenEveryExpectedReportCame) {
  // Builds a result from its statuses alone. The defaults describe a run that powered off without
  // a failure, so a case names only what differs.
  const auto withReports = [](std::vector<std::uint64_t> statuses, bool poweredOff = true,
                              std::string failure = "") {
    SessionResult result;
    for (std::uint64_t status : statuses) {
      result.reports.push_back({0, status});
    }
    result.poweredOff = poweredOff;
    result.failure = std::move(failure);
    return result;
  };
  struct Case {
    const char *what;
    SessionResult result;
    std::vector<std::string> expected;
    bool left;
    RunVerdict verdict;
  };
  // The order of the checks shows where two apply. A timeout with its report missing is RunFailed,
  // not ReportMissing, and a person's leaving outweighs the "interrupted" failure. Reports are
  // matched by position: with one report for two commands, the second is named. One report too
  // many fails the run even when each is 0, since it's unclear which is the script's.
  const Case cases[] = {
      {"every report, each 0", withReports({0, 0}), {"ver", "map"}, false, {}},
      {"the application powered the machine off (reset -s)",
       withReports({}),
       {"Velmora.efi"},
       false,
       {RunExit::ReportMissing,
        "no status came for: Velmora.efi (the machine powered off before its report)"}},
      {"the second command's report never came (echo a >v b)",
       withReports({0}),
       {"ver", "echo a >v b"},
       false,
       {RunExit::ReportMissing,
        "no status came for: echo a >v b (the machine powered off before its report)"}},
      {"a report the script did not make",
       withReports({0, 0}),
       {"Velmora.efi"},
       false,
       {RunExit::ReportMissing, "2 status reports came where the script made 1: one is not the "
                                "script's own"}},
      {"a report that is not 0",
       withReports({0x80000003}),
       {"Velmora.efi"},
       false,
       {RunExit::ApplicationFailed, "Velmora.efi ended with status 0x80000003 (EFI_UNSUPPORTED)"}},
      {"a timeout", withReports({}, false, "timed out after 2 s: x"), {"Velmora.efi"}, false,
       {RunExit::RunFailed, "timed out after 2 s: x"}},
      {"a boot manager's image only: nothing expected", withReports({}), {}, false, {}},
      {"no status kept for a shell command (echo -on first)",
       [&] {
         SessionResult result = withReports({0, 0});
         // The status itself stays 0, so only the lost value is tested. For a shell command that
         // is let pass; for an application, below, the same loss fails the run.
         result.reports[0].kept = false;
         return result;
       }(),
       {"echo -on", "Velmora.efi"},
       false,
       {}},
      {"no status kept for an application",
       [&] {
         SessionResult result = withReports({0});
         result.reports[0].kept = false;
         return result;
       }(),
       {"Velmora.efi"},
       false,
       {RunExit::ApplicationFailed,
        "Velmora.efi left no status: the shell's %lasterror% was empty"}},
      {"a person left the shell", withReports({}, false, "interrupted"), {}, true, {}},
  };
  for (const Case &test : cases) {
    SCOPED_TRACE(test.what);
    EXPECT_EQ(runVerdict(test.result, test.expected, test.left), test.verdict);
  }
}

// What QEMU's exit 0 means: a power off once the firmware spoke, a failure
// before.
TEST(ShellSessionEnd, AnExitBeforeAnyOutputIsNoPowerOff) {
  struct Case {
    std::string serial;
    bool poweredOff;
  };
  // Both cases end with the same exit 0 and differ only in what the serial console sent.
  const Case cases[] = {{"", false}, {"BdsDxe: starting Boot0001\r\n", true}};
  for (const Case &test : cases) {
    SCOPED_TRACE(test.serial);
    ShellSession session({});
    // Called for the empty case as well: a call without bytes doesn't count as the firmware having
    // spoken.
    session.serial(test.serial, {});
    session.qemuEnded({true, 0}, "", "", {});
    EXPECT_EQ(session.result().poweredOff, test.poweredOff);
    // No power off is also a failure here, so the caller can't take a QEMU that ended at once for
    // a finished boot.
    EXPECT_EQ(session.result().ok(), test.poweredOff) << session.result().failure;
  }
}

} // namespace
} // namespace velmora::qemu
