// One verdict on a LAVA job's log: every check of the job recorded once or
// more and passed every time, the job itself finished, and (where the
// firmware's serial console sends cursor moves and colours) every label
// standing at its place in its attribute on the screen the console log
// rebuilds.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Checks.h"
#include "Screen.h"

namespace velmora::lava {

// A test case's result as the log records it.
struct CaseResult {
  std::string definition;
  std::string name;
  std::string result;
  std::string error; // the job's error_msg, if any
};

// What the log holds: the results in order, and the console's lines.
struct JobLog {
  std::vector<CaseResult> results;
  std::vector<std::string> console;
  int unreadLines = 0; // lines that looked like log records and were not
};

// Reads lava-run's output or a server's job log (the same records as a
// YAML list); other lines (a wrapper's own words) are passed over.
JobLog parseJobLog(std::string_view text);

// The bytes the console sent, as well as its log keeps them: LAVA drops
// each ESC and CR and escapes each '"', so ESC is put back before the
// sequences the firmware's terminals send (cursor places, attributes,
// clears and modes, each with a number: "[05;05H", "[1m", "[2J", "[=3h",
// "[?25l") and every line ends in CR LF again. A bracket in a label's text
// ("[blue color]") has no number after it and stays text.
std::string consoleBytes(const std::vector<std::string> &lines);

struct Verdict {
  bool passed = false;
  std::vector<std::string> faults; // each names a check or a label
  std::vector<std::string> notes;  // what was checked, for the report
};

struct VerdictOptions {
  std::string app = "Velmora";
  // Accept a console that sends no cursor places (a plain-text serial
  // console): the texts are then all that is checked.
  bool textsOnly = false;
};

Verdict judge(const JobLog &log, const Expected &expected, const VerdictOptions &options);

} // namespace velmora::lava
