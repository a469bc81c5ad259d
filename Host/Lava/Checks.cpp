#include "Checks.h"

#include "Expectation.h"

#include <cctype>
#include <charconv>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace velmora::lava {

Expected parseLabelTable(std::string_view text) {
  Expected table;
  static const std::regex row(R"(^([0-9]+) +([0-9]+) +([^ ]+) +(0x[0-9A-Fa-f]+|start) +(.+)$)");
  std::istringstream lines{std::string(text)};
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (line.empty() || line[0] == '#') {
      continue;
    }
    std::smatch match;
    if (!std::regex_match(line, match, row)) {
      table.error = "line " + std::to_string(number) + " is not a label row: " + line;
      return table;
    }
    ExpectedLabel label;
    const std::string column = match[1], rowText = match[2], foreground = match[4];
    const auto number10 = [](const std::string &digits, int &out) {
      const auto [end, fault] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
      return fault == std::errc() && end == digits.data() + digits.size() && out < 1000;
    };
    if (!number10(column, label.column) || !number10(rowText, label.row)) {
      table.error = "line " + std::to_string(number) + ": a column or row out of reach: " + line;
      return table;
    }
    if (foreground != "start") {
      unsigned value = 0;
      const auto [end, fault] =
          std::from_chars(foreground.data() + 2, foreground.data() + foreground.size(), value, 16);
      if (fault != std::errc() || end != foreground.data() + foreground.size() || value > 0x0F) {
        table.error =
            "line " + std::to_string(number) + ": not an EFI foreground colour: " + foreground;
        return table;
      }
      label.foreground = value;
    }
    label.text = match[5];
    table.labels.push_back(std::move(label));
  }
  if (table.labels.empty()) {
    table.error = "no label rows";
  }
  return table;
}

Expected readLabelTable(const std::filesystem::path &file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    return {{}, "cannot read " + file.string()};
  }
  std::ostringstream text;
  text << in.rdbuf();
  Expected table = parseLabelTable(text.str());
  if (!table.error.empty()) {
    table.error = file.string() + ": " + table.error;
  }
  return table;
}

Expected readApplicationExpectation(const std::filesystem::path &file) {
  Expected expected;
  const auto expectation = applications::readExpectation(file, expected.error);
  if (!expectation) {
    return expected;
  }
  for (const applications::ExpectedText &text : expectation->texts) {
    expected.labels.push_back(
        {text.column, text.row, std::nullopt, text.text,
         text.attribute ? std::optional<unsigned>(*text.attribute) : std::nullopt,
         !text.attribute});
  }
  expected.status = expectation->status;
  if (expected.labels.empty()) {
    expected.error = file.string() + ": no text to check on the console";
  }
  return expected;
}

std::optional<unsigned> attributeFor(const ExpectedLabel &label, unsigned start) {
  if (label.anyAttribute) {
    return std::nullopt;
  }
  if (label.attribute) {
    return *label.attribute;
  }
  return label.foreground ? (start & 0x70) | *label.foreground : start;
}

std::string literalPattern(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::string_view(".^$*+?{}[]\\|()").find(c) != std::string_view::npos) {
      out += '\\';
    }
    out += c;
  }
  return out;
}

std::string checkName(std::string_view text) {
  std::string name;
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (!name.empty() && name.back() != '-') {
      name += '-';
    }
  }
  while (!name.empty() && name.back() == '-') {
    name.pop_back();
  }
  return name.empty() ? "label" : name;
}

std::string scriptName(std::string_view app) { return checkName(app); }

namespace {

// startup.nsh's status line ends in these words, then the shell's prompt
// comes: only a prompt right after them is the one the checks wait for. A
// shell that is typed to (LAVA's uefi method ends each command with CR LF,
// two Enters to some shells) leaves prompts of its own on the console
// before the run.
constexpr std::string_view kStatusEnd = "(0x0 is success)";

// The status line's end, its line's end, then whatever the shell writes
// before its next prompt, and the prompt. What comes between is the shell's:
// empty lines (a typed CR LF's second Enter reaches the shell while the
// script runs), the sequences it colours and places its prompt with, and
// line ends as LAVA's console gives them (CR LF, CR CR LF, a bare LF, CRs
// of a redrawn line), which no narrower pattern caught every time.
std::string statusEndThenPrompt() {
  return literalPattern(kStatusEnd) + R"(\r*\n[\s\S]*?(?:[A-Za-z0-9]+:\\> |Shell> ))";
}

// The prompt after the status line, as a look-ahead from where the status
// check leaves the console: at the status line's end.
std::string promptAfterStatus() { return "(?=" + statusEndThenPrompt() + ")"; }

} // namespace

std::string promptPattern() { return promptAfterStatus(); }

std::string statusThenPrompt() { return statusEndThenPrompt(); }

std::vector<Check> checksFor(std::string_view app, const std::vector<ExpectedLabel> &labels,
                             std::uint64_t status) {
  // startup.nsh's status line: "<app>.efi returned <status> (0x0 is
  // success)"; success is the expected status itself, never the 0x0 in
  // the bracket that every status line carries.
  const std::string returned = literalPattern(std::string(app) + ".efi returned ");
  const std::string expected = literalPattern(applications::hex(status) + " ");
  const std::string prompt = promptAfterStatus();
  std::vector<Check> checks;
  std::set<std::string> names;
  for (std::size_t index = 0; index < labels.size(); ++index) {
    std::string name = checkName(labels[index].text);
    // Two labels of one text would be one result each under one name.
    while (!names.insert(name).second || name == "status" || name == "prompt") {
      name += "-" + std::to_string(index + 1);
    }
    std::string later;
    for (std::size_t next = index + 1; next < labels.size(); ++next) {
      later += literalPattern(labels[next].text) + "|";
    }
    checks.push_back(
        {name, literalPattern(labels[index].text), "(?=" + later + returned + "|" + prompt + ")"});
  }
  // The status passes up to the bracket, which the prompt's look-ahead
  // starts from. It fails only on a whole other status: the console comes
  // in pieces, and a look-ahead that something is not there would match at
  // the end of a piece that has not brought it yet.
  checks.push_back({"status", returned + expected + R"((?=\())",
                    "(?=" + returned + "(?!" + expected + R"()0x[0-9A-Fa-f]+ |)" + prompt + ")"});
  checks.push_back({"prompt", "", ""});
  return checks;
}

} // namespace velmora::lava
