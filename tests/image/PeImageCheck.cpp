// Reads a built EFI image's headers and fails unless it is what a UEFI
// loader expects of an application: a PE32 (or PE32+) image for the given
// machine, of the EFI-application subsystem, relocatable (a base relocation
// table, relocations not stripped), importing nothing, with an entry point.
// An image whose code only addresses relative to itself has nothing to fix
// up, and the linker writes no table for it: --position-independent lets the
// table be missing (the relocations must still not be marked stripped).
//
//   velmora-image-check IMAGE MACHINE [--position-independent]
//                                         MACHINE: IA32, X64, AARCH64 or ARM
//   velmora-image-check --sizes IMAGE...  the size of each image and its sections
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Expected {
  uint16_t machine;
  uint16_t magic; // 0x10B for PE32, 0x20B for PE32+
};

const std::map<std::string, Expected> kArchitectures = {
    {"IA32", {0x014C, 0x010B}},
    {"X64", {0x8664, 0x020B}},
    {"AARCH64", {0xAA64, 0x020B}},
    // Thumb, the one 32-bit Arm machine UEFI loads.
    {"ARM", {0x01C2, 0x010B}},
};

constexpr uint16_t kSubsystemEfiApplication = 10;
constexpr uint16_t kRelocsStripped = 0x0001;
constexpr uint16_t kExecutableImage = 0x0002;
constexpr unsigned kImportDirectory = 1;
constexpr unsigned kBaseRelocationDirectory = 5;

class Image {
public:
  explicit Image(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  bool has(size_t offset, size_t length) const {
    return offset <= bytes_.size() && length <= bytes_.size() - offset;
  }
  uint16_t u16(size_t offset) const {
    return has(offset, 2) ? uint16_t(bytes_[offset] | bytes_[offset + 1] << 8) : 0;
  }
  uint32_t u32(size_t offset) const {
    return has(offset, 4) ? uint32_t(u16(offset)) | uint32_t(u16(offset + 2)) << 16 : 0;
  }
  std::string name(size_t offset) const {
    std::string text;
    for (size_t index = 0; index < 8 && has(offset + index, 1) && bytes_[offset + index]; index++) {
      text += char(bytes_[offset + index]);
    }
    return text;
  }
  size_t size() const { return bytes_.size(); }

private:
  std::vector<uint8_t> bytes_;
};

std::vector<uint8_t> readFile(const char *path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

// One line per image: its size in bytes, then each section with the bytes
// it takes in the file and in memory.
int reportSizes(int count, char **paths) {
  for (int index = 0; index < count; index++) {
    const Image pe(readFile(paths[index]));
    if (pe.size() == 0) {
      std::fprintf(stderr, "%s: cannot read\n", paths[index]);
      return 1;
    }
    std::printf("%s: %zu bytes", paths[index], pe.size());
    const size_t fileHeader = pe.u32(0x3C) + 4;
    const uint16_t sections = pe.u16(fileHeader + 2);
    const size_t table = fileHeader + 20 + pe.u16(fileHeader + 16);
    for (uint16_t section = 0; section < sections; section++) {
      const size_t header = table + section * 40;
      std::printf("  %s %u/%u", pe.name(header).c_str(), pe.u32(header + 16), pe.u32(header + 8));
    }
    std::printf("  (section: file/memory bytes)\n");
  }
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  if (argc >= 2 && std::string(argv[1]) == "--sizes") {
    return reportSizes(argc - 2, argv + 2);
  }
  const bool positionIndependent = argc == 4 && std::string(argv[3]) == "--position-independent";
  if ((argc != 3 && !positionIndependent) || !kArchitectures.count(argv[2])) {
    std::fprintf(
        stderr,
        "usage: %s IMAGE IA32|X64|AARCH64|ARM [--position-independent] | --sizes IMAGE...\n",
        argv[0]);
    return 2;
  }
  const Image pe(readFile(argv[1]));
  if (pe.size() == 0) {
    std::fprintf(stderr, "%s: cannot read\n", argv[1]);
    return 1;
  }
  const Expected want = kArchitectures.at(argv[2]);

  std::vector<std::string> faults;
  auto check = [&faults](bool ok, const std::string &what) {
    if (!ok) {
      faults.push_back(what);
    }
  };
  check(pe.u16(0) == 0x5A4D, "no MZ signature");
  const uint32_t peOffset = pe.u32(0x3C);
  check(pe.has(peOffset, 24) && pe.u32(peOffset) == 0x00004550, "no PE signature");
  if (faults.empty()) {
    const size_t fileHeader = peOffset + 4;
    const size_t optional = fileHeader + 20;
    const uint16_t machine = pe.u16(fileHeader);
    const uint16_t characteristics = pe.u16(fileHeader + 18);
    const uint16_t magic = pe.u16(optional);
    char text[96];
    std::snprintf(text, sizeof text, "machine 0x%04X, not 0x%04X", machine, want.machine);
    check(machine == want.machine, text);
    std::snprintf(text, sizeof text, "optional header magic 0x%03X, not 0x%03X", magic, want.magic);
    check(magic == want.magic, text);
    check((characteristics & kExecutableImage) != 0, "not marked executable");
    check((characteristics & kRelocsStripped) == 0, "relocations stripped");
    check(pe.u32(optional + 16) != 0, "no entry point");
    const uint16_t subsystem = pe.u16(optional + 68);
    std::snprintf(text, sizeof text, "subsystem %u, not %u (EFI application)", subsystem,
                  kSubsystemEfiApplication);
    check(subsystem == kSubsystemEfiApplication, text);
    // The data directories follow the fixed part, which is 96 bytes for PE32
    // and 112 for PE32+.
    const size_t directories = optional + (magic == 0x020B ? 112 : 96);
    const uint32_t directoryCount = pe.u32(directories - 4);
    auto directorySize = [&](unsigned index) {
      return index < directoryCount ? pe.u32(directories + index * 8 + 4) : 0u;
    };
    check(positionIndependent || directorySize(kBaseRelocationDirectory) != 0,
          "no base relocation table");
    check(directorySize(kImportDirectory) == 0, "imports from other images");
  }

  for (const std::string &fault : faults) {
    std::fprintf(stderr, "%s: %s\n", argv[1], fault.c_str());
  }
  if (faults.empty()) {
    std::printf("%s: PE image for %s, EFI application, relocatable, no imports\n", argv[1],
                argv[2]);
  }
  return faults.empty() ? 0 : 1;
}
