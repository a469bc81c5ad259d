#include "ProbeReport.h"

#include <regex>
#include <string>

namespace velmora::probe {

std::optional<ProbeReport> probeReport(std::string_view serial) {
  // U-Boot's console makes the line's LF a CR LF, after the probe's own CR.
  static const std::regex pattern("PROBE execute=0x([0-9A-Fa-f]+) status=0x([0-9A-Fa-f]+) "
                                  "attribute=0x([0-9A-Fa-f]+) cursor=([0-9]+),([0-9]+)\r+\n");
  std::match_results<std::string_view::const_iterator> match;
  if (!std::regex_search(serial.begin(), serial.end(), match, pattern)) {
    return std::nullopt;
  }
  return ProbeReport{std::stoull(match[1].str(), nullptr, 16),
                     std::stoull(match[2].str(), nullptr, 16),
                     static_cast<unsigned>(std::stoul(match[3].str(), nullptr, 16)),
                     {std::stoi(match[4].str()), std::stoi(match[5].str())}};
}

} // namespace velmora::probe
