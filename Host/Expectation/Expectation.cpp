#include "Expectation.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace velmora::applications {
namespace {

// A whole word as a number: decimal, or hexadecimal after 0x.
std::optional<std::uint64_t> number(const std::string &word, bool hexadecimal) {
  const char *begin = word.data();
  const char *end = word.data() + word.size();
  if (hexadecimal) {
    if (word.size() < 3 || word[0] != '0' || (word[1] != 'x' && word[1] != 'X')) {
      return std::nullopt;
    }
    begin += 2;
  }
  std::uint64_t value = 0;
  const auto [stop, fault] = std::from_chars(begin, end, value, hexadecimal ? 16 : 10);
  if (fault != std::errc() || stop != end || begin == end) {
    return std::nullopt;
  }
  return value;
}

} // namespace

std::string hex(std::uint64_t value) {
  char text[19];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

std::optional<Expectation> readExpectation(const std::filesystem::path &file, std::string &error) {
  std::ifstream in(file);
  if (!in) {
    error = "can't read " + file.string();
    return std::nullopt;
  }
  Expectation expectation;
  bool statusSeen = false;
  std::string line;
  for (int lineNumber = 1; std::getline(in, line); ++lineNumber) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (line.empty() || line[0] == '#') {
      continue;
    }
    const auto bad = [&](const char *why) {
      error = file.string() + ":" + std::to_string(lineNumber) + ": " + why;
      return std::nullopt;
    };
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (first == "status") {
      std::string word;
      std::string rest;
      words >> word;
      const auto status = number(word, true);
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
    const auto column = number(first, false);
    const auto row = number(rowWord, false);
    const auto attribute = number(attributeWord, true);
    std::string text;
    std::getline(words >> std::ws, text);
    bool ascii = true;
    for (const char ch : text) {
      ascii = ascii && ch >= 0x20 && ch < 0x7F;
    }
    if (!column || !row || *column >= 1000 || *row >= 1000 ||
        (attributeWord != "any" && (!attribute || *attribute > 0x7F)) || text.empty() || !ascii) {
      return bad("not `status 0x...` nor `COLUMN ROW ATTRIBUTE TEXT` (ATTRIBUTE 0x00 to 0x7F or "
                 "any, TEXT printable ASCII)");
    }
    ExpectedText expected{static_cast<int>(*column), static_cast<int>(*row), std::nullopt, text,
                          lineNumber};
    if (attributeWord != "any") {
      expected.attribute = static_cast<std::uint8_t>(*attribute);
    }
    expectation.texts.push_back(expected);
  }
  if (!statusSeen) {
    error = file.string() + ": no `status 0x...` line";
    return std::nullopt;
  }
  return expectation;
}

std::vector<std::string> differences(const Expectation &expectation, const std::string &file,
                                     std::optional<std::uint64_t> status, const CellAt &cellAt) {
  std::vector<std::string> found;
  if (status != expectation.status) {
    found.push_back("returned " + (status ? hex(*status) : std::string("no status")) + ", not " +
                    hex(expectation.status));
  }
  for (const ExpectedText &expected : expectation.texts) {
    std::string shown;
    bool sameAttribute = true;
    for (int offset = 0; offset < static_cast<int>(expected.text.size()); ++offset) {
      const std::optional<ShownCell> cell = cellAt(expected.column + offset, expected.row);
      if (!cell) {
        break;
      }
      shown += cell->ch;
      sameAttribute =
          sameAttribute && (!expected.attribute || cell->attribute == *expected.attribute);
    }
    if (shown != expected.text || !sameAttribute) {
      found.push_back(file + ":" + std::to_string(expected.line) + ": expected '" + expected.text +
                      "' at column " + std::to_string(expected.column) + ", row " +
                      std::to_string(expected.row) + ", found '" + shown + "'" +
                      (shown == expected.text ? " in another attribute" : ""));
    }
  }
  return found;
}

} // namespace velmora::applications
