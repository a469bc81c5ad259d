#include "Session.h"

#include <LoaderScript.h>

#include <cstdio>
#include <utility>

namespace velmora::qemu {

namespace {

using Seconds = std::chrono::duration<double>;

constexpr std::string_view kCountdownPrompt = "seconds to skip";
constexpr std::string_view kScriptError = "Script Error Status";
constexpr std::string_view kBootOption = "BdsDxe: starting ";
// The loader's words when it finds no script on its drive and starts no
// shell at all.
constexpr std::string_view kLoaderFoundNoScript = LOADER_NO_SCRIPT_LINE;
constexpr std::string_view kUBootScript = "Found U-Boot script ";

} // namespace

std::string scriptStopped(std::string_view serial) {
  const std::size_t error = serial.find(kScriptError);
  const std::size_t end = error == std::string_view::npos ? error : serial.find("\r\n", error);
  if (end == std::string_view::npos) {
    return {};
  }
  return "the shell stopped the script: " + std::string(serial.substr(error, end - error));
}

std::vector<std::uint64_t> SessionResult::statuses() const {
  std::vector<std::uint64_t> values;
  for (const StatusReport &report : reports) {
    values.push_back(report.status);
  }
  return values;
}

std::string_view SessionResult::serialBeforeReport(std::size_t index) const {
  const std::string_view all(serial);
  return index < reports.size() ? all.substr(0, reports[index].offset) : all;
}

SessionAction ShellSession::sendKey(SentKey &key, SessionTime at) {
  key = SentKey{true, at, result_.serial.size()};
  return {SessionAction::Kind::SendKey, kKey};
}

SessionActions ShellSession::serial(std::string_view bytes, SessionTime at) {
  SessionActions actions;
  if (over_ || bytes.empty()) {
    return actions;
  }
  std::string &serial = result_.serial;
  serial.append(bytes);

  if (!result_.bootOptionSeen && serial.find(kBootOption) != std::string::npos) {
    result_.bootOptionSeen = Seconds(at);
  }
  if (!result_.shellSeen &&
      (result_.bootOptionSeen || serial.find(kUBootScript) != std::string::npos ||
       serial.find(kCountdownPrompt) != std::string::npos)) {
    result_.shellSeen = Seconds(at);
  }
  // (The loader's line only on the loader's own boot: a script may start
  // the loader itself, as its tests do, and go on.)
  // The shell's words when the script is gone.
  const std::string_view scriptPath =
      plan_.scriptPath.empty() ? std::string_view(LOADER_SCRIPT_PATH) : plan_.scriptPath;
  const std::string noScript = "'" + std::string(scriptPath) + "' is not recognized";
  if (serial.find(noScript) != std::string::npos ||
      (plan_.loader && serial.find(kLoaderFoundNoScript) != std::string::npos)) {
    return stop("the shell found no " + std::string(scriptPath), at);
  }
  if (!result_.countdownSeen && serial.find(kCountdownPrompt) != std::string::npos) {
    result_.countdownSeen = Seconds(at);
    if (plan_.loader) {
      return stop("the loader did not start the shell: the boot manager went on to the "
                  "plain shell and its countdown",
                  at);
    }
    if (plan_.rules.pressKeys) {
      actions.push_back(sendKey(countdownKey_, at));
    }
  }
  if (countdownKey_.pending && !countdownOver_) {
    if (serial.find(kCountdownEnd) != std::string::npos) {
      countdownOver_ = true;
      countdownKey_.pending = false;
      result_.countdownEnded = Seconds(at);
    } else if (serial.find(kCountdownPrompt, countdownKey_.serialSize) != std::string::npos &&
               at - countdownKey_.at >= kCountdownKeyRetry) {
      actions.push_back(sendKey(countdownKey_, at));
    }
  }
  // The pause echoes its key: any output after it means it was taken.
  if (pauseKey_.pending && serial.size() > pauseKey_.serialSize) {
    pauseKey_.pending = false;
  }
  if (plan_.rules.scriptErrorEnds) {
    if (std::string stopped = scriptStopped(serial); !stopped.empty()) {
      return stop(std::move(stopped), at);
    }
  }
  result_.reports = statusReports(serial);
  if (!result_.firstReportSeen && !result_.reports.empty()) {
    result_.firstReportSeen = Seconds(at);
  }
  const bool screenReady = plan_.rules.screenshotText.empty()
                               ? !result_.reports.empty()
                               : serial.find(plan_.rules.screenshotText) != std::string::npos;
  if (plan_.screenshot && !screenshotAsked_ && screenReady) {
    screenshotAsked_ = true;
    actions.push_back({SessionAction::Kind::TakeScreenshot});
  }
  if (!plan_.rules.failText.empty() && serial.find(plan_.rules.failText) != std::string::npos) {
    return stop("the firmware said \"" + plan_.rules.failText + "\"", at);
  }
  if (!plan_.rules.endText.empty() && serial.find(plan_.rules.endText) != std::string::npos) {
    result_.endTextSeen = true;
    finish(at);
    actions.push_back({SessionAction::Kind::Stop});
  }
  return actions;
}

SessionActions ShellSession::stop(std::string failure, SessionTime at) {
  result_.reports = statusReports(result_.serial);
  result_.failure = std::move(failure);
  finish(at);
  return {{SessionAction::Kind::Stop}};
}

SessionActions ShellSession::screenshotTaken(SessionTime at) {
  // The runner's script waits in its pause until now; another's does not.
  if (over_ || !plan_.rules.screenshotText.empty()) {
    return {};
  }
  return {sendKey(pauseKey_, at)};
}

SessionActions ShellSession::tick(SessionTime at) {
  if (over_) {
    return {};
  }
  if (at >= plan_.timeout) {
    result_.reports = statusReports(result_.serial);
    result_.timedOut = true;
    result_.failure = "timed out after " + secondsText(plan_.timeout) + ": " + describeStage();
    finish(at);
    return {{SessionAction::Kind::Stop}};
  }
  if (plan_.shellDeadline && !result_.shellSeen && at >= plan_.shellDeadline->at) {
    result_.noShell = true;
    return stop("no shell after " + std::to_string(plan_.shellDeadline->after.count()) +
                    " s: " + describeStage(),
                at);
  }
  if (pauseKey_.pending && at - pauseKey_.at >= kPauseKeyRetry) {
    return {sendKey(pauseKey_, at)};
  }
  return {};
}

void ShellSession::qemuEnded(QemuExit exit, std::string_view lastSerial, std::string_view errors,
                             SessionTime at) {
  if (over_) {
    return;
  }
  result_.serial.append(lastSerial);
  result_.reports = statusReports(result_.serial);
  if (exit.exited && exit.status == 0 && result_.serial.empty()) {
    // No firmware switches the machine off without a word on its console.
    result_.failure = "QEMU exited with status 0 before the firmware printed anything";
  } else if (exit.exited && exit.status == 0) {
    result_.poweredOff = true;
  } else {
    result_.failure = "QEMU ended with " + std::string(exit.exited ? "exit status " : "signal ") +
                      std::to_string(exit.status) +
                      (errors.empty() ? "" : ": " + std::string(errors));
  }
  finish(at);
}

void ShellSession::interrupted(SessionTime at) {
  if (over_) {
    return;
  }
  result_.interrupted = true;
  result_.failure = "interrupted";
  finish(at);
}

void ShellSession::finish(SessionTime at) {
  if (!result_.firstReportSeen && !result_.reports.empty()) {
    result_.firstReportSeen = Seconds(at);
  }
  over_ = true;
}

std::string ShellSession::describeStage() const {
  if (!plan_.shellUp) {
    if (result_.serial.empty()) {
      return "the firmware printed nothing";
    }
    if (!result_.shellSeen) {
      return "neither the boot manager nor the shell appeared";
    }
    // The loader starts the shell with no countdown, and a boot that ends
    // at a text of its own may have no shell of the firmware's at all.
    if (!plan_.loader && plan_.rules.endText.empty() && !result_.countdownSeen) {
      return "the shell's startup countdown never appeared";
    }
  }
  if (!plan_.rules.endText.empty()) {
    return "'" + plan_.rules.endText + "' never appeared";
  }
  const std::size_t reports = result_.reports.size();
  if (reports < plan_.reported.size()) {
    return plan_.reported[reports] + " never ended (its status report did not come" +
           (reports == 0 ? ", nor any before it)" : ")");
  }
  if (result_.reports.empty()) {
    return "the script never reported a status";
  }
  return "the guest did not power off";
}

std::string secondsText(std::chrono::milliseconds time) {
  if (time.count() % 1000 == 0) {
    return std::to_string(time.count() / 1000) + " s";
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.3g s", static_cast<double>(time.count()) / 1000);
  return text;
}

} // namespace velmora::qemu
