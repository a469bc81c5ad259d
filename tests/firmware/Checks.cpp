// The checks of what a boot's serial console showed, shared by the test
// files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <Labels/Labels.h>

#include "Boots.h"
#include "Screen.h"

namespace velmora::firmwaretests {
namespace {

using labels::kLabels;
using labels::Label;
using qemu::GuestOptions;
using qemu::GuestResult;
using terminal::Attribute;
using terminal::Screen;

constexpr terminal::Position cellOf(const Label &label) { return {label.column, label.row}; }

} // namespace

std::string diagnose(const GuestResult &result) {
  std::string text = terminal::stripEscapes(result.serial);
  if (text.size() > 3000) {
    text = "..." + text.substr(text.size() - 3000);
  }
  return "boot: " + (result.ok() ? std::string("as planned") : result.failure) +
         "\nthe console said:\n" + text;
}

Screen screenOf(std::string_view serial) {
  Screen screen;
  screen.feed(serial);
  return screen;
}

namespace {

const Label *labelAt(int column, int row) {
  for (const Label &label : kLabels) {
    if (row == label.row && column >= label.column &&
        column < label.column + static_cast<int>(label.text.size())) {
      return &label;
    }
  }
  return nullptr;
}

} // namespace

void expectLabels(const Screen &screen, Attribute start, bool restBlank) {
  for (const Label &label : kLabels) {
    SCOPED_TRACE(std::string(label.text));
    const auto expected = static_cast<Attribute>(labels::attributeFor(label, start));
    EXPECT_EQ(screen.text(cellOf(label), static_cast<int>(label.text.size())), label.text)
        << screen.dump();
    std::string attributes;
    bool allExpected = true;
    for (int index = 0; index < static_cast<int>(label.text.size()); ++index) {
      const Attribute got = screen.cell(label.column + index, label.row).attribute;
      char hex[4];
      std::snprintf(hex, sizeof hex, " %02X", got);
      attributes += hex;
      allExpected = allExpected && got == expected;
    }
    EXPECT_TRUE(allExpected) << "the cells' attributes are" << attributes << ", not all "
                             << std::hex << std::uppercase << int(expected);
  }
  if (restBlank) {
    expectBlankBesideTheLabels(screen, start);
  }
}

void expectBlankBesideTheLabels(const Screen &screen, Attribute blank) {
  std::vector<std::string> stray;
  for (int row = 0; row < screen.rows(); ++row) {
    for (int column = 0; column < screen.columns(); ++column) {
      const terminal::Cell &cell = screen.cell(column, row);
      if (labelAt(column, row) == nullptr && (cell.ch != U' ' || cell.attribute != blank)) {
        char text[64];
        std::snprintf(text, sizeof text, "%d,%d '%c' 0x%02X", column, row,
                      cell.ch < 0x80 ? static_cast<char>(cell.ch) : '?', cell.attribute);
        stray.push_back(text);
      }
    }
  }
  EXPECT_TRUE(stray.empty()) << stray.size() << " cells beside the labels were written, first "
                             << stray.front() << "\n"
                             << screen.dump();
}

bool mentionsALabel(std::string_view bytes) {
  const std::string text = terminal::stripEscapes(bytes);
  // Either the tag every label starts with or a label's bracketed word.
  for (const Label &label : kLabels) {
    const std::string_view tag = label.text.substr(0, label.text.find(' '));
    const std::string_view word = label.text.substr(label.text.find('['));
    if (text.find(tag) != std::string::npos || text.find(word) != std::string::npos) {
      return true;
    }
  }
  return false;
}

namespace {

// Boot0002 at the start of Text: the option's number, else none.
std::optional<unsigned> optionNumber(std::string_view text) {
  constexpr std::string_view kBoot = "Boot";
  if (text.size() < kBoot.size() + 4 || !text.starts_with(kBoot)) {
    return std::nullopt;
  }
  unsigned number = 0;
  for (const char digit : text.substr(kBoot.size(), 4)) {
    const int value = std::isdigit(static_cast<unsigned char>(digit)) ? digit - '0'
                      : digit >= 'A' && digit <= 'F'                  ? digit - 'A' + 10
                                                                      : -1;
    if (value < 0) {
      return std::nullopt;
    }
    number = number * 16 + static_cast<unsigned>(value);
  }
  return number;
}

// Whether an option's description, in its quotes, ends with the drive's name.
bool describes(std::string_view description, std::string_view name) {
  return description.size() > name.size() && description.ends_with(name) &&
         description[description.size() - name.size() - 1] == ' ';
}

// The text between the first pair of double quotes in Line.
std::string_view quoted(std::string_view line) {
  const std::size_t open = line.find('"');
  const std::size_t close = open == std::string_view::npos ? open : line.find('"', open + 1);
  return close == std::string_view::npos ? std::string_view()
                                         : line.substr(open + 1, close - open - 1);
}

} // namespace

std::vector<BootTry> bootTries(std::string_view serial) {
  constexpr std::string_view kFailed = "BdsDxe: failed to ";
  std::vector<BootTry> found;
  for (std::size_t at = serial.find(kFailed); at != std::string_view::npos;
       at = serial.find(kFailed, at + 1)) {
    const std::string_view line = serial.substr(at, serial.find("\r\n", at) - at);
    const std::string_view verb = line.substr(kFailed.size());
    const bool started = verb.starts_with("start ");
    const std::size_t option = verb.find(' ');
    const std::size_t status = line.rfind(": ");
    found.push_back({std::string(line), optionNumber(verb.substr(option + 1)).value_or(0),
                     std::string(quoted(line)), started,
                     status == std::string_view::npos ? "" : std::string(line.substr(status + 2))});
  }
  return found;
}

const BootTry *tryOf(const std::vector<BootTry> &tries, std::string_view name) {
  const BootTry *found = nullptr;
  for (const BootTry &attempt : tries) {
    if (describes(attempt.description, name)) {
      EXPECT_EQ(found, nullptr) << "the drive " << name << " was tried twice";
      found = &attempt;
    }
  }
  return found;
}

std::optional<unsigned> optionOf(std::string_view serial, std::string_view name) {
  constexpr std::string_view kBds = "BdsDxe: ";
  for (std::size_t at = serial.find(kBds); at != std::string_view::npos;
       at = serial.find(kBds, at + 1)) {
    const std::string_view line = serial.substr(at, serial.find("\r\n", at) - at);
    if (!describes(quoted(line), name)) {
      continue;
    }
    const std::size_t boot = line.find(" Boot");
    if (boot != std::string_view::npos) {
      return optionNumber(line.substr(boot + 1));
    }
  }
  return std::nullopt;
}

void expectShownAndNot(std::string_view text, const std::vector<std::string> &shown,
                       const std::vector<std::string> &notShown) {
  for (const std::string &each : shown) {
    EXPECT_NE(text.find(each), std::string::npos) << "not shown: " << each << "\n" << text;
  }
  for (const std::string &each : notShown) {
    EXPECT_EQ(text.find(each), std::string::npos) << "shown: " << each << "\n" << text;
  }
}

std::filesystem::path HostFiles::folder() const {
  return std::filesystem::temp_directory_path() /
         ("velmora-" + std::string(kind) + "-" + std::to_string(::getpid()));
}

void HostFiles::write() const {
  std::filesystem::create_directories(folder());
  for (const auto &[name, text] : texts) {
    std::ofstream(folder() / name, std::ios::binary) << text;
  }
}

void HostFiles::addTo(GuestOptions &options) const {
  for (const auto &[name, text] : texts) {
    options.files.push_back({name, folder() / name});
  }
}

std::string_view betweenReports(const GuestResult &result, std::size_t index) {
  const std::string_view before = result.serialBeforeReport(index);
  if (index == 0) {
    return before;
  }
  const std::size_t end = before.find("\r\n", result.reports[index - 1].offset);
  return before.substr(end + 2);
}

void recordBootTime(const GuestResult &result) {
  const ::testing::TestSuite &suite = *::testing::UnitTest::GetInstance()->current_test_suite();
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f", result.elapsed.count());
  std::printf("[ boot     ] %s %s: %s s\n", machineName().c_str(), suite.name(), seconds);
  ::testing::Test::RecordProperty("boot_seconds", seconds);
}

} // namespace velmora::firmwaretests
