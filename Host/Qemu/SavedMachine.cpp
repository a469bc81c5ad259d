#include "SavedMachine.h"

namespace velmora::qemu {

namespace {

constexpr std::string_view kPrompt = "Shell> ";
constexpr std::string_view kMapped = "FS0:";
constexpr std::string_view kNotFound = "Not Found";

// Text without the terminal's control sequences: the shell echoes each typed
// character with a cursor move around it.
std::string withoutEscapes(std::string_view bytes) {
  std::string text;
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    if (bytes[at] == '\x1b' && at + 1 < bytes.size() && bytes[at + 1] == '[') {
      at += 2;
      while (at < bytes.size() && !(bytes[at] >= '@' && bytes[at] <= '~')) {
        ++at;
      }
      continue;
    }
    text += bytes[at];
  }
  return text;
}

} // namespace

SessionActions SavingShell::serial(std::string_view bytes, SessionTime at) {
  SessionActions actions = shell_.serial(bytes, at);
  const SessionResult &result = shell_.result();
  if (!shell_.over() && !saveAsked_ && result.countdownSeen &&
      result.serial.find(kPrompt) != std::string::npos) {
    saveAsked_ = true;
    actions.push_back({SessionAction::Kind::SaveMachine});
  }
  return actions;
}

SessionActions SavingShell::saved(SessionTime) {
  saved_ = true;
  return {{SessionAction::Kind::Stop}};
}

SessionAction RestoredShell::typeMap() {
  mapFrom_ = shell_.result().serial.size();
  retryAt_.reset();
  return {SessionAction::Kind::SendKey, kMapCommand};
}

SessionActions RestoredShell::giveUp(std::string why) {
  unanswered_ = std::move(why);
  return {{SessionAction::Kind::Stop}};
}

SessionActions RestoredShell::serial(std::string_view bytes, SessionTime at) {
  SessionActions actions = shell_.serial(bytes, at);
  if (stage_ != Stage::Mapping || over()) {
    return actions;
  }
  const std::string since =
      withoutEscapes(std::string_view(shell_.result().serial).substr(mapFrom_));
  // The command comes back as typed, then its answer.
  if (!echoedAt_ &&
      since.find(kMapCommand.substr(0, kMapCommand.size() - 1)) != std::string::npos) {
    echoedAt_ = at;
  }
  if (!echoedAt_) {
    return actions;
  }
  if (since.find(kMapped) != std::string::npos) {
    stage_ = Stage::Running;
    mappedAt_ = at;
    actions.push_back({SessionAction::Kind::SendKey, script_});
  } else if (!retryAt_ && since.find(kNotFound) != std::string::npos) {
    retryAt_ = at + kMapRetry;
  }
  return actions;
}

SessionActions RestoredShell::tick(SessionTime at) {
  SessionActions actions = shell_.tick(at);
  if (over()) {
    return actions;
  }
  switch (stage_) {
  case Stage::Untyped:
    stage_ = Stage::Mapping;
    firstTyped_ = at;
    actions.push_back(typeMap());
    break;
  case Stage::Mapping:
    if (!echoedAt_ && at - firstTyped_ >= kEchoTime) {
      return giveUp("the restored shell did not echo what was typed");
    }
    if (at - firstTyped_ >= kMapTime) {
      return giveUp("the restored shell's map -r found no drive");
    }
    if (retryAt_ && at >= *retryAt_) {
      actions.push_back(typeMap());
    }
    break;
  case Stage::Running:
    break;
  }
  return actions;
}

void RestoredShell::qemuEnded(QemuExit exit, std::string_view lastSerial, std::string_view errors,
                              SessionTime at) {
  if (stage_ != Stage::Running && exit.exited && exit.status != 0) {
    // A state QEMU can't load ends it at once.
    unanswered_ = "QEMU did not restore the saved machine: " + std::string(errors);
  }
  shell_.qemuEnded(exit, lastSerial, errors, at);
}

SessionResult RestoredShell::takeResult() {
  SessionResult result = shell_.takeResult();
  if (echoedAt_) {
    result.shellSeen = std::chrono::duration<double>(*echoedAt_);
  }
  if (mappedAt_) {
    result.driveMapped = std::chrono::duration<double>(*mappedAt_);
  }
  if (!unanswered_.empty()) {
    result.failure = unanswered_;
  } else if (result.timedOut && stage_ != Stage::Running) {
    // Before the script was typed: the stage is the restore's own.
    result.failure = result.failure.substr(0, result.failure.find(':')) +
                     ": the restored shell had not mapped its new drive yet";
  }
  return result;
}

} // namespace velmora::qemu
