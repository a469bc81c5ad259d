// Reading back the line VelmoraProbe prints once its command has returned
// (its format is VelmoraProbe.cpp's):
//
//   PROBE execute=0x0 status=0x0 attribute=0x1F cursor=25,12
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "Screen.h"

namespace velmora::probe {

struct ProbeReport {
  std::uint64_t execute = 0; // what the shell's Execute returned
  std::uint64_t status = 0;  // the command's own status
  unsigned attribute = 0;    // the console's, as the command left it
  terminal::Position cursor;
};

// The first whole report line in Serial.
std::optional<ProbeReport> probeReport(std::string_view serial);

} // namespace velmora::probe
