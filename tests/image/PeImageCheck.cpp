// Reads a built EFI image's headers and fails unless it is what a UEFI
// loader expects of an application: a PE32 (or PE32+) image for the given
// machine, of the EFI-application subsystem, relocatable (a base relocation
// table, relocations not stripped), importing nothing, with an entry point.
//
//   velmora-image-check IMAGE MACHINE     MACHINE: IA32, X64 or AARCH64
//   velmora-image-check --sizes IMAGE...  the size of each image and its sections
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

struct Expected {
  uint16_t Machine;
  uint16_t Magic; // 0x10B for PE32, 0x20B for PE32+
};

const std::map<std::string, Expected> kArchitectures = {
    {"IA32", {0x014C, 0x010B}},
    {"X64", {0x8664, 0x020B}},
    {"AARCH64", {0xAA64, 0x020B}},
};

constexpr uint16_t kSubsystemEfiApplication = 10;
constexpr uint16_t kRelocsStripped = 0x0001;
constexpr uint16_t kExecutableImage = 0x0002;
constexpr unsigned kImportDirectory = 1;
constexpr unsigned kBaseRelocationDirectory = 5;

class Image {
public:
  explicit Image(std::vector<uint8_t> Bytes) : Bytes_(std::move(Bytes)) {}
  bool Has(size_t Offset, size_t Size) const {
    return Offset <= Bytes_.size() && Size <= Bytes_.size() - Offset;
  }
  uint16_t U16(size_t Offset) const {
    return Has(Offset, 2) ? uint16_t(Bytes_[Offset] | Bytes_[Offset + 1] << 8) : 0;
  }
  uint32_t U32(size_t Offset) const {
    return Has(Offset, 4) ? uint32_t(U16(Offset)) | uint32_t(U16(Offset + 2)) << 16 : 0;
  }
  std::string Name(size_t Offset) const {
    std::string Text;
    for (size_t Index = 0; Index < 8 && Has(Offset + Index, 1) && Bytes_[Offset + Index]; Index++) {
      Text += char(Bytes_[Offset + Index]);
    }
    return Text;
  }
  size_t Size() const { return Bytes_.size(); }

private:
  std::vector<uint8_t> Bytes_;
};

std::vector<uint8_t> ReadFile(const char *Path) {
  std::ifstream File(Path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(File), {});
}

// One line per image: its size in bytes, then each section with the bytes
// it takes in the file and in memory.
int ReportSizes(int Count, char **Paths) {
  for (int Index = 0; Index < Count; Index++) {
    const Image Pe(ReadFile(Paths[Index]));
    if (Pe.Size() == 0) {
      std::fprintf(stderr, "%s: cannot read\n", Paths[Index]);
      return 1;
    }
    std::printf("%s: %zu bytes", Paths[Index], Pe.Size());
    const size_t FileHeader = Pe.U32(0x3C) + 4;
    const uint16_t Sections = Pe.U16(FileHeader + 2);
    const size_t Table = FileHeader + 20 + Pe.U16(FileHeader + 16);
    for (uint16_t Section = 0; Section < Sections; Section++) {
      const size_t Header = Table + Section * 40;
      std::printf("  %s %u/%u", Pe.Name(Header).c_str(), Pe.U32(Header + 16), Pe.U32(Header + 8));
    }
    std::printf("  (section: file/memory bytes)\n");
  }
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  if (argc >= 2 && std::string(argv[1]) == "--sizes") {
    return ReportSizes(argc - 2, argv + 2);
  }
  if (argc != 3 || !kArchitectures.count(argv[2])) {
    std::fprintf(stderr, "usage: %s IMAGE IA32|X64|AARCH64 | --sizes IMAGE...\n", argv[0]);
    return 2;
  }
  const Image Pe(ReadFile(argv[1]));
  if (Pe.Size() == 0) {
    std::fprintf(stderr, "%s: cannot read\n", argv[1]);
    return 1;
  }
  const Expected Want = kArchitectures.at(argv[2]);

  std::vector<std::string> Faults;
  auto Check = [&Faults](bool Ok, const std::string &What) {
    if (!Ok) {
      Faults.push_back(What);
    }
  };
  Check(Pe.U16(0) == 0x5A4D, "no MZ signature");
  const uint32_t PeOffset = Pe.U32(0x3C);
  Check(Pe.Has(PeOffset, 24) && Pe.U32(PeOffset) == 0x00004550, "no PE signature");
  if (Faults.empty()) {
    const size_t FileHeader = PeOffset + 4;
    const size_t Optional = FileHeader + 20;
    const uint16_t Machine = Pe.U16(FileHeader);
    const uint16_t Characteristics = Pe.U16(FileHeader + 18);
    const uint16_t Magic = Pe.U16(Optional);
    char Text[96];
    std::snprintf(Text, sizeof Text, "machine 0x%04X, not 0x%04X", Machine, Want.Machine);
    Check(Machine == Want.Machine, Text);
    std::snprintf(Text, sizeof Text, "optional header magic 0x%03X, not 0x%03X", Magic, Want.Magic);
    Check(Magic == Want.Magic, Text);
    Check((Characteristics & kExecutableImage) != 0, "not marked executable");
    Check((Characteristics & kRelocsStripped) == 0, "relocations stripped");
    Check(Pe.U32(Optional + 16) != 0, "no entry point");
    const uint16_t Subsystem = Pe.U16(Optional + 68);
    std::snprintf(Text, sizeof Text, "subsystem %u, not %u (EFI application)", Subsystem,
                  kSubsystemEfiApplication);
    Check(Subsystem == kSubsystemEfiApplication, Text);
    // The data directories follow the fixed part, which is 96 bytes for PE32
    // and 112 for PE32+.
    const size_t Directories = Optional + (Magic == 0x020B ? 112 : 96);
    const uint32_t DirectoryCount = Pe.U32(Directories - 4);
    auto DirectorySize = [&](unsigned Index) {
      return Index < DirectoryCount ? Pe.U32(Directories + Index * 8 + 4) : 0u;
    };
    Check(DirectorySize(kBaseRelocationDirectory) != 0, "no base relocation table");
    Check(DirectorySize(kImportDirectory) == 0, "imports from other images");
  }

  for (const std::string &Fault : Faults) {
    std::fprintf(stderr, "%s: %s\n", argv[1], Fault.c_str());
  }
  if (Faults.empty()) {
    std::printf("%s: PE image for %s, EFI application, relocatable, no imports\n", argv[1],
                argv[2]);
  }
  return Faults.empty() ? 0 : 1;
}
