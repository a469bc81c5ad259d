// What a part of a host's boot sees of it: its own status reports, and the
// serial bytes from the line end of the report before them up to that of
// its last report (to the end for the last part), the offsets from there;
// judged by the part's own session rules, where the host's let more by.
#include <algorithm>
#include <string>

#include "Registry.h"
#include "Session.h"
#include "ShellScript.h"

namespace velmora::firmwaretests {
namespace {

std::size_t reportsIn(const std::vector<std::string> &script) {
  return static_cast<std::size_t>(
      std::count_if(script.begin(), script.end(), qemu::isStatusReport));
}

// Where the line of Report ends in Serial, its CR LF included.
std::size_t afterReportLine(const qemu::GuestResult &result, std::size_t report) {
  const std::size_t end = result.serial.find("\r\n", result.reports[report].offset);
  return end == std::string::npos ? result.serial.size() : end + 2;
}

// The reports from First of the host's on, Count of them.
qemu::GuestResult slice(const qemu::GuestResult &whole, std::size_t first, std::size_t count,
                        bool last) {
  qemu::GuestResult view = whole;
  const std::size_t reports = whole.reports.size();
  const std::size_t begin = first == 0            ? 0
                            : first - 1 < reports ? afterReportLine(whole, first - 1)
                                                  : whole.serial.size();
  const std::size_t end = last || first + count - 1 >= reports
                              ? whole.serial.size()
                              : afterReportLine(whole, first + count - 1);
  view.serial = whole.serial.substr(begin, end - begin);
  view.reports.clear();
  for (std::size_t index = first; index < std::min(first + count, reports); ++index) {
    view.reports.push_back({whole.reports[index].offset - begin, whole.reports[index].status});
  }
  return view;
}

// The failure a boot of the part's own rules would have come to in the
// bytes of View: the host's boot goes on past a script error where another
// part expects one (planOf), which the part's own boot stops at, failed.
std::string ownFailure(const qemu::GuestOptions &own, const qemu::GuestOptions &host,
                       const qemu::GuestResult &view) {
  if (!own.scriptErrorEnds || host.scriptErrorEnds) {
    return {};
  }
  qemu::ShellSession judge({.loader = own.path == qemu::BootPath::Fast, .rules = own});
  judge.serial(view.serial, {});
  return judge.result().failure;
}

} // namespace

qemu::GuestResult partView(const Boot &part, const qemu::GuestResult &whole) {
  const std::vector<const Boot *> parts = partsOf(*part.host);
  std::size_t first = 0;
  for (const Boot *each : parts) {
    const qemu::GuestOptions own = each->plan();
    const std::size_t count = reportsIn(own.script);
    if (each == &part) {
      qemu::GuestResult view = slice(whole, first, count, each == parts.back());
      if (view.failure.empty()) {
        view.failure = ownFailure(own, planOf(*part.host), view);
      }
      return view;
    }
    first += count;
  }
  return whole;
}

} // namespace velmora::firmwaretests
