// The saved machine's two sessions on captured serial bytes: the saving
// boot's key and save at the prompt, and the restored shell's answer check,
// its `map -r` retry and the hand-over to the drive's script.
//
// Fixtures/ (OVMF IA32):
//   saving-boot.bin: the saved machine's line booted by hand (no drive, an
//     XHCI controller): the shell's banner, "No mapping found", the
//     countdown ended by a key, the prompt.
//   restored-run.bin: `velmora-qemu run` on a saved machine
//     (--serial-log): the echo of `map -r` (each character with cursor
//     moves around it), the new drive's mapping, the echo of the script's
//     name, the labels, the report, the power off.
//   restored-map-not-found.bin: `map -r` typed into a restored machine
//     whose drive the firmware had not yet noticed.
#include <gtest/gtest.h>

#include "SavedMachine.h"
#include "SessionFixtures.h"

namespace velmora::qemu {
namespace {

using namespace fixtures;

const SessionActions kKey = {{Kind::SendKey, ShellSession::kKey}};
const SessionActions kSave = {{Kind::SaveMachine}};
const SessionActions kMap = {{Kind::SendKey, RestoredShell::kMapCommand}};
constexpr std::string_view kScript = "fs0:\\velmora.nsh";

TEST(SavingShell, TheCountdownsKeyThenTheSaveAtThePromptThenTheEnd) {
  const auto [upToCountdown, rest] = cutAfter(fixture("saving-boot.bin"), "seconds to skip");
  const auto [beforePrompt, prompt] = cutAfter(rest, "or any other key to continue.\r\n");
  SavingShell session({.timeout = 30s});
  EXPECT_EQ(session.serial(upToCountdown, 3s), kKey);
  EXPECT_EQ(session.serial(beforePrompt, 4s), kNothing);
  EXPECT_EQ(session.serial(prompt, 4100ms), kSave);
  EXPECT_FALSE(session.over());
  EXPECT_EQ(session.saved(4400ms), kStop);
  EXPECT_TRUE(session.over());
  EXPECT_TRUE(session.wasSaved());
}

TEST(SavingShell, NoSaveWithoutThePromptAndATimeoutIsAFailure) {
  const std::string bytes = fixture("saving-boot.bin");
  SavingShell session({.timeout = 30s});
  EXPECT_EQ(session.serial(bytes.substr(0, bytes.find("Shell> ")), 3s), kKey);
  EXPECT_EQ(session.tick(30s), kStop);
  EXPECT_TRUE(session.over());
  EXPECT_FALSE(session.wasSaved());
  EXPECT_FALSE(session.takeResult().ok());
}

// The restored run's bytes: the answer to `map -r`, and what the script
// printed after its name was typed.
std::pair<std::string, std::string> restoredRun() {
  return cutAfter(fixture("restored-run.bin"), "Shell> ");
}

TEST(RestoredShell, MapsTheDriveThenTypesTheScriptAndReadsItsReport) {
  const auto [mapped, script] = restoredRun();
  RestoredShell session({.timeout = 30s}, kScript);
  EXPECT_EQ(session.tick(200ms), kMap) << "typed at once";
  EXPECT_EQ(session.tick(300ms), kNothing);
  const SessionActions typeScript = {{Kind::SendKey, "fs0:\\velmora.nsh\r"}};
  EXPECT_EQ(session.serial(mapped, 500ms), typeScript);
  EXPECT_EQ(session.serial(script, 700ms), kNothing);
  EXPECT_EQ(session.tick(5s), kNothing) << "no give-up once the script runs";
  session.qemuEnded({true, 0}, "", "", 800ms);
  EXPECT_TRUE(session.unanswered().empty());
  const SessionResult result = session.takeResult();
  EXPECT_TRUE(result.ok()) << result.failure;
  EXPECT_TRUE(result.poweredOff);
  EXPECT_EQ(result.statuses(), std::vector<std::uint64_t>{0});
  EXPECT_EQ(result.driveMapped, std::chrono::duration<double>(0.5));
  EXPECT_EQ(result.shellSeen, std::chrono::duration<double>(0.5)) << "its echo came with the map";
}

// The shell's words that the typed script is not on the drive end the run
// at once, named by the path typed: the runner's fault, not the saved
// machine's.
TEST(RestoredShell, ATypedScriptTheShellCantFindEndsTheRun) {
  const auto [mapped, script] = restoredRun();
  const std::string typed(RestoredShell::kScriptPath);
  RestoredShell session({.timeout = 30s, .scriptPath = typed}, typed);
  session.tick(0ms);
  EXPECT_EQ(session.serial(mapped, 300ms), (SessionActions{{Kind::SendKey, typed + "\r"}}));
  EXPECT_EQ(session.serial("'" + typed +
                               "' is not recognized as an internal or external command, "
                               "operable program, or script file.\r\n",
                           400ms),
            kStop);
  EXPECT_TRUE(session.unanswered().empty());
  EXPECT_EQ(session.takeResult().failure, "the shell found no " + typed);
}

TEST(RestoredShell, ATimeoutOnceItEchoedIsNoStallBeforeTheShell) {
  const auto [mapped, script] = restoredRun();
  RestoredShell session({.timeout = 30s}, kScript);
  session.tick(0ms);
  session.serial(mapped, 300ms);
  EXPECT_EQ(session.tick(30s), kStop);
  const SessionResult result = session.takeResult();
  EXPECT_TRUE(result.timedOut);
  EXPECT_FALSE(result.stalledBeforeShell());
}

TEST(RestoredShell, NotFoundTypesMapAgainAfterAWhile) {
  const std::string notFound = fixture("restored-map-not-found.bin");
  const auto [mapped, script] = restoredRun();
  RestoredShell session({.timeout = 30s}, kScript);
  EXPECT_EQ(session.tick(200ms), kMap);
  EXPECT_EQ(session.serial(notFound, 300ms), kNothing);
  EXPECT_EQ(session.tick(300ms + RestoredShell::kMapRetry - 1ms), kNothing);
  EXPECT_EQ(session.tick(300ms + RestoredShell::kMapRetry), kMap);
  // The first answer's "Not Found" is not read again for the second.
  EXPECT_EQ(session.tick(800ms), kNothing);
  EXPECT_EQ(session.serial(mapped, 900ms), (SessionActions{{Kind::SendKey, "fs0:\\velmora.nsh\r"}}));
  EXPECT_TRUE(session.unanswered().empty());
}

TEST(RestoredShell, AShellThatDoesNotAnswerAsExpectedIsGivenUp) {
  const std::string notFound = fixture("restored-map-not-found.bin");
  const std::string echoOnly = notFound.substr(0, notFound.find("\r\n"));
  struct Case {
    const char *what;
    std::string serial; // all that came back after `map -r`
    std::chrono::milliseconds givenUpAt;
    const char *why;
  };
  const Case cases[] = {
      {"nothing at all", "", RestoredShell::kEchoTime, "did not echo"},
      {"something, not the echo", "\x1b[2J garbage", RestoredShell::kEchoTime, "did not echo"},
      {"the echo, no answer", echoOnly, RestoredShell::kMapTime, "found no drive"},
      {"never a mapping", notFound, RestoredShell::kMapTime, "found no drive"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    RestoredShell session({.timeout = 30s}, kScript);
    ASSERT_EQ(session.tick(0ms), kMap);
    session.serial(c.serial, 100ms);
    for (auto at = 100ms; at < c.givenUpAt; at += 100ms) {
      for (const SessionAction &action : session.tick(at)) {
        EXPECT_NE(action.kind, Kind::Stop) << "at " << at.count() << " ms";
      }
    }
    EXPECT_TRUE(session.unanswered().empty());
    EXPECT_EQ(session.tick(c.givenUpAt), kStop);
    EXPECT_TRUE(session.over());
    EXPECT_NE(session.unanswered().find(c.why), std::string::npos) << session.unanswered();
    EXPECT_EQ(session.takeResult().failure.find("the restored shell"), 0u);
  }
}

TEST(RestoredShell, AStateQemuCantLoadIsUnansweredAndAFailureLaterIsNot) {
  const auto [mapped, script] = restoredRun();
  {
    RestoredShell session({.timeout = 30s}, kScript);
    session.tick(0ms);
    session.qemuEnded({true, 1}, "", "qemu: load of migration failed", 200ms);
    EXPECT_NE(session.unanswered().find("load of migration failed"), std::string::npos);
  }
  {
    // Once the script runs, a QEMU that ends badly is the run's own failure.
    RestoredShell session({.timeout = 30s}, kScript);
    session.tick(0ms);
    session.serial(mapped, 300ms);
    session.qemuEnded({false, 9}, "", "", 500ms);
    EXPECT_TRUE(session.unanswered().empty());
    EXPECT_EQ(session.takeResult().failure, "QEMU ended with signal 9");
  }
}

} // namespace
} // namespace velmora::qemu
