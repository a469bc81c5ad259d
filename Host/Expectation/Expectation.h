// An application's own end-to-end expectation, expected.txt in its folder,
// read here and nowhere else, and held to a screen the application left:
//
//   status 0x0                     the status the image returns
//   COLUMN ROW ATTRIBUTE TEXT      TEXT from that cell on (column and row
//                                  from 0), in ATTRIBUTE (an EFI colour
//                                  such as 0x0F, or "any")
//
// with '#' starting a comment line. The screen is the one the shell ran the
// image on, cleared first: the simulation's console, the serial console
// of real firmware, or the console a LAVA job logged (Host/Lava).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora::applications {

struct ExpectedText {
  int column = 0;
  int row = 0;
  std::optional<std::uint8_t> attribute; // none: any
  std::string text;                      // ASCII
  int line = 0;                          // in the file, for the messages
};

struct Expectation {
  std::uint64_t status = 0;
  std::vector<ExpectedText> texts;
};

// The expectation, or Error naming the file, the line and its fault.
std::optional<Expectation> readExpectation(const std::filesystem::path &file, std::string &error);

// A cell of the screen: its character (ASCII, else '?') and attribute, or
// nothing off the screen.
struct ShownCell {
  char ch;
  std::uint8_t attribute;
};
using CellAt = std::function<std::optional<ShownCell>(int column, int row)>;

// Each way the run differs from the expectation, one line each (none: it
// is as expected). File names the expectation in them.
std::vector<std::string> differences(const Expectation &expectation, const std::string &file,
                                     std::optional<std::uint64_t> status, const CellAt &cellAt);

std::string hex(std::uint64_t value);

} // namespace velmora::applications
