// The boots made known to the start, and a host boot's plan made of its
// parts' plans.
#include "Registry.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

namespace velmora::firmwaretests {
namespace {

struct Known {
  std::vector<const Boot *> boots;
  std::map<const Boot *, const char *> names;
};

Known &known() {
  static Known boots;
  return boots;
}

// A host's parts that can't share its boot, found as its plan is made: a
// fault in the tests, said before anything boots.
[[noreturn]] void refuse(const Boot &host, const Boot &part, const std::string &why) {
  throw std::logic_error(std::string(nameOf(host)) + ": " + nameOf(part) +
                         " can't be its part: " + why);
}

// The suite's name without a shell's "/Shell", as a host lists its parts.
std::string_view suiteOf(const Boot &part) {
  const std::string_view name = nameOf(part);
  return name.substr(0, name.find('/'));
}

// Where Part stands in its host's list, if it is there.
std::optional<std::size_t> placeOf(const Boot &part) {
  std::istringstream names{std::string(part.host->parts != nullptr ? part.host->parts : "")};
  std::size_t place = 0;
  for (std::string name; names >> name; ++place) {
    if (name == suiteOf(part)) {
      return place;
    }
  }
  return std::nullopt;
}

// FAT's name of a drive file: its names are alike in any case.
std::string folded(std::string_view path) {
  std::string name(path);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return name;
}

// What of Part's plan is the whole boot's and differs from First's, the
// first part's (which the host's plan is made from), each named; or empty.
std::string differenceOf(const qemu::GuestOptions &first, const qemu::GuestOptions &part) {
  const std::pair<bool, const char *> differences[] = {
      {part.pressKeys != first.pressKeys, "pressKeys"},
      {part.endText != first.endText, "endText"},
      {part.screenshotText != first.screenshotText, "screenshotText"},
      {part.failText != first.failText, "failText"},
      {part.firmware != first.firmware, "firmware"},
      {part.secureBoot != first.secureBoot, "secureBoot"},
      {part.path != first.path, "path"},
      {part.loader != first.loader, "loader"},
      {part.leanMachine != first.leanMachine, "leanMachine"},
      {part.cacheDirectory != first.cacheDirectory, "cacheDirectory"},
      {part.qemu != first.qemu, "qemu"},
      {part.firmwareCode != first.firmwareCode, "firmwareCode"},
      {part.firmwareVariables != first.firmwareVariables, "firmwareVariables"},
      {part.shellDrive != first.shellDrive, "shellDrive"},
      {!part.disks.empty(), "disks"},
      {part.screenshot.has_value(), "screenshot (the host takes its first part's)"},
      {part.graphics != first.graphics, "graphics"},
      {part.timeout != first.timeout, "timeout"},
      {part.onSerial != nullptr || part.onStarting != nullptr || part.onKeys != nullptr ||
           part.keyboard != -1,
       "a watcher of its own (onSerial, onStarting, keyboard)"},
      {part.powerOff != first.powerOff, "powerOff"},
      {part.qemuOptions != first.qemuOptions, "qemuOptions"},
  };
  std::string all;
  for (const auto &[differs, what] : differences) {
    if (differs) {
      all += (all.empty() ? "" : ", ") + std::string(what);
    }
  }
  return all;
}

} // namespace

bool registerBoot(const char *suite, const Boot &boot) {
  known().boots.push_back(&boot);
  known().names[&boot] = suite;
  return true;
}

const char *nameOf(const Boot &boot) { return known().names.at(&boot); }

const std::vector<const Boot *> &registeredBoots() { return known().boots; }

const Boot *bootNamed(std::string_view suite) {
  for (const Boot *boot : known().boots) {
    if (suite == nameOf(*boot)) {
      return boot;
    }
  }
  return nullptr;
}

std::vector<const Boot *> partsOf(const Boot &host) {
  std::vector<const Boot *> parts;
  for (const Boot *boot : known().boots) {
    if (boot->host == &host) {
      if (!placeOf(*boot)) {
        refuse(host, *boot, "its suite is not among the host's parts");
      }
      parts.push_back(boot);
    }
  }
  std::stable_sort(parts.begin(), parts.end(),
                   [](const Boot *a, const Boot *b) { return *placeOf(*a) < *placeOf(*b); });
  return parts;
}

qemu::GuestOptions planOf(const Boot &boot) {
  if (boot.plan != nullptr) {
    return boot.plan();
  }
  const std::vector<const Boot *> parts = partsOf(boot);
  if (parts.empty()) {
    throw std::logic_error(std::string(nameOf(boot)) + ": a host without parts");
  }
  qemu::GuestOptions options = parts.front()->plan();
  std::map<std::string, qemu::DriveFile> files;
  for (const Boot *part : parts) {
    if (part->run != nullptr) {
      refuse(boot, *part, "it has a run of its own, and the host's boot is one run");
    }
    qemu::GuestOptions own = part->plan();
    if (part != parts.back() &&
        std::none_of(own.script.begin(), own.script.end(), qemu::isStatusReport)) {
      refuse(boot, *part, "it has no status report, where the part after it would begin");
    }
    if (part != parts.front()) {
      if (const std::string difference = differenceOf(options, own); !difference.empty()) {
        refuse(boot, *part, "its plan differs from the first part's in " + difference);
      }
      options.script.insert(options.script.end(), own.script.begin(), own.script.end());
      // Any part that expects a script error lets the script go on past it.
      options.scriptErrorEnds = options.scriptErrorEnds && own.scriptErrorEnds;
    }
    for (const qemu::DriveFile &file : own.files) {
      const auto [had, added] = files.try_emplace(folded(file.path), file);
      if (!added && had->second.source != file.source) {
        refuse(boot, *part,
               "its drive file " + file.path + " is another's " + had->second.path + " on FAT");
      }
      if (added && part != parts.front()) {
        options.files.push_back(file);
      }
    }
  }
  return options;
}

} // namespace velmora::firmwaretests
