// What Velmora paints: five labels down and to the right, each in the
// foreground its word names, on the background in force when it started.
#pragma once

#include <array>
#include <string_view>

#include "Screen.h"

namespace velmora::qemu {

struct Label {
  std::string_view text;
  terminal::Position at;
  // The foreground; kStartForeground for the one in force at the start.
  int foreground;
};

inline constexpr int kStartForeground = -1;

inline constexpr std::array<Label, 5> kVelmoraLabels = {{
    {"ODRIX [highlight]", {4, 4}, 0x0F},
    {"ODRIX [blue color]", {6, 6}, 0x01},
    {"ODRIX [green color]", {8, 8}, 0x02},
    {"ODRIX [normal]", {10, 10}, kStartForeground},
    {"ODRIX [error]", {12, 12}, 0x0E},
}};

// The cursor once Velmora has returned: just after the last label.
inline constexpr terminal::Position kVelmoraEndCursor = {25, 12};

// The attribute a label is written in when Velmora starts with Start.
constexpr terminal::Attribute labelAttribute(const Label &label, terminal::Attribute start) {
  if (label.foreground == kStartForeground) {
    return start;
  }
  return static_cast<terminal::Attribute>((start & 0x70) | label.foreground);
}

// Whether every label stands on Screen, text only.
inline bool velmoraLabelsShown(const terminal::Screen &screen) {
  for (const Label &label : kVelmoraLabels) {
    if (screen.text(label.at, static_cast<int>(label.text.size())) != label.text) {
      return false;
    }
  }
  return true;
}

} // namespace velmora::qemu
