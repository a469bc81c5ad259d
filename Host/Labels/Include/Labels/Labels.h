// What Velmora paints: five labels down and to the right, each in the
// foreground its word names, on the background in force when it started.
// The rows are labels.txt's.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

namespace velmora::labels {

// The foreground of a label written in the attribute in force at the start.
inline constexpr int kStartForeground = -1;

struct Label {
  int column;
  int row;
  std::string_view format; // the positioned print's format for the label
  int foreground;          // an EFI colour, or kStartForeground
  std::string_view text;   // ends in a 0, as it comes from a literal
};

inline constexpr Label kLabels[] = {
#include <Labels/Rows.inc>
};

inline constexpr std::size_t kLabelCount = std::size(kLabels);

struct Cell {
  int column;
  int row;
};

// Where a console's cursor stands once Label has been written in full.
constexpr Cell endOf(const Label &label) {
  return {label.column + static_cast<int>(label.text.size()), label.row};
}

// Where the cursor stands once Velmora has returned to a shell whose
// standard output is the console: just after the last label.
inline constexpr Cell kEndCursor = endOf(kLabels[kLabelCount - 1]);

// The attribute Label is written in when Velmora starts with Start: its
// foreground on Start's background.
constexpr unsigned attributeFor(const Label &label, unsigned start) {
  return label.foreground == kStartForeground
             ? start
             : (start & 0x70) | static_cast<unsigned>(label.foreground);
}

} // namespace velmora::labels
