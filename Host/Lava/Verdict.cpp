#include "Verdict.h"

#include <cstdio>
#include <map>
#include <optional>
#include <regex>
#include <sstream>

#include "Json.h"

namespace velmora::lava {

namespace {

std::string hex2(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value & 0xFF);
  return text;
}

// LAVA's definition of an interactive test's cases: "<stage>_<script>".
bool isScriptDefinition(std::string_view definition, std::string_view script) {
  const std::size_t underscore = definition.find('_');
  if (underscore == 0 || underscore == std::string_view::npos) {
    return false;
  }
  for (char c : definition.substr(0, underscore)) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  return definition.substr(underscore + 1) == script;
}

} // namespace

JobLog parseJobLog(std::string_view text) {
  JobLog log;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    if (line.starts_with("- ")) {
      line.remove_prefix(2);
    }
    if (!line.starts_with("{\"dt\"") && !line.starts_with("{\"lvl\"")) {
      continue;
    }
    const auto record = parseJson(line);
    if (!record || !record->object()) {
      ++log.unreadLines;
      continue;
    }
    const std::string level = record->text("lvl");
    const JsonValue *message = record->member("msg");
    if (!message) {
      ++log.unreadLines;
      continue;
    }
    if (level == "target") {
      if (const std::string *console = message->string()) {
        // ShellLogger's escape of each '"' for its own YAML, undone.
        std::string line;
        for (std::size_t i = 0; i < console->size(); ++i) {
          if ((*console)[i] == '\\' && i + 1 < console->size() && (*console)[i + 1] == '"') {
            continue;
          }
          line += (*console)[i];
        }
        log.console.push_back(std::move(line));
      }
    } else if (level == "results" && message->object()) {
      log.results.push_back({message->text("definition"), message->text("case"),
                             message->text("result"), message->text("error_msg")});
    }
  }
  return log;
}

std::string consoleBytes(const std::vector<std::string> &lines) {
  static const std::regex sequence(R"(\[([0-9]+(;[0-9]+)*[HJmfABCDn]|=[0-9]+h|\?[0-9]+[hl]))");
  std::string bytes;
  for (const std::string &line : lines) {
    std::size_t last = 0;
    for (auto it = std::sregex_iterator(line.begin(), line.end(), sequence);
         it != std::sregex_iterator(); ++it) {
      const auto at = static_cast<std::size_t>(it->position());
      bytes.append(line, last, at - last);
      bytes += '\x1b';
      bytes += it->str();
      last = at + it->str().size();
    }
    bytes.append(line, last);
    bytes += "\r\n";
  }
  return bytes;
}

Verdict judge(const JobLog &log, const Expected &expected, const VerdictOptions &options) {
  const std::vector<ExpectedLabel> &labels = expected.labels;
  Verdict verdict;
  const std::string script = scriptName(options.app);

  // The checks: each recorded, and passed each time it was.
  std::map<std::string, std::vector<std::string>> seen;
  for (const CaseResult &result : log.results) {
    if (isScriptDefinition(result.definition, script)) {
      seen[result.name].push_back(result.result);
    }
  }
  int passedChecks = 0;
  const std::vector<Check> checks = checksFor(options.app, labels, expected.status);
  for (const Check &check : checks) {
    const auto found = seen.find(check.name);
    if (found == seen.end()) {
      verdict.faults.push_back(check.name + ": not recorded");
      continue;
    }
    bool passed = true;
    for (const std::string &result : found->second) {
      passed = passed && result == "pass";
    }
    if (passed) {
      ++passedChecks;
    } else {
      verdict.faults.push_back(check.name + ": failed");
    }
  }
  verdict.notes.push_back(std::to_string(passedChecks) + " of " + std::to_string(checks.size()) +
                          " checks passed");

  // The job itself: a job that ended in an error may still have recorded
  // passes before it.
  bool jobSeen = false;
  for (const CaseResult &result : log.results) {
    if (result.definition == "lava" && result.name == "job") {
      jobSeen = true;
      if (result.result != "pass") {
        verdict.faults.push_back("job: " + result.result +
                                 (result.error.empty() ? "" : " (" + result.error + ")"));
      }
    }
  }
  if (!jobSeen) {
    verdict.faults.push_back("job: no result recorded (the log ends early)");
  }
  if (log.unreadLines > 0) {
    verdict.notes.push_back(std::to_string(log.unreadLines) + " log lines not read");
  }

  // The screen: each label at its place, in its attribute. The attribute
  // in force before the run is the one in force as the cursor first goes
  // to the first label's place; failing that, the one the console is left
  // writing in (the app restores it after each label). Not only the last:
  // a log may end inside the shell's prompt, between its own colour and
  // the reset after it.
  terminal::Screen screen;
  const std::string bytes = consoleBytes(log.console);
  screen.feed(bytes);
  std::optional<unsigned> startOfRun;
  if (!labels.empty()) {
    const std::regex firstPlace("\x1b\\[0*" + std::to_string(labels.front().row + 1) + ";0*" +
                                std::to_string(labels.front().column + 1) + "H");
    std::smatch found;
    if (std::regex_search(bytes, found, firstPlace)) {
      terminal::Screen before;
      before.feed(std::string_view(bytes).substr(0, static_cast<std::size_t>(found.position())));
      startOfRun = before.attribute();
    }
  }
  const bool placed = std::regex_search(bytes, std::regex("\x1b\\[[0-9]+;[0-9]+H"));
  if (!placed) {
    if (options.textsOnly) {
      verdict.notes.push_back("the console sent no cursor places: texts only checked");
    } else {
      verdict.faults.push_back(
          "screen: the console log holds no cursor places, so no colours or places were "
          "checked (--texts-only accepts a plain-text console)");
    }
  } else {
    const unsigned start = startOfRun.value_or(screen.attribute());
    int placedLabels = 0;
    for (const ExpectedLabel &label : labels) {
      const std::optional<unsigned> want = attributeFor(label, start);
      const std::string shown =
          label.row < screen.rows()
              ? screen.text({label.column, label.row}, static_cast<int>(label.text.size()))
              : std::string();
      std::string fault;
      if (label.row >= screen.rows() ||
          label.column + static_cast<int>(label.text.size()) > screen.columns()) {
        fault = "stands off the console's " + std::to_string(screen.columns()) + "x" +
                std::to_string(screen.rows()) + " screen";
      } else if (shown != label.text) {
        fault = "not at column " + std::to_string(label.column) + ", row " +
                std::to_string(label.row) + " (there: \"" + shown + "\")";
      } else {
        for (std::size_t i = 0; i < label.text.size(); ++i) {
          const unsigned got = screen.cell(label.column + static_cast<int>(i), label.row).attribute;
          if (want && got != *want) {
            fault = "in attribute " + hex2(got) + ", not " + hex2(*want);
            break;
          }
        }
      }
      if (fault.empty()) {
        ++placedLabels;
      } else {
        verdict.faults.push_back("screen: " + checkName(label.text) + " " + fault);
      }
    }
    verdict.notes.push_back(std::to_string(placedLabels) + " of " + std::to_string(labels.size()) +
                            " labels at their places in their attributes (starting attribute " +
                            hex2(start) + ")");
  }
  verdict.passed = verdict.faults.empty();
  return verdict;
}

} // namespace velmora::lava
