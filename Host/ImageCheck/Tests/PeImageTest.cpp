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

const std::string kGoodSbat =
    std::string(kSbatVersionLine) + "\nvelmora,1,Velmora,velmora,1.0,https://velmora.invalid/\n";

// One base relocation block for the code's page: a 64-bit address at 0x10,
// then padding.
const std::string kGoodRelocations =
    std::string("\x00\x10\x00\x00\x0C\x00\x00\x00\x10\xA0\x00\x00", 12);

struct SectionLayout {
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
struct ImageLayout {
  bool pe32Plus = true;
  std::uint16_t machine = 0x8664;
  std::uint32_t sectionAlignment = 0x1000;
  std::uint32_t fileAlignment = 0x20;
  std::uint64_t imageBase = 0x140000000;
  std::uint16_t dllCharacteristics = 0x0140; // DYNAMIC_BASE, NX_COMPAT
  std::uint32_t headerSize = 0x200;
  std::vector<SectionLayout> sections = {
      {".text", kSectionCode | kSectionExecute | kSectionRead, 0x1000, 0x30, 0x200, 0x40, ""},
      {".data", kSectionInitializedData | kSectionRead | kSectionWrite, 0x2000, 0x80, 0x240, 0x20,
       ""},
      {".sbat", kSectionInitializedData | kSectionRead, 0x3000, std::uint32_t(kGoodSbat.size()),
       0x260, 0x100, kGoodSbat},
      {".reloc", kSectionInitializedData | kSectionRead | 0x02000000, 0x4000, 0x0C, 0x360, 0x20,
       kGoodRelocations},
  };
  std::size_t fileSize = 0x380;
  std::uint32_t entryPoint = 0x1000;
  std::uint32_t imageSize = 0x5000;
  std::uint16_t sectionCount = 0xFFFF; // 0xFFFF: as many as there are
  std::uint32_t directoryCount = 16;
  std::uint16_t optionalSize = 0; // 0: as long as 16 directories take
  std::uint32_t relocationAddress = 0x4000;
  std::uint32_t relocationSize = 0x0C;
  // A certificate table after the file's sections (a signed image): one
  // PKCS#7 entry of this many bytes, none when 0; then the file cut short by
  // CutOff bytes.
  std::uint32_t certificateSize = 0;
  std::uint16_t certificateRevision = 0x0200;
  std::uint32_t certificateOffset = 0;    // 0: at the end of the sections' data
  std::uint32_t certificateTableSize = 0; // 0: the entry's size
  std::size_t cutOff = 0;
};

void put16(std::vector<std::uint8_t> &bytes, std::size_t at, std::uint32_t value) {
  bytes[at] = std::uint8_t(value);
  bytes[at + 1] = std::uint8_t(value >> 8);
}
void put32(std::vector<std::uint8_t> &bytes, std::size_t at, std::uint32_t value) {
  put16(bytes, at, value & 0xFFFF);
  put16(bytes, at + 2, value >> 16);
}

std::vector<std::uint8_t> build(const ImageLayout &layout) {
  std::vector<std::uint8_t> bytes(layout.fileSize + layout.certificateSize, 0);
  bytes[0] = 'M';
  bytes[1] = 'Z';
  put32(bytes, 0x3C, 0x40);
  std::memcpy(&bytes[0x40], "PE\0\0", 4);
  const std::size_t fileHeader = 0x44;
  const std::size_t directories = layout.pe32Plus ? 112 : 96;
  const std::size_t optionalSize =
      layout.optionalSize != 0 ? layout.optionalSize : directories + 16 * 8;
  put16(bytes, fileHeader, layout.machine);
  put16(bytes, fileHeader + 2,
        layout.sectionCount == 0xFFFF ? std::uint32_t(layout.sections.size())
                                      : layout.sectionCount);
  put16(bytes, fileHeader + 16, std::uint32_t(optionalSize));
  put16(bytes, fileHeader + 18, 0x0022); // EXECUTABLE_IMAGE, LARGE_ADDRESS_AWARE
  const std::size_t optional = fileHeader + 20;
  put16(bytes, optional, layout.pe32Plus ? 0x020B : 0x010B);
  put32(bytes, optional + 16, layout.entryPoint);
  if (layout.pe32Plus) {
    put32(bytes, optional + 24, std::uint32_t(layout.imageBase));
    put32(bytes, optional + 28, std::uint32_t(layout.imageBase >> 32));
  } else {
    put32(bytes, optional + 28, std::uint32_t(layout.imageBase));
  }
  put32(bytes, optional + 32, layout.sectionAlignment);
  put32(bytes, optional + 36, layout.fileAlignment);
  put32(bytes, optional + 56, layout.imageSize);
  put32(bytes, optional + 60, layout.headerSize);
  put16(bytes, optional + 68, 10); // EFI application
  put16(bytes, optional + 70, layout.dllCharacteristics);
  put32(bytes, optional + directories - 4, layout.directoryCount);
  put32(bytes, optional + directories + 5 * 8, layout.relocationAddress); // base relocations
  put32(bytes, optional + directories + 5 * 8 + 4, layout.relocationSize);
  if (layout.certificateSize != 0) {
    const std::uint32_t at =
        layout.certificateOffset != 0 ? layout.certificateOffset : std::uint32_t(layout.fileSize);
    put32(bytes, optional + directories + 4 * 8, at);
    put32(bytes, optional + directories + 4 * 8 + 4,
          layout.certificateTableSize != 0 ? layout.certificateTableSize : layout.certificateSize);
    put32(bytes, layout.fileSize, layout.certificateSize);
    put16(bytes, layout.fileSize + 4, layout.certificateRevision);
    put16(bytes, layout.fileSize + 6, 0x0002); // PKCS#7 signed data
  }
  std::size_t header = optional + optionalSize;
  for (const SectionLayout &section : layout.sections) {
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
  bytes.resize(bytes.size() - std::min(layout.cutOff, bytes.size()));
  return bytes;
}

SectionLayout &section(ImageLayout &layout, const std::string &name) {
  for (SectionLayout &candidate : layout.sections) {
    if (candidate.name == name) {
      return candidate;
    }
  }
  throw std::logic_error("no section " + name);
}

void setSbat(ImageLayout &layout, const std::string &text) {
  section(layout, ".sbat").contents = text;
  section(layout, ".sbat").virtualSize = std::uint32_t(text.size());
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
  EXPECT_EQ(joined(checkImage(build(ImageLayout{}), "X64", kEveryRule)), "");
  ImageLayout ia32;
  ia32.pe32Plus = false;
  ia32.machine = 0x014C;
  EXPECT_EQ(joined(checkImage(build(ia32), "IA32", kEveryRule)), "");
}

// 32-bit Arm images are Thumb (0x01C2), the one Arm machine UEFI loads;
// lld-link marks them 0x01C4, Thumb-2 as Windows has it, which the
// firmware refuses, so the build rewrites the field.
TEST(ImageCheck, ArmIsThumbNotTheLinkersMark) {
  ImageLayout arm;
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
    ImageLayout layout;
    // One block for the code's page: two fixups, then the table ends.
    std::string block(12, '\0');
    const std::uint16_t entries[] = {std::uint16_t(c.type << 12 | 0x10),
                                     std::uint16_t(c.type << 12 | 0x18)};
    block[1] = 0x10;
    block[4] = 12;
    std::memcpy(&block[8], entries, sizeof entries);
    section(layout, ".reloc").contents = block;
    EXPECT_EQ(joined(checkImage(build(layout), "X64", kEveryRule)), c.reported);
  }
}

// Zero-initialized data alone may take no room in the file when it says so.
TEST(ImageCheck, UninitializedDataNeedsNoRawData) {
  ImageLayout layout;
  section(layout, ".data") = {
      ".bss", kSectionUninitializedData | kSectionRead | kSectionWrite, 0x2000, 0x80, 0, 0, ""};
  EXPECT_EQ(joined(checkImage(build(layout), "X64", kEveryRule)), "");
}

struct Fault {
  const char *name;
  std::function<void(ImageLayout &)> inflict;
  Rules rules; // the rules that must catch it
  const char *reported;
  long count = 1; // sentences reported in all
};

class ImageFault : public testing::TestWithParam<Fault> {};

TEST_P(ImageFault, IsNamedByItsRuleAndPassesWithoutIt) {
  ImageLayout layout;
  GetParam().inflict(layout);
  const std::vector<std::uint8_t> image = build(layout);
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
              [](ImageLayout &layout) {
                section(layout, ".data").rawOffset = 0;
                section(layout, ".data").rawSize = 0;
              },
              kLoader, "section .data: initialized data with no raw data in the file"},
        Fault{"SectionOverTheHeaders",
              [](ImageLayout &layout) {
                section(layout, ".text").virtualAddress = 0x100;
                layout.entryPoint = 0x100; // still in the code
              },
              kLoader, "section .text at 0x100 starts inside the headers"},
        Fault{"RawDataInTheHeaders",
              [](ImageLayout &layout) { section(layout, ".data").rawOffset = 0x1C0; }, kLoader,
              "section .data: raw data at 0x1C0, inside the headers"},
        Fault{"RawDataPastTheFile",
              [](ImageLayout &layout) { section(layout, ".reloc").rawSize = 0x200; }, kLoader,
              "section .reloc: raw data 0x360+0x200 past the end of the file"},
        Fault{"HeadersLongerThanTheFile", [](ImageLayout &layout) { layout.headerSize = 0x400; },
              kLoader, "headers of 1024 bytes, longer than the file",
              5}, // and each section's raw data in them
        // What Microsoft's UEFI CA signs.
        Fault{"SectionAlignment64", [](ImageLayout &layout) { layout.sectionAlignment = 64; },
              kSignable, "section alignment 64, not a multiple of 4096"},
        Fault{"NoNxCompat", [](ImageLayout &layout) { layout.dllCharacteristics = 0x0040; },
              kSignable, "not marked NX_COMPAT"},
        Fault{
            "WritableCode",
            [](ImageLayout &layout) { section(layout, ".text").characteristics |= kSectionWrite; },
            kSignable, "section .text is both writable and executable"},
        Fault{"ExecutableData",
              [](ImageLayout &layout) {
                section(layout, ".data").characteristics |= kSectionExecute;
              },
              kSignable, "section .data is both writable and executable"},
        // What shim reads.
        Fault{"NoSbat", [](ImageLayout &layout) { section(layout, ".sbat").name = ".rdata"; },
              kSbat, "no .sbat section"},
        Fault{"SbatWithoutVersionLine",
              [](ImageLayout &layout) {
                setSbat(layout, "velmora,1,Velmora,velmora,1.0,https://x/\n");
              },
              kSbat, ".sbat: line 1 is not the SBAT version line"},
        Fault{"SbatVersionOnly",
              [](ImageLayout &layout) { setSbat(layout, std::string(kSbatVersionLine) + "\n"); },
              kSbat, ".sbat: no component line besides the SBAT version"},
        Fault{"SbatLineShort",
              [](ImageLayout &layout) {
                setSbat(layout,
                        std::string(kSbatVersionLine) + "\nvelmora,1,Velmora,velmora,1.0\n");
              },
              kSbat, ".sbat: line 2 has 5 fields, not 6"},
        Fault{"SbatEmptyField",
              [](ImageLayout &layout) {
                setSbat(layout,
                        std::string(kSbatVersionLine) + "\nvelmora,1,,velmora,1.0,https://x/\n");
              },
              kSbat, ".sbat: line 2 has an empty field"},
        Fault{"SbatGenerationNotANumber",
              [](ImageLayout &layout) {
                setSbat(layout, std::string(kSbatVersionLine) +
                                    "\nvelmora,1a,Velmora,velmora,1.0,https://x/\n");
              },
              kSbat, ".sbat: line 2: generation \"1a\" is not a positive integer"},
        Fault{"SbatGenerationZero",
              [](ImageLayout &layout) {
                setSbat(layout, std::string(kSbatVersionLine) +
                                    "\nvelmora,0,Velmora,velmora,1.0,https://x/\n");
              },
              kSbat, ".sbat: line 2: generation \"0\" is not a positive integer"},
        Fault{"SbatComponentTwice",
              [](ImageLayout &layout) {
                const std::string line = "velmora,1,Velmora,velmora,1.0,https://x/\n";
                setSbat(layout, std::string(kSbatVersionLine) + "\n" + line + line);
              },
              kSbat, ".sbat: line 3 names the component velmora again"},
        Fault{
            "SbatUnterminated",
            [](ImageLayout &layout) { setSbat(layout, kGoodSbat.substr(0, kGoodSbat.size() - 1)); },
            kSbat, ".sbat: not lines of text each ending in a newline"}),
    [](const testing::TestParamInfo<Fault> &info) { return std::string(info.param.name); });

// The SBAT text ends at the section's size in memory, or at a NUL before it.
TEST(ImageCheck, SbatEndsAtItsVirtualSizeOrNul) {
  ImageLayout padded;
  section(padded, ".sbat").contents = kGoodSbat + std::string("\0\0garbage", 9);
  section(padded, ".sbat").virtualSize = std::uint32_t(kGoodSbat.size() + 9);
  EXPECT_EQ(joined(checkImage(build(padded), "X64", kSbat)), "");
  ImageLayout cut;
  section(cut, ".sbat").virtualSize = std::uint32_t(kGoodSbat.size() - 1);
  EXPECT_NE(joined(checkImage(build(cut), "X64", kSbat)).find("ending in a newline"),
            std::string::npos);
}

// What the firmware's loader refuses, or hangs on, the check refuses too:
// each row is one fault with the check's words, and what OVMF (IA32, Secure
// Boot off) did with Velmora.efi damaged the same way when its shell started
// it, booted once to record it (a 20 s timeout; "not booted" for the rows
// added beside them; the rows that name both, on IA32 and X64 alike unless
// they say otherwise, from the firmware's shell after a warm start). Where OVMF runs the image
// anyway, the check is as strict as shim, which signed images meet.
TEST(ImageCheck, RefusesWhatTheFirmwaresLoaderRefuses) {
  struct Row {
    const char *name;
    std::function<void(ImageLayout &)> inflict;
    const char *reported;
    const char *firmware; // OVMF's verdict on the same damage
  };
  const Row rows[] = {
      {"SizeOfImage smaller than the sections",
       [](ImageLayout &layout) { layout.imageSize = 0x3000; },
       "section .sbat ends at 0x3083, past SizeOfImage (0x3000)", "refused: Load Error"},
      {"an entry point outside the image", [](ImageLayout &layout) { layout.entryPoint = 0x10000; },
       "entry point 0x10000 is not inside an executable section",
       "hangs: no status by the timeout"},
      {"an entry point in a data section", [](ImageLayout &layout) { layout.entryPoint = 0x2000; },
       "entry point 0x2000 is not inside an executable section", "hangs: no status by the timeout"},
      {"NumberOfRvaAndSizes 0xFFFFFFFF",
       [](ImageLayout &layout) { layout.directoryCount = 0xFFFFFFFF; },
       "4294967295 data directories, more than the 16 there are", "refused: Unsupported"},
      {"a relocation table outside the image",
       [](ImageLayout &layout) { layout.relocationAddress = 0x6000; },
       "base relocation directory 0x6000+0xC outside the image (0x5000 bytes)",
       "refused: Load Error"},
      {"a relocation table larger than its data",
       [](ImageLayout &layout) { layout.relocationSize = 0x100; },
       "base relocation table 0x4000+0x100 larger than its section's data in the file",
       "runs (0x0): OVMF reads the table as far as its blocks go; shim is stricter"},
      {"a relocation block that does not fit its table",
       [](ImageLayout &layout) { section(layout, ".reloc").contents[4] = 0x40; },
       "base relocation block at 0x0 of 64 bytes does not fit the table (0xC bytes)",
       "(not booted)"},
      {"a fixup outside the image",
       [](ImageLayout &layout) { section(layout, ".reloc").contents[1] = 0x50; },
       "base relocations that fix up bytes outside the image (0x5000 bytes)", "(not booted)"},
      {"a section past SizeOfImage",
       [](ImageLayout &layout) { section(layout, ".reloc").virtualSize = 0x2000; },
       "section .reloc ends at 0x6000, past SizeOfImage (0x5000)", "refused: Load Error"},
      {"two sections at one address",
       [](ImageLayout &layout) { section(layout, ".data").virtualAddress = 0x1000; },
       "section .data at 0x1000 overlaps section .text before it",
       "runs (0x0): the later section is copied over the earlier"},
      {"zero sections", [](ImageLayout &layout) { layout.sectionCount = 0; }, "no sections",
       "hangs: no status by the timeout"},
      {"a certificate table past the end of the file",
       [](ImageLayout &layout) {
         layout.certificateSize = 0x100;
         layout.certificateTableSize = 0x400;
       },
       "certificate table 0x380+0x400 past the end of the file (0x480)", "refused: Unsupported"},
      {"a signed image with its last 500 bytes cut off",
       [](ImageLayout &layout) {
         layout.certificateSize = 0x300;
         layout.cutOff = 500;
       },
       "certificate table 0x380+0x300 past the end of the file (0x48C)", "refused: Unsupported"},
      // These six as OVMF IA32 and X64 each did with Velmora.efi so damaged.
      {"SizeOfImage of almost 2 GiB", [](ImageLayout &layout) { layout.imageSize = 0x7FF00000; },
       "SizeOfImage 0x7FF00000, more than the 0x5000 its sections take",
       "refused: Out of Resources"},
      {"SectionAlignment 0", [](ImageLayout &layout) { layout.sectionAlignment = 0; },
       "section alignment 0x0, not a power of two at least the file alignment (0x20)",
       "refused: Invalid Parameter"},
      {"NumberOfRvaAndSizes 6, SizeOfOptionalHeader as for 16",
       [](ImageLayout &layout) { layout.directoryCount = 6; },
       "6 data directories end at byte 160 of the optional header, which says it has 240",
       "refused: Unsupported"},
      {"SizeOfHeaders not a multiple of FileAlignment",
       [](ImageLayout &layout) { layout.headerSize = 0x210; },
       "SizeOfHeaders 0x210, not a multiple of the file alignment (0x20)", "refused: Unsupported"},
      {"ImageBase moved by 0x200", [](ImageLayout &layout) { layout.imageBase += 0x200; },
       "image base 0x140000200, not on 64 KiB",
       "runs, no labels: IA32 Unsupported (0x80000003), X64 0x0"},
      {".text VirtualSize halved",
       [](ImageLayout &layout) {
         section(layout, ".text").contents = std::string(0x40, '\xCC');
         section(layout, ".text").virtualSize = 0x20;
       },
       "section .text: bytes in the file past its 0x20 in memory, which the loader leaves out",
       "runs, no labels: IA32 Unsupported (0x80000003), X64 0x3"},
      {"FileAlignment not a power of two", [](ImageLayout &layout) { layout.fileAlignment = 0x30; },
       "file alignment 0x30, not a power of two up to 0x10000", "(not booted)"},
      {"SizeOfImage not a multiple of SectionAlignment",
       [](ImageLayout &layout) { layout.imageSize = 0x5800; },
       "SizeOfImage 0x5800, not a multiple of the section alignment (0x1000)", "(not booted)"},
      {"a certificate of another revision",
       [](ImageLayout &layout) {
         layout.certificateSize = 0x100;
         layout.certificateRevision = 0x0100;
       },
       "certificate at 0x380 of revision 0x0100 and type 0x0002, not a UEFI one", "(not booted)"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(std::string(row.name) + "; the firmware: " + row.firmware);
    ImageLayout layout;
    row.inflict(layout);
    const std::vector<std::string> faults = checkImage(build(layout), "X64", kLoader);
    EXPECT_NE(joined(faults).find(row.reported), std::string::npos) << joined(faults);
  }
  // A signed image whole is well-formed.
  ImageLayout signedImage;
  signedImage.certificateSize = 0x300;
  EXPECT_EQ(joined(checkImage(build(signedImage), "X64", kEveryRule)), "");
}

} // namespace
} // namespace velmora::image
