#include "LiveConsole.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace velmora::qemu {

namespace {

std::string seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", value);
  return text;
}

} // namespace

LiveConsole::Pieces LiveConsole::serial(std::string_view bytes) {
  Pieces pieces;
  const std::string buffer = std::exchange(held_, {}) + std::string(bytes);
  std::string_view rest(buffer);
  while (!rest.empty()) {
    if (hiding_) {
      const std::size_t end = rest.find('\n');
      if (end == std::string_view::npos) {
        break;
      }
      rest.remove_prefix(end + 1);
      hiding_ = false;
      atLineStart_ = true;
      continue;
    }
    if (atLineStart_) {
      bool undecided = false;
      for (const std::string &prefix : hidden_) {
        const std::size_t common = std::min(prefix.size(), rest.size());
        if (rest.substr(0, common) == std::string_view(prefix).substr(0, common)) {
          hiding_ = hiding_ || common == prefix.size();
          undecided = undecided || common < prefix.size();
        }
      }
      if (hiding_) {
        continue;
      }
      if (undecided) {
        held_ = rest;
        break;
      }
      atLineStart_ = false;
    }
    const std::size_t end = rest.find('\n');
    const std::size_t length = end == std::string_view::npos ? rest.size() : end + 1;
    show(pieces, rest.substr(0, length));
    rest.remove_prefix(length);
    atLineStart_ = end != std::string_view::npos;
  }
  return pieces;
}

LiveConsole::Pieces LiveConsole::finish() {
  Pieces pieces;
  if (!hiding_ && !held_.empty()) {
    show(pieces, held_);
  }
  held_.clear();
  return pieces;
}

void LiveConsole::show(Pieces &pieces, std::string_view bytes) {
  if (pieces.empty() || pieces.back().kind != Piece::Kind::Console) {
    pieces.push_back({Piece::Kind::Console});
  }
  pieces.back().bytes += bytes;
  if (shellUp_) {
    return;
  }
  // Bytes are shown up to a line end at most, so a countdown end is at the
  // end of what has been shown.
  recent_ += bytes;
  if (recent_.size() > kCountdownEnd.size()) {
    recent_.erase(0, recent_.size() - kCountdownEnd.size());
  }
  if (recent_ == kCountdownEnd) {
    shellUp_ = true;
    pieces.push_back({Piece::Kind::ShellUp});
  }
}

std::optional<std::string> QuitKeys::typed(std::string_view keys) {
  std::string send;
  for (char key : keys) {
    key = key == kTerminalBackspace ? kFirmwareBackspace : key;
    if (!escaped_) {
      escaped_ = key == kEscape;
      if (!escaped_) {
        send += key;
      }
      continue;
    }
    escaped_ = false;
    if (key == 'x' || key == 'X') {
      return std::nullopt;
    }
    if (key != kEscape) {
      send += kEscape;
    }
    send += key;
  }
  return send;
}

// A report whose %lasterror% was empty, in the summary and the verdict.
constexpr std::string_view kNoStatusKept = "no status: the shell's %lasterror% was empty";

std::vector<std::string> summaryLines(const SummaryInput &input) {
  const SessionResult &result = input.result;
  std::vector<std::string> lines;
  // A command's report says the shell ran it.
  for (std::size_t index = 0; index < result.reports.size(); ++index) {
    if (index < input.commands.size()) {
      lines.push_back("the shell ran: " + input.commands[index]);
    }
    lines.push_back(
        result.reports[index].kept
            ? "status " + describeStatus(result.reports[index].status,
                                         index < input.commands.size() ? input.commands[index] : "")
            : std::string(kNoStatusKept));
  }
  if (input.screenshot && result.ok()) {
    lines.push_back("screen saved to " + input.screenshot->string());
  }

  // Each stage from the end of the one before; a stage not reached ends
  // the list.
  std::vector<std::string> stages;
  double before = 0;
  const auto stage = [&](const std::optional<std::chrono::duration<double>> &end,
                         const std::string &name) {
    if (!end) {
      return false;
    }
    stages.push_back(name + " " + seconds(end->count() - before));
    before = end->count();
    return true;
  };
  // Up to the script: the plain boot's countdown, the fast boot's loader
  // (the boot manager starting it), the restored machine's mapped drive.
  const bool toTheScript =
      result.countdownSeen ? stage(result.countdownSeen, "firmware") &&
                                 stage(result.countdownEnded, "the shell's countdown")
      : result.driveMapped ? stage(result.driveMapped, "the saved machine restored")
                           : stage(result.bootOptionSeen, "firmware");
  if (toTheScript &&
      stage(result.firstReportSeen, input.program.empty() ? "the script" : input.program) &&
      result.poweredOff) {
    if (input.bootEnded && stage(input.bootEnded, "power off")) {
      stage(std::optional(input.elapsed), "saving the machine for warm runs");
    } else {
      stage(std::optional(input.elapsed), "power off");
    }
  }
  std::string last = (result.poweredOff ? "powered off after " : "stopped after ") +
                     seconds(input.elapsed.count());
  for (std::size_t index = 0; index < stages.size(); ++index) {
    last += (index == 0 ? ": " : ", ") + stages[index];
  }
  lines.push_back(last);
  return lines;
}

RunVerdict runVerdict(const SessionResult &result, const std::vector<std::string> &expected,
                      bool left) {
  if (!result.ok() && !left) {
    return {RunExit::RunFailed, result.failure};
  }
  if (left) {
    return {};
  }
  // The status reports are what the run is for: a power off alone (an
  // application that switched the machine off, a QEMU that only exits 0)
  // says nothing of them.
  if (result.reports.size() < expected.size()) {
    return {RunExit::ReportMissing,
            "no status came for: " + expected[result.reports.size()] +
                (result.poweredOff ? " (the machine powered off before its report)" : "")};
  }
  if (result.reports.size() > expected.size()) {
    return {RunExit::ReportMissing,
            std::to_string(result.reports.size()) + " status reports came where the script made " +
                std::to_string(expected.size()) + ": one is not the script's own"};
  }
  for (std::size_t index = 0; index < result.reports.size(); ++index) {
    // The shell keeps no status for some of its own commands until its
    // first one has run; an application always leaves one.
    if (!result.reports[index].kept) {
      if (!setsShellStatus(expected[index])) {
        return {RunExit::ApplicationFailed,
                expected[index] + " left " + std::string(kNoStatusKept)};
      }
      continue;
    }
    if (result.reports[index].status != 0) {
      return {RunExit::ApplicationFailed,
              expected[index] + " ended with status " +
                  describeStatus(result.reports[index].status, expected[index])};
    }
  }
  return {};
}

} // namespace velmora::qemu
