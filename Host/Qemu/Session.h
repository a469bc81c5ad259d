// The shell session of one boot, apart from QEMU: fed the serial console's
// bytes as they arrive and the time, it answers what to do next (send a
// key, take a screenshot, stop) and keeps what the boot came to. runGuest()
// is the I/O around it; the tests feed it captured bytes.
//
// What it knows of the firmware's shell: the startup countdown, one line
// rewritten each second until a key is pressed or the time is up, then
// finished with CR LF, looked at for a key once a second; the pause the
// script waits in for a screenshot, which echoes the key that ends it; and
// the line the shell prints when it gives up on a script line, after which
// the script sits at an interactive prompt. And the first signs that the
// firmware got through its own start: the boot manager starting an option
// (OVMF's, for the plain shell, the loader or a stick), U-Boot's boot
// script found, the shell's countdown.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ShellScript.h"

namespace velmora::qemu {

// The end of the shell's startup countdown line: the key was taken and the
// shell goes on to the script.
inline constexpr std::string_view kCountdownEnd = "any other key to continue.\r\n";

// Since the session's start.
using SessionTime = std::chrono::steady_clock::duration;

struct SessionResult {
  std::string serial;                // every byte the serial console sent
  std::vector<StatusReport> reports; // the script's status reports
  bool poweredOff = false;           // the guest switched the machine off
  bool timedOut = false;
  bool interrupted = false;
  bool endTextSeen = false; // the plan's end text appeared
  std::string failure;      // why the boot did not go as planned
  // Since the start: the shell's startup countdown appeared, it ended (the
  // script starts), the script's first status report appeared.
  std::optional<std::chrono::duration<double>> countdownSeen;
  std::optional<std::chrono::duration<double>> countdownEnded;
  std::optional<std::chrono::duration<double>> firstReportSeen;
  // The boot manager named the first boot option it started (on a fast
  // boot, the loader); a restored shell had its new drive mapped.
  std::optional<std::chrono::duration<double>> bootOptionSeen;
  std::optional<std::chrono::duration<double>> driveMapped;
  // The first sign that the shell or the boot manager is alive (for a
  // restored machine, its shell's echo).
  std::optional<std::chrono::duration<double>> shellSeen;
  // No such sign by the plan's shell deadline.
  bool noShell = false;

  bool ok() const { return failure.empty(); }
  std::vector<std::uint64_t> statuses() const;
  // The serial bytes before the Nth status report (all of them when there
  // is no such report).
  std::string_view serialBeforeReport(std::size_t index) const;
  // Stopped before the shell or the boot manager showed a sign of life: the
  // firmware stalled in its own start, before any of the project's code.
  bool stalledBeforeShell() const { return noShell || (timedOut && !shellSeen); }
};

struct SessionAction {
  enum class Kind {
    SendKey,        // write Keys to the serial console
    TakeScreenshot, // then call screenshotTaken()
    Stop,           // the boot is over: end QEMU
    SaveMachine,    // save the machine's state, then call saved()
  };
  Kind kind;
  std::string_view keys = {};

  bool operator==(const SessionAction &) const = default;
};

using SessionActions = std::vector<SessionAction>;

// How QEMU ended.
struct QemuExit {
  bool exited = true; // false: killed by Signal
  int status = 0;     // the exit status, or the signal
};

// A time as the runner's lines give it: "90 s", "0.05 s".
std::string secondsText(std::chrono::milliseconds time);

// A run's timeout, from its start to the power off, unless one is given.
inline constexpr std::chrono::seconds kDefaultTimeout{90};

// Why a boot whose shell gave up on a script line stops there ("the shell
// stopped the script: Script Error Status: ..."), once that line has come
// whole to Serial; empty before. The session's rule (scriptErrorEnds), and
// what a part of a shared boot that keeps the rule checks of its own bytes.
std::string scriptStopped(std::string_view serial);

// What the caller of a run decides of its shell session: given in
// GuestOptions, carried by the boot's plan (BootPlan), read by ShellSession.
struct SessionRules {
  // False: nobody types, and the shell's countdown runs out by itself.
  bool pressKeys = true;
  // When the script is not the runner's and never powers off: the boot
  // is over once this text has come (the prompt the script ends at).
  std::string endText = {};
  // False: a script line the shell gives up on is expected (it ends only
  // the nested script it stands in), and the boot goes on.
  bool scriptErrorEnds = true;
  // When the script is not the runner's (it has no status report to pause
  // after): the screenshot is taken once this text has come, and nothing
  // waits for it.
  std::string screenshotText = {};
  // The boot is over, and failed, once this text has come (a line the
  // firmware prints when nothing more will happen unless a person acts).
  std::string failText = {};
};

class ShellSession {
public:
  struct Plan {
    // Whole boot, start to power off.
    std::chrono::milliseconds timeout{kDefaultTimeout};
    // When the shell or the boot manager must have shown a sign of life,
    // and how long that was after the boot's own start (for the message);
    // none for a shell that is already up.
    struct ShellDeadline {
      SessionTime at;
      std::chrono::seconds after;
    };
    std::optional<ShellDeadline> shellDeadline = {};
    // A screenshot once the first status report is out; the script waits
    // in a pause meanwhile (startupScript()'s PauseAfterFirstReport).
    bool screenshot = false;
    // The loader starts the shell straight into the script: a countdown
    // means it did not, and the boot manager went on to the plain shell.
    bool loader = false;
    // Where the shell is told its script is (by the loader, or typed into
    // a restored shell; empty: the loader's): the shell's words that it is
    // not there end the boot.
    std::string_view scriptPath = {};
    SessionRules rules = {};
    // The script lines whose status it reports, in order (reportedLines()),
    // so that a timeout names the one that never ended.
    std::vector<std::string> reported = {};
    // The shell is up before the session starts (a restored machine's):
    // no sign of the firmware's start is waited for.
    bool shellUp = false;
  };

  // Any key but ESC ends the countdown (ESC skips startup.nsh) and the
  // pause.
  static constexpr std::string_view kKey = " ";
  // The countdown's key is sent again only once the countdown has shown
  // another second after it, so no key is left over for the script; the
  // pause's key when nothing at all came back for a while.
  static constexpr std::chrono::seconds kCountdownKeyRetry{1};
  static constexpr std::chrono::seconds kPauseKeyRetry{2};

  explicit ShellSession(Plan plan) : plan_(plan) {}

  // Serial bytes that arrived At.
  SessionActions serial(std::string_view bytes, SessionTime at);
  // The time is At and nothing else happened: a timeout, or a key to send
  // again.
  SessionActions tick(SessionTime at);
  // The screenshot asked for is on disk.
  SessionActions screenshotTaken(SessionTime at);
  // QEMU ended; LastSerial is what it wrote before that and was not yet
  // fed, Errors all it wrote to its stderr.
  void qemuEnded(QemuExit exit, std::string_view lastSerial, std::string_view errors,
                 SessionTime at);
  void interrupted(SessionTime at);

  bool over() const { return over_; }
  const SessionResult &result() const { return result_; }
  SessionResult takeResult() { return std::move(result_); }

private:
  // A key sent and not yet seen taken.
  struct SentKey {
    bool pending = false;
    SessionTime at{};
    std::size_t serialSize = 0; // how much output there was when it was sent
  };

  SessionAction sendKey(SentKey &key, SessionTime at);
  // Ends the session as failed.
  SessionActions stop(std::string failure, SessionTime at);
  void finish(SessionTime at);
  std::string describeStage() const;

  Plan plan_;
  SessionResult result_;
  bool over_ = false;
  bool countdownOver_ = false;
  bool screenshotAsked_ = false;
  SentKey countdownKey_;
  SentKey pauseKey_;
};

} // namespace velmora::qemu
