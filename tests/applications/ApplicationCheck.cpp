// velmora-app-check: an application's own end-to-end expectation, held to a
// run on real firmware. The shell runs the image on a cleared screen, as
// make run does (the warm run on the saved machines of the cache folder),
// and the status it returned and the text it left at its places on the
// screen are compared with the expectation file in the application's
// folder (expected.txt), which is read here and nowhere else:
//
//   status 0x0                     the status the image returns
//   COLUMN ROW ATTRIBUTE TEXT      TEXT from that cell on, in ATTRIBUTE (an
//                                  EFI colour such as 0x0F, or "any")
//
// with '#' starting a comment line. Exit status 0 when all of it is there,
// 1 with each difference said when not, 2 when it could not be checked.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Guest.h"
#include "Screen.h"

namespace {

struct Cells {
  int column = 0;
  int row = 0;
  std::optional<velmora::terminal::Attribute> attribute; // none: any
  std::string text;
  int line = 0;
};

struct Expectation {
  std::uint64_t status = 0;
  std::vector<Cells> cells;
};

std::optional<std::uint64_t> number(const std::string &word, int base) {
  std::uint64_t value = 0;
  const char *begin = word.data();
  const char *end = word.data() + word.size();
  if (base == 16) {
    if (word.size() < 3 || word[0] != '0' || (word[1] != 'x' && word[1] != 'X')) {
      return std::nullopt;
    }
    begin += 2;
  }
  const auto [stop, error] = std::from_chars(begin, end, value, base);
  if (error != std::errc() || stop != end || begin == end) {
    return std::nullopt;
  }
  return value;
}

// The expectation, or the first line that is none (said on stderr).
std::optional<Expectation> readExpectation(const std::filesystem::path &file) {
  std::ifstream in(file);
  if (!in) {
    std::cerr << "velmora-app-check: can't read " << file.string() << "\n";
    return std::nullopt;
  }
  Expectation expectation;
  bool statusSeen = false;
  std::string line;
  for (int number_ = 1; std::getline(in, line); ++number_) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (line.empty() || line[0] == '#') {
      continue;
    }
    std::istringstream words(line);
    std::string first;
    words >> first;
    const auto bad = [&](const char *why) {
      std::cerr << file.string() << ":" << number_ << ": " << why << "\n";
      return std::nullopt;
    };
    if (first == "status") {
      std::string word;
      words >> word;
      const auto status = number(word, 16);
      std::string rest;
      if (!status || (words >> rest) || statusSeen) {
        return bad("one status line, `status 0x...`");
      }
      expectation.status = *status;
      statusSeen = true;
      continue;
    }
    std::string rowWord;
    std::string attributeWord;
    words >> rowWord >> attributeWord;
    const auto column = number(first, 10);
    const auto row = number(rowWord, 10);
    const auto attribute =
        attributeWord == "any" ? std::optional<std::uint64_t>(0) : number(attributeWord, 16);
    std::string text;
    std::getline(words >> std::ws, text);
    if (!column || !row || !attribute || *attribute > 0x7F || *column >= 1000 || *row >= 1000 ||
        text.empty()) {
      return bad("not `status 0x...` nor `COLUMN ROW ATTRIBUTE TEXT`");
    }
    Cells cells{static_cast<int>(*column), static_cast<int>(*row), std::nullopt, text, number_};
    if (attributeWord != "any") {
      cells.attribute = static_cast<velmora::terminal::Attribute>(*attribute);
    }
    expectation.cells.push_back(cells);
  }
  if (!statusSeen) {
    std::cerr << file.string() << ": no `status 0x...` line\n";
    return std::nullopt;
  }
  return expectation;
}

std::string hex(std::uint64_t value) {
  char text[19];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

int usage() {
  std::cerr << "Usage: velmora-app-check --arch ARCH --efi APP.efi --loader VelmoraLoader.efi "
               "--cache DIR EXPECTED\n";
  return 2;
}

} // namespace

int main(int argc, char **argv) {
  velmora::qemu::GuestOptions options;
  options.path = velmora::qemu::BootPath::Warm;
  options.graphics = false;
  std::filesystem::path efi;
  std::filesystem::path expected;
  for (int index = 1; index < argc; ++index) {
    const std::string option = argv[index];
    const bool value = index + 1 < argc;
    if (option == "--arch" && value && velmora::qemu::parseArchitecture(argv[index + 1])) {
      options.architecture = *velmora::qemu::parseArchitecture(argv[++index]);
    } else if (option == "--efi" && value) {
      efi = argv[++index];
    } else if (option == "--loader" && value) {
      options.loader = argv[++index];
    } else if (option == "--cache" && value) {
      options.cacheDirectory = argv[++index];
    } else if (expected.empty() && !option.starts_with("-")) {
      expected = option;
    } else {
      return usage();
    }
  }
  if (efi.empty() || expected.empty() || options.loader.empty() || options.cacheDirectory.empty()) {
    return usage();
  }
  const std::optional<Expectation> expectation = readExpectation(expected);
  if (!expectation) {
    return 2;
  }
  const std::string name = efi.filename().string();
  const std::string arch(velmora::qemu::machineFor(options.architecture).name);
  options.files = {{name, efi}};
  options.script = {"cls", name, velmora::qemu::statusReport()};

  const velmora::qemu::GuestResult result = velmora::qemu::runGuestRetryingStall(options);
  for (const std::string &notice : result.notices) {
    std::cerr << "velmora-app-check: " << notice << "\n";
  }
  if (!result.ok()) {
    std::cerr << "velmora-app-check: " << name << " on " << arch << ": " << result.failure << "\n";
    return result.refused ? 2 : 1;
  }
  velmora::terminal::Screen screen;
  screen.feed(result.serialBeforeReport(0));
  bool failed = false;
  const std::vector<std::uint64_t> statuses = result.statuses();
  if (statuses.size() != 1 || statuses[0] != expectation->status) {
    std::cerr << "velmora-app-check: " << name << " returned "
              << (statuses.empty() ? std::string("no status") : hex(statuses[0])) << ", not "
              << hex(expectation->status) << "\n";
    failed = true;
  }
  for (const Cells &cells : expectation->cells) {
    const int length = static_cast<int>(cells.text.size());
    const std::string shown = screen.text({cells.column, cells.row}, length);
    bool same = shown == cells.text;
    for (int offset = 0; same && cells.attribute && offset < length; ++offset) {
      same = screen.cell(cells.column + offset, cells.row).attribute == *cells.attribute;
    }
    if (!same) {
      std::cerr << expected.string() << ":" << cells.line << ": expected '" << cells.text
                << "' at column " << cells.column << ", row " << cells.row << ", found '" << shown
                << "'" << (shown == cells.text ? " in another attribute" : "") << "\n";
      failed = true;
    }
  }
  if (failed) {
    std::cerr << "The screen:\n" << screen.dump();
    return 1;
  }
  std::cout << name << " on " << arch << ": status " << hex(expectation->status) << " and "
            << expectation->cells.size() << " expected text"
            << (expectation->cells.size() == 1 ? "" : "s") << " on the screen\n";
  return 0;
}
