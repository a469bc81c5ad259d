// The boots made known to the start, and a host boot's plan made of its
// parts' plans.
#include "Registry.h"

#include <algorithm>
#include <map>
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
    qemu::GuestOptions own = part->plan();
    if (first) {
      options = std::move(own);
      first = false;
      continue;
    }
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
