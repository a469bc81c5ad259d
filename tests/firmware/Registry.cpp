// The boots made known to the start, and a host boot's plan made of its
// parts' plans.
#include "Registry.h"

#include <algorithm>
#include <map>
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

// What of a later part's options its host's boot would leave out, named
// for the failure: the host boots its first part's options (First, with
// the files and script lines of the parts before), and of a later part
// only its files and script lines. A file at a path there already must be
// the same file.
std::string unshared(const qemu::GuestOptions &first, const qemu::GuestOptions &part) {
  std::string names;
  const auto differs = [&names](bool different, const char *name) {
    if (different) {
      names += (names.empty() ? "" : ", ") + std::string(name);
    }
  };
  const auto sameDisks = [](const std::vector<qemu::DiskImage> &a,
                            const std::vector<qemu::DiskImage> &b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const qemu::DiskImage &x, const qemu::DiskImage &y) {
                        return x.image == y.image && x.bus == y.bus && x.name == y.name;
                      });
  };
  differs(part.architecture != first.architecture, "architecture");
  differs(part.firmware != first.firmware, "firmware");
  differs(part.secureBoot != first.secureBoot, "secureBoot");
  differs(part.path != first.path, "path");
  differs(part.loader != first.loader, "loader");
  differs(part.leanMachine != first.leanMachine, "leanMachine");
  differs(part.cacheDirectory != first.cacheDirectory, "cacheDirectory");
  differs(part.qemu != first.qemu, "qemu");
  differs(part.firmwareCode != first.firmwareCode, "firmwareCode");
  differs(part.firmwareVariables != first.firmwareVariables, "firmwareVariables");
  differs(std::any_of(part.files.begin(), part.files.end(),
                      [&](const qemu::DriveFile &file) {
                        return std::any_of(first.files.begin(), first.files.end(),
                                           [&](const qemu::DriveFile &had) {
                                             return had.path == file.path &&
                                                    had.source != file.source;
                                           });
                      }),
          "files (a path an earlier part has, from another file)");
  differs(part.shellDrive != first.shellDrive, "shellDrive");
  differs(!sameDisks(part.disks, first.disks), "disks");
  // Taken at the host's first report, which is the first part's.
  differs(part.screenshot.has_value(), "screenshot");
  differs(part.graphics != first.graphics, "graphics");
  differs(part.timeout != first.timeout, "timeout");
  differs(static_cast<bool>(part.onSerial) || static_cast<bool>(part.onStarting) ||
              static_cast<bool>(part.onKeys),
          "onSerial, onStarting or onKeys");
  differs(part.powerOff != first.powerOff, "powerOff");
  differs(part.keyboard != first.keyboard, "keyboard");
  differs(part.qemuOptions != first.qemuOptions, "qemuOptions");
  differs(part.pressKeys != first.pressKeys, "pressKeys");
  differs(part.endText != first.endText, "endText");
  differs(part.screenshotText != first.screenshotText, "screenshotText");
  differs(part.failText != first.failText, "failText");
  return names;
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
      parts.push_back(boot);
    }
  }
  return parts;
}

qemu::GuestOptions planOf(const Boot &boot) {
  if (boot.plan != nullptr) {
    return boot.plan();
  }
  qemu::GuestOptions options;
  bool first = true;
  for (const Boot *part : partsOf(boot)) {
    if (part->run != nullptr) {
      throw std::logic_error(std::string(nameOf(*part)) + ", a part of " + nameOf(boot) +
                             ", has a run of its own, which its host never calls: give it "
                             "to the host");
    }
    qemu::GuestOptions own = part->plan();
    if (first) {
      options = std::move(own);
      first = false;
      continue;
    }
    if (const std::string names = unshared(options, own); !names.empty()) {
      throw std::logic_error(std::string(nameOf(*part)) + ", a part of " + nameOf(boot) +
                             ", differs from the first part in options the host takes from "
                             "the first part alone: " +
                             names);
    }
    // The boot goes on past a script error if any part expects one; each
    // part's view is still judged by its own rule (partView).
    options.scriptErrorEnds = options.scriptErrorEnds && own.scriptErrorEnds;
    for (qemu::DriveFile &file : own.files) {
      if (std::none_of(options.files.begin(), options.files.end(),
                       [&](const qemu::DriveFile &had) { return had.path == file.path; })) {
        options.files.push_back(std::move(file));
      }
    }
    options.script.insert(options.script.end(), own.script.begin(), own.script.end());
  }
  return options;
}

} // namespace velmora::firmwaretests
