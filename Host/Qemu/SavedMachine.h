// The two shell sessions of a saved machine, apart from QEMU like
// ShellSession (which each wraps for the status reports, the screenshot and
// the timeout):
//
// SavingShell: a machine booted with no drive, whose boot manager goes
// straight to the shell; the countdown's key, then the prompt, and the
// machine is saved there.
//
// RestoredShell: that machine restored, its new drive plugged in. The shell
// printed nothing since it was saved, so the echo of what is typed is the
// sign it answers: `map -r` until the new drive is mapped (the firmware
// notices the device on its own timer, so the first may find nothing), then
// the drive's script. A shell that does not answer so in time is reported
// as such (unanswered()), for a fast boot instead.
#pragma once

#include <chrono>

#include "Session.h"

namespace velmora::qemu {

class SavingShell {
public:
  explicit SavingShell(ShellSession::Plan plan) : shell_(plan) {}

  SessionActions serial(std::string_view bytes, SessionTime at);
  SessionActions tick(SessionTime at) { return shell_.tick(at); }
  // The state is on disk.
  SessionActions saved(SessionTime at);
  void qemuEnded(QemuExit exit, std::string_view lastSerial, std::string_view errors,
                 SessionTime at) {
    shell_.qemuEnded(exit, lastSerial, errors, at);
  }
  void interrupted(SessionTime at) { shell_.interrupted(at); }

  bool over() const { return saved_ || shell_.over(); }
  bool wasSaved() const { return saved_; }
  SessionResult takeResult() { return shell_.takeResult(); }

private:
  ShellSession shell_;
  bool saveAsked_ = false;
  bool saved_ = false;
};

class RestoredShell {
public:
  static constexpr std::string_view kMapCommand = "map -r\r";
  // The script on the plugged-in drive, and what is typed to run it: each
  // character typed costs the firmware about 10 ms, so the name is short.
  static constexpr std::string_view kScriptName = "w.nsh";
  static constexpr std::string_view kScriptPath = "fs0:\\w.nsh";
  // How long the typed command may go without its echo, and the drive
  // without a mapping.
  static constexpr std::chrono::milliseconds kEchoTime{1500};
  static constexpr std::chrono::milliseconds kMapTime{4000};
  // After "Not Found", before the next `map -r`.
  static constexpr std::chrono::milliseconds kMapRetry{150};

  // Script: what is typed to run the new drive's script.
  RestoredShell(ShellSession::Plan plan, std::string_view script)
      : shell_(plan), script_(std::string(script) + "\r") {}

  SessionActions serial(std::string_view bytes, SessionTime at);
  SessionActions tick(SessionTime at);
  SessionActions screenshotTaken(SessionTime at) { return shell_.screenshotTaken(at); }
  void qemuEnded(QemuExit exit, std::string_view lastSerial, std::string_view errors,
                 SessionTime at);
  void interrupted(SessionTime at) { shell_.interrupted(at); }

  bool over() const { return !unanswered_.empty() || shell_.over(); }
  // Why the restored shell is not to be trusted; empty while it answers.
  const std::string &unanswered() const { return unanswered_; }
  SessionResult takeResult();

private:
  enum class Stage { Untyped, Mapping, Running };

  SessionAction typeMap();
  SessionActions giveUp(std::string why);

  ShellSession shell_;
  std::string script_;
  Stage stage_ = Stage::Untyped;
  SessionTime firstTyped_{};
  std::size_t mapFrom_ = 0; // the serial bytes since the last `map -r`
  std::optional<SessionTime> echoedAt_;
  std::optional<SessionTime> retryAt_;
  std::optional<SessionTime> mappedAt_;
  std::string unanswered_;
};

} // namespace velmora::qemu
