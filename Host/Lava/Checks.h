// What a LAVA job checks on a board's console, written from an app's
// expectation (for Velmora its label table, Host/Labels/labels.txt, the file
// the other tests read; for another app its expected.txt, read by
// Host/Expectation): one check per label, then the status line the stick's
// startup.nsh prints, then the shell's prompt. The job's patterns and the
// verdict's list of checks both come from here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::lava {

// A text the app leaves on the screen: where it stands, the attribute it
// is written in, and the text. A label table gives the foreground over the
// starting background (none: the attribute in force at the start); an
// expected.txt the whole attribute, or any.
struct ExpectedLabel {
  int column = 0;
  int row = 0;
  std::optional<unsigned> foreground;
  std::string text;
  std::optional<unsigned> attribute; // the whole attribute, over foreground
  bool anyAttribute = false;
};

// What the app is expected to leave: its texts and the status it returns
// (a label table's app returns 0x0), or the first fault found, naming its
// line.
struct Expected {
  std::vector<ExpectedLabel> labels;
  std::string error;
  std::uint64_t status = 0;
};

// The rows of the label table in Text (labels.txt's format: "COLUMN ROW
// FORMAT FOREGROUND LABEL", '#' lines and blank lines skipped).
Expected parseLabelTable(std::string_view text);
Expected readLabelTable(const std::filesystem::path &file);

// An application's expected.txt, as Host/Expectation reads it for its
// other tests.
Expected readApplicationExpectation(const std::filesystem::path &file);

// The attribute Label is written in when the app starts with Start, or
// none when any will do.
std::optional<unsigned> attributeFor(const ExpectedLabel &label, unsigned start);

// One check of the job, in the order they match along the console.
struct Check {
  std::string name;
  // Python regular expressions, as LAVA's interactive test takes them.
  std::string success; // empty: the check passes on the prompt
  std::string failure;
};

// The name of the interactive test (LAVA's "definition" is it after the
// test action's number): the app's name in lower case.
std::string scriptName(std::string_view app);

// The label checks, the status (Status, as the shell's %lasterror% shows
// it) and the prompt. Every failure pattern is a look-ahead, so that it
// stops a check on what comes after the missing text without consuming it
// from the next check's sight.
std::vector<Check> checksFor(std::string_view app, const std::vector<ExpectedLabel> &labels,
                             std::uint64_t status);

// The prompts of the interactive test: a shell's prompt ("FS0:\> ", the
// firmware shell's "Shell> ") right after the status line, as a look-ahead
// too.
std::string promptPattern();

// The status line's end and the prompt after it, consumed as they match.
std::string statusThenPrompt();

// Text as a Python regular expression matching it literally.
std::string literalPattern(std::string_view text);

// A check's name for a label's text: its letters and digits in lower case,
// each other run of characters one '-' ("ODRIX [blue color]" is
// "odrix-blue-color").
std::string checkName(std::string_view text);

} // namespace velmora::lava
