// Reads a built EFI image's headers and fails unless it is what a UEFI
// loader expects of an application: a PE32 (or PE32+) image for the given
// machine, of the EFI-application subsystem, relocatable (a base relocation
// table, relocations not stripped), importing nothing, with an entry point,
// each section's bytes in the file and none over the headers. The options
// add the rules of PeImage.h.
//
//   velmora-image-check IMAGE MACHINE [--position-independent] [--signable] [--sbat]
//                                         MACHINE: one of the platform's architectures
//   velmora-image-check --sizes IMAGE...  the size of each image and its sections
#include "PeImage.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> readFile(const char *path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), {});
}

int usage(const char *command) {
  const std::string machines = velmora::architectureChoices("|", "|");
  std::fprintf(stderr,
               "usage: %s IMAGE %s [--position-independent] [--signable] [--sbat]\n"
               "       %s --sizes IMAGE...\n",
               command, machines.c_str(), command);
  return 2;
}

} // namespace

int main(int argc, char **argv) {
  using namespace velmora::image;
  if (argc >= 2 && std::string(argv[1]) == "--sizes") {
    for (int index = 2; index < argc; index++) {
      const std::vector<std::uint8_t> bytes = readFile(argv[index]);
      if (bytes.empty()) {
        std::fprintf(stderr, "%s: cannot read\n", argv[index]);
        return 1;
      }
      std::printf("%s: %s\n", argv[index], describeSizes(bytes).c_str());
    }
    return 0;
  }
  if (argc < 3 || !knownArchitecture(argv[2])) {
    return usage(argv[0]);
  }
  Rules rules;
  for (int index = 3; index < argc; index++) {
    const std::string option = argv[index];
    if (option == "--position-independent") {
      rules.positionIndependent = true;
    } else if (option == "--signable") {
      rules.signable = true;
    } else if (option == "--sbat") {
      rules.sbat = true;
    } else {
      return usage(argv[0]);
    }
  }
  const std::vector<std::uint8_t> bytes = readFile(argv[1]);
  if (bytes.empty()) {
    std::fprintf(stderr, "%s: cannot read\n", argv[1]);
    return 1;
  }
  const std::vector<std::string> faults = checkImage(bytes, argv[2], rules);
  for (const std::string &fault : faults) {
    std::fprintf(stderr, "%s: %s\n", argv[1], fault.c_str());
  }
  if (faults.empty()) {
    std::printf("%s: PE image for %s, EFI application, relocatable, no imports%s%s\n", argv[1],
                argv[2], rules.signable ? ", signable" : "", rules.sbat ? ", SBAT data" : "");
  }
  return faults.empty() ? 0 : 1;
}
