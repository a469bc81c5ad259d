// --list-boots, what BootTests.cmake reads as ctest starts to make a CTest
// test of each boot: a line for each boot that applies to the architecture
// (a host for its parts), "Name Seconds Store Filter": its name, its
// seconds, the store template it starts from ("fast", "fast-secure-boot";
// "-" for none), which the boots that share it wait for while the first of
// them makes it, and the gtest filter of its suites.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "Registry.h"

namespace velmora::firmwaretests {

int listBoots() {
  for (const Boot *boot : registeredBoots()) {
    if (boot->host != nullptr || (boot->applies != nullptr && !boot->applies())) {
      continue;
    }
    qemu::GuestOptions options;
    try {
      options = planOf(*boot);
    } catch (const std::logic_error &error) {
      // CTest makes a failing test of a listing that fails, which says why.
      std::fprintf(stderr, "%s\n", error.what());
      return 1;
    }
    const char *store = options.path != qemu::BootPath::Fast ? "-"
                        : options.secureBoot                 ? "fast-secure-boot"
                                                             : "fast";
    std::string filter;
    const std::vector<const Boot *> parts = partsOf(*boot);
    for (const Boot *suite : parts.empty() ? std::vector<const Boot *>{boot} : parts) {
      filter += (filter.empty() ? "" : ":") + std::string(nameOf(*suite)) + ".*";
    }
    std::printf("%s %g %s %s\n", nameOf(*boot), boot->seconds, store, filter.c_str());
  }
  return 0;
}

} // namespace velmora::firmwaretests
