// The image checks on small images written here: one that keeps every rule,
// and the same image with one fault each, which the check must name.
#include "PeImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace velmora::image {
namespace {

constexpr std::uint32_t kCode = 0x00000020;
constexpr std::uint32_t kInitializedData = 0x00000040;
constexpr std::uint32_t kUninitializedData = 0x00000080;
constexpr std::uint32_t kExecute = 0x20000000;
constexpr std::uint32_t kRead = 0x40000000;
constexpr std::uint32_t kWrite = 0x80000000;

const std::string kGoodSbat =
    std::string(kSbatVersionLine) + "\nvelmora,1,Velmora,velmora,1.0,https://velmora.invalid/\n";

struct SectionSpec {
  std::string name;
  std::uint32_t characteristics;
  std::uint32_t virtualAddress;
  std::uint32_t virtualSize;
  std::uint32_t rawOffset;
  std::uint32_t rawSize;
  std::string contents;
};

// An X64 EFI application as the kit's linker lays one out: headers of 0x200
// bytes, sections on 4 KiB pages in memory and 32-byte steps in the file.
struct ImageSpec {
  bool pe32Plus = true;
  std::uint16_t machine = 0x8664;
  std::uint32_t sectionAlignment = 0x1000;
  std::uint16_t dllCharacteristics = 0x0140; // DYNAMIC_BASE, NX_COMPAT
  std::uint32_t headerSize = 0x200;
  std::vector<SectionSpec> sections = {
      {".text", kCode | kExecute | kRead, 0x1000, 0x30, 0x200, 0x40, ""},
      {".data", kInitializedData | kRead | kWrite, 0x2000, 0x80, 0x240, 0x20, ""},
      {".sbat", kInitializedData | kRead, 0x3000, std::uint32_t(kGoodSbat.size()), 0x260, 0x100,
       kGoodSbat},
      {".reloc", kInitializedData | kRead | 0x02000000, 0x4000, 0x0C, 0x360, 0x20, ""},
  };
  std::size_t fileSize = 0x380;
};

void put16(std::vector<std::uint8_t> &bytes, std::size_t at, std::uint32_t value) {
  bytes[at] = std::uint8_t(value);
  bytes[at + 1] = std::uint8_t(value >> 8);
}
void put32(std::vector<std::uint8_t> &bytes, std::size_t at, std::uint32_t value) {
  put16(bytes, at, value & 0xFFFF);
  put16(bytes, at + 2, value >> 16);
}

std::vector<std::uint8_t> build(const ImageSpec &spec) {
  std::vector<std::uint8_t> bytes(spec.fileSize, 0);
  bytes[0] = 'M';
  bytes[1] = 'Z';
  put32(bytes, 0x3C, 0x40);
  std::memcpy(&bytes[0x40], "PE\0\0", 4);
  const std::size_t fileHeader = 0x44;
  const std::size_t directories = spec.pe32Plus ? 112 : 96;
  const std::size_t optionalSize = directories + 16 * 8;
  put16(bytes, fileHeader, spec.machine);
  put16(bytes, fileHeader + 2, std::uint32_t(spec.sections.size()));
  put16(bytes, fileHeader + 16, std::uint32_t(optionalSize));
  put16(bytes, fileHeader + 18, 0x0022); // EXECUTABLE_IMAGE, LARGE_ADDRESS_AWARE
  const std::size_t optional = fileHeader + 20;
  put16(bytes, optional, spec.pe32Plus ? 0x020B : 0x010B);
  put32(bytes, optional + 16, 0x1000); // entry point
  put32(bytes, optional + 32, spec.sectionAlignment);
  put32(bytes, optional + 36, 0x20);
  put32(bytes, optional + 56, 0x5000);
  put32(bytes, optional + 60, spec.headerSize);
  put16(bytes, optional + 68, 10); // EFI application
  put16(bytes, optional + 70, spec.dllCharacteristics);
  put32(bytes, optional + directories - 4, 16);
  put32(bytes, optional + directories + 5 * 8, 0x4000); // base relocations
  put32(bytes, optional + directories + 5 * 8 + 4, 0x0C);
  std::size_t header = optional + optionalSize;
  for (const SectionSpec &section : spec.sections) {
    std::memcpy(&bytes[header], section.name.data(), std::min<std::size_t>(section.name.size(), 8));
    put32(bytes, header + 8, section.virtualSize);
    put32(bytes, header + 12, section.virtualAddress);
    put32(bytes, header + 16, section.rawSize);
    put32(bytes, header + 20, section.rawOffset);
    put32(bytes, header + 36, section.characteristics);
    header += 40;
    if (section.rawOffset + section.contents.size() <= bytes.size()) {
      std::memcpy(&bytes[section.rawOffset], section.contents.data(), section.contents.size());
    }
  }
  return bytes;
}

SectionSpec &section(ImageSpec &spec, const std::string &name) {
  for (SectionSpec &candidate : spec.sections) {
    if (candidate.name == name) {
      return candidate;
    }
  }
  throw std::logic_error("no section " + name);
}

void setSbat(ImageSpec &spec, const std::string &text) {
  section(spec, ".sbat").contents = text;
  section(spec, ".sbat").virtualSize = std::uint32_t(text.size());
}

const Rules kEveryRule{.positionIndependent = false, .signable = true, .sbat = true};

std::string joined(const std::vector<std::string> &faults) {
  std::string text;
  for (const std::string &fault : faults) {
    text += fault + "\n";
  }
  return text;
}

TEST(ImageCheck, WellFormedImageKeepsEveryRule) {
  EXPECT_EQ(joined(checkImage(build(ImageSpec{}), "X64", kEveryRule)), "");
  ImageSpec ia32;
  ia32.pe32Plus = false;
  ia32.machine = 0x014C;
  EXPECT_EQ(joined(checkImage(build(ia32), "IA32", kEveryRule)), "");
}

// 32-bit Arm images are Thumb (0x01C2), the one Arm machine UEFI loads;
// lld-link marks them 0x01C4, Thumb-2 as Windows has it, which the
// firmware refuses, so the build rewrites the field.
TEST(ImageCheck, ArmIsThumbNotTheLinkersMark) {
  ImageSpec arm;
  arm.pe32Plus = false;
  arm.machine = 0x01C2;
  EXPECT_EQ(joined(checkImage(build(arm), "ARM", kEveryRule)), "");
  arm.machine = 0x01C4;
  EXPECT_EQ(joined(checkImage(build(arm), "ARM", kEveryRule)), "machine 0x01C4, not 0x01C2\n");
}

// A loader applies whole addresses only: U-Boot refuses the halves of a
// MOVW/MOVT pair, which the kit's Arm build must therefore never emit.
TEST(ImageCheck, FixupsAreWholeAddresses) {
  struct Case {
    const char *name;
    std::uint16_t type;
    const char *reported; // empty: none
  };
  const Case cases[] = {
      {"32-bit address", 3, ""},
      {"64-bit address", 10, ""},
      {"Arm MOVW/MOVT", 5, "base relocations of type 5, which not every loader applies\n"},
      {"Thumb MOVW/MOVT", 7, "base relocations of type 7, which not every loader applies\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ImageSpec spec;
    // One block for the code's page: two fixups, then the table ends.
    std::string block(12, '\0');
    const std::uint16_t entries[] = {std::uint16_t(c.type << 12 | 0x10),
                                     std::uint16_t(c.type << 12 | 0x18)};
    block[1] = 0x10;
    block[4] = 12;
    std::memcpy(&block[8], entries, sizeof entries);
    section(spec, ".reloc").contents = block;
    EXPECT_EQ(joined(checkImage(build(spec), "X64", kEveryRule)), c.reported);
  }
}

// Zero-initialized data alone may take no room in the file when it says so.
TEST(ImageCheck, UninitializedDataNeedsNoRawData) {
  ImageSpec spec;
  section(spec, ".data") = {".bss", kUninitializedData | kRead | kWrite, 0x2000, 0x80, 0, 0, ""};
  EXPECT_EQ(joined(checkImage(build(spec), "X64", kEveryRule)), "");
}

struct Fault {
  const char *name;
  std::function<void(ImageSpec &)> inflict;
  Rules rules; // the rules that must catch it
  const char *reported;
  long count = 1; // sentences reported in all
};

class ImageFault : public testing::TestWithParam<Fault> {};

TEST_P(ImageFault, IsNamedByItsRuleAndPassesWithoutIt) {
  ImageSpec spec;
  GetParam().inflict(spec);
  const std::vector<std::uint8_t> image = build(spec);
  const std::string faults = joined(checkImage(image, "X64", kEveryRule));
  EXPECT_NE(faults.find(GetParam().reported), std::string::npos) << faults;
  // Nothing else is reported: each fault is one sentence of its own.
  EXPECT_EQ(std::count(faults.begin(), faults.end(), '\n'), GetParam().count) << faults;
  const Rules &rules = GetParam().rules;
  if (rules.signable || rules.sbat) {
    const Rules others{
        .positionIndependent = false, .signable = !rules.signable, .sbat = !rules.sbat};
    EXPECT_EQ(joined(checkImage(image, "X64", others)), "");
  }
}

const Rules kLoader{};
const Rules kSignable{.signable = true};
const Rules kSbat{.sbat = true};

INSTANTIATE_TEST_SUITE_P(
    Each, ImageFault,
    testing::Values(
        // What every loader relies on.
        Fault{"DataWithNoRawData",
              [](ImageSpec &spec) {
                section(spec, ".data").rawOffset = 0;
                section(spec, ".data").rawSize = 0;
              },
              kLoader, "section .data: initialized data with no raw data in the file"},
        Fault{"SectionOverTheHeaders",
              [](ImageSpec &spec) { section(spec, ".text").virtualAddress = 0x100; }, kLoader,
              "section .text at 0x100 starts inside the headers"},
        Fault{"RawDataInTheHeaders",
              [](ImageSpec &spec) { section(spec, ".data").rawOffset = 0x1C0; }, kLoader,
              "section .data: raw data at 0x1C0, inside the headers"},
        Fault{"RawDataPastTheFile",
              [](ImageSpec &spec) { section(spec, ".reloc").rawSize = 0x200; }, kLoader,
              "section .reloc: raw data 0x360+0x200 past the end of the file"},
        Fault{"HeadersLongerThanTheFile", [](ImageSpec &spec) { spec.headerSize = 0x400; }, kLoader,
              "headers of 1024 bytes, longer than the file",
              5}, // and each section's raw data in them
        // What Microsoft's UEFI CA signs.
        Fault{"SectionAlignment64", [](ImageSpec &spec) { spec.sectionAlignment = 64; }, kSignable,
              "section alignment 64, not a multiple of 4096"},
        Fault{"NoNxCompat", [](ImageSpec &spec) { spec.dllCharacteristics = 0x0040; }, kSignable,
              "not marked NX_COMPAT"},
        Fault{"WritableCode",
              [](ImageSpec &spec) { section(spec, ".text").characteristics |= kWrite; }, kSignable,
              "section .text is both writable and executable"},
        Fault{"ExecutableData",
              [](ImageSpec &spec) { section(spec, ".data").characteristics |= kExecute; },
              kSignable, "section .data is both writable and executable"},
        // What shim reads.
        Fault{"NoSbat", [](ImageSpec &spec) { section(spec, ".sbat").name = ".rdata"; }, kSbat,
              "no .sbat section"},
        Fault{"SbatWithoutVersionLine",
              [](ImageSpec &spec) { setSbat(spec, "velmora,1,Velmora,velmora,1.0,https://x/\n"); },
              kSbat, ".sbat: line 1 is not the SBAT version line"},
        Fault{"SbatVersionOnly",
              [](ImageSpec &spec) { setSbat(spec, std::string(kSbatVersionLine) + "\n"); }, kSbat,
              ".sbat: no component line besides the SBAT version"},
        Fault{"SbatLineShort",
              [](ImageSpec &spec) {
                setSbat(spec, std::string(kSbatVersionLine) + "\nvelmora,1,Velmora,velmora,1.0\n");
              },
              kSbat, ".sbat: line 2 has 5 fields, not 6"},
        Fault{"SbatEmptyField",
              [](ImageSpec &spec) {
                setSbat(spec,
                        std::string(kSbatVersionLine) + "\nvelmora,1,,velmora,1.0,https://x/\n");
              },
              kSbat, ".sbat: line 2 has an empty field"},
        Fault{"SbatGenerationNotANumber",
              [](ImageSpec &spec) {
                setSbat(spec, std::string(kSbatVersionLine) +
                                  "\nvelmora,1a,Velmora,velmora,1.0,https://x/\n");
              },
              kSbat, ".sbat: line 2: generation \"1a\" is not a positive integer"},
        Fault{"SbatGenerationZero",
              [](ImageSpec &spec) {
                setSbat(spec, std::string(kSbatVersionLine) +
                                  "\nvelmora,0,Velmora,velmora,1.0,https://x/\n");
              },
              kSbat, ".sbat: line 2: generation \"0\" is not a positive integer"},
        Fault{"SbatComponentTwice",
              [](ImageSpec &spec) {
                const std::string line = "velmora,1,Velmora,velmora,1.0,https://x/\n";
                setSbat(spec, std::string(kSbatVersionLine) + "\n" + line + line);
              },
              kSbat, ".sbat: line 3 names the component velmora again"},
        Fault{"SbatUnterminated",
              [](ImageSpec &spec) { setSbat(spec, kGoodSbat.substr(0, kGoodSbat.size() - 1)); },
              kSbat, ".sbat: not lines of text each ending in a newline"}),
    [](const testing::TestParamInfo<Fault> &info) { return std::string(info.param.name); });

// The SBAT text ends at the section's size in memory, or at a NUL before it.
TEST(ImageCheck, SbatEndsAtItsVirtualSizeOrNul) {
  ImageSpec padded;
  section(padded, ".sbat").contents = kGoodSbat + std::string("\0\0garbage", 9);
  section(padded, ".sbat").virtualSize = std::uint32_t(kGoodSbat.size() + 9);
  EXPECT_EQ(joined(checkImage(build(padded), "X64", kSbat)), "");
  ImageSpec cut;
  section(cut, ".sbat").virtualSize = std::uint32_t(kGoodSbat.size() - 1);
  EXPECT_NE(joined(checkImage(build(cut), "X64", kSbat)).find("ending in a newline"),
            std::string::npos);
}

} // namespace
} // namespace velmora::image
