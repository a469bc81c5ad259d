// The loader's buffer logic against boot options laid out as GetVariable
// returns them, well-formed and broken in each way the parser must refuse.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "LoadOption.h"
#include "LoaderScript.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes node(uint8_t type, uint8_t subType, Bytes payload = {}, std::optional<uint16_t> length = {}) {
  const uint16_t size = length.value_or(uint16_t(4 + payload.size()));
  payload.insert(payload.begin(), {type, subType, uint8_t(size), uint8_t(size >> 8)});
  return payload;
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes &part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

const Bytes kEnd = node(END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE);
// What OVMF's shell option points at: a firmware volume, then a file in it
// (MEDIA_DEVICE_PATH, subtypes 7 and 6, each a GUID).
const Bytes kShellPath = join({node(4, 7, Bytes(16, 0xAA)), node(4, 6, Bytes(16, 0xBB)), kEnd});

struct OptionLayout {
  uint32_t attributes = LOAD_OPTION_ACTIVE;
  std::u16string description = u"EFI Internal Shell";
  bool terminated = true;
  Bytes path = kShellPath;
  std::optional<uint16_t> pathLength; // FilePathListLength when not the path's size
  Bytes optionalData;
};

Bytes layOut(const OptionLayout &layout) {
  const uint16_t pathLength = layout.pathLength.value_or(uint16_t(layout.path.size()));
  Bytes bytes;
  for (int shift = 0; shift < 32; shift += 8) {
    bytes.push_back(uint8_t(layout.attributes >> shift));
  }
  bytes.push_back(uint8_t(pathLength));
  bytes.push_back(uint8_t(pathLength >> 8));
  for (char16_t c : layout.description) {
    bytes.push_back(uint8_t(c));
    bytes.push_back(uint8_t(c >> 8));
  }
  if (layout.terminated) {
    bytes.insert(bytes.end(), {0, 0});
  }
  bytes.insert(bytes.end(), layout.path.begin(), layout.path.end());
  bytes.insert(bytes.end(), layout.optionalData.begin(), layout.optionalData.end());
  return bytes;
}

struct ParseCase {
  const char *name;
  void (*change)(OptionLayout &); // what this case does to the shell's option
  bool valid;
};

class ParseLoadOption : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseLoadOption, ReadsWellFormedOptionsInPlaceAndRefusesTheRest) {
  const ParseCase &test = GetParam();
  OptionLayout layout;
  test.change(layout);
  const Bytes data = layOut(layout);
  LOADER_LOAD_OPTION option = {};
  const EFI_STATUS status = LoaderParseLoadOption(data.data(), data.size(), &option);
  if (!test.valid) {
    EXPECT_EQ(status, EFI_INVALID_PARAMETER);
    return;
  }
  ASSERT_EQ(status, EFI_SUCCESS);
  EXPECT_EQ(option.Attributes, layout.attributes);
  EXPECT_EQ(std::u16string(option.Description), layout.description);
  const size_t pathOffset = 6 + (layout.description.size() + 1) * 2;
  EXPECT_EQ(static_cast<const void *>(option.FilePath), data.data() + pathOffset);
  EXPECT_EQ(option.FilePathSize, layout.path.size());
}

const Bytes kTwoInstances =
    join({node(4, 7, Bytes(16, 1)), node(END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE),
          node(4, 7, Bytes(16, 2)), kEnd});

INSTANTIATE_TEST_SUITE_P(
    Layouts, ParseLoadOption,
    testing::Values(
        ParseCase{"Shell", [](OptionLayout &) {}, true},
        ParseCase{"Inactive", [](OptionLayout &o) { o.attributes = 0; }, true},
        ParseCase{"OptionalDataAfterThePath",
                  [](OptionLayout &o) {
                    o.optionalData = {'N', 0, 'O', 0};
                  },
                  true},
        ParseCase{"EmptyDescription", [](OptionLayout &o) { o.description = u""; }, true},
        ParseCase{"EndNodeOnly", [](OptionLayout &o) { o.path = kEnd; }, true},
        ParseCase{"SecondInstance", [](OptionLayout &o) { o.path = kTwoInstances; }, true},
        ParseCase{"DescriptionRunsToTheEnd",
                  [](OptionLayout &o) {
                    o.terminated = false;
                    o.path = {};
                    o.pathLength = 0;
                  },
                  false},
        ParseCase{"NoPath", [](OptionLayout &o) { o.path = {}; }, false},
        ParseCase{"PathLongerThanTheVariable",
                  [](OptionLayout &o) { o.pathLength = uint16_t(o.path.size() + 1); }, false},
        ParseCase{"PathListCutBeforeItsEnd",
                  [](OptionLayout &o) { o.pathLength = uint16_t(o.path.size() - 1); }, false},
        ParseCase{"NoEndNode", [](OptionLayout &o) { o.path = node(4, 7, Bytes(16, 0)); }, false},
        ParseCase{"EndInstanceOnly",
                  [](OptionLayout &o) {
                    o.path = node(END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE);
                  },
                  false},
        ParseCase{"NodeShorterThanItsHeader",
                  [](OptionLayout &o) {
                    o.path = join({node(4, 7, {}, 3), kEnd});
                  },
                  false},
        ParseCase{"NodePastTheList",
                  [](OptionLayout &o) {
                    o.path = join({node(4, 7, {}, 40), kEnd});
                  },
                  false},
        ParseCase{"HalfANodeHeader",
                  [](OptionLayout &o) {
                    o.path = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE};
                  },
                  false}),
    [](const testing::TestParamInfo<ParseCase> &info) { return std::string(info.param.name); });

TEST(ParseLoadOption, RefusesDataTooShortForTheHeader) {
  const Bytes data = layOut({});
  LOADER_LOAD_OPTION option = {};
  for (size_t size : {0, 1, 6, 7}) {
    EXPECT_EQ(LoaderParseLoadOption(data.data(), size, &option), EFI_INVALID_PARAMETER) << size;
  }
}

TEST(LoaderDescriptionIs, MatchesTheWholeDescriptionOnly) {
  const struct {
    std::u16string own;
    bool matches;
  } cases[] = {
      {u"EFI Internal Shell", true},
      {u"EFI Internal Shel", false},
      {u"EFI Internal Shell2", false},
      {u"efi internal shell", false},
      {u"", false},
  };
  for (const auto &test : cases) {
    const LOADER_LOAD_OPTION option = {0, test.own.c_str(), nullptr, 0};
    EXPECT_EQ(LoaderDescriptionIs(&option, u"EFI Internal Shell"), test.matches)
        << std::string(test.own.begin(), test.own.end());
  }
}

TEST(LoaderBootOptionName, IsBootAndFourUpperCaseHexDigits) {
  const struct {
    uint16_t number;
    std::u16string name;
  } cases[] = {
      {0x0000, u"Boot0000"}, {0x0002, u"Boot0002"}, {0x1A2F, u"Boot1A2F"}, {0xFFFF, u"BootFFFF"}};
  for (const auto &test : cases) {
    CHAR16 name[LOADER_BOOT_OPTION_NAME_LENGTH];
    LoaderBootOptionName(test.number, name);
    EXPECT_EQ(std::u16string(name), test.name) << test.number;
  }
}

// A file path node of Name, NUL-terminated.
Bytes fileNode(std::u16string name) {
  Bytes payload;
  for (char16_t c : name + u'\0') {
    payload.push_back(uint8_t(c));
    payload.push_back(uint8_t(c >> 8));
  }
  return node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, payload);
}

// Where the loader runs from, as the firmware describes it: the drive's
// device path (PCI root, the disk's PCI function, its partition) and the
// image's file path on it.
const Bytes kPciRoot = node(2, 1, Bytes(8, 0));
const Bytes kDisk = node(1, 1, {0, 4});
const Bytes kPartition = node(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, Bytes(38, 0x11));
const Bytes kOwnDevice = join({kPciRoot, kDisk, kPartition, kEnd});
const Bytes kOwnFile = join({fileNode(u"\\EFI\\BOOT\\BOOTIA32.EFI"), kEnd});

TEST(LoaderIsOwnImage, TheOptionsThatNameTheLoadersOwnFileOnItsOwnDrive) {
  const struct {
    const char *name;
    Bytes path;
    bool own;
  } cases[] = {
      {"SameDeviceAndFile", join({kPciRoot, kDisk, kPartition, kOwnFile}), true},
      {"OtherCase",
       join({kPciRoot, kDisk, kPartition, fileNode(u"\\efi\\boot\\BootIa32.efi"), kEnd}), true},
      {"ForwardSlashes",
       join({kPciRoot, kDisk, kPartition, fileNode(u"/EFI/BOOT/BOOTIA32.EFI"), kEnd}), true},
      {"NoLeadingSeparator",
       join({kPciRoot, kDisk, kPartition, fileNode(u"EFI\\BOOT\\BOOTIA32.EFI"), kEnd}), true},
      {"OneNodePerFolder",
       join({kPciRoot, kDisk, kPartition, fileNode(u"\\EFI"), fileNode(u"\\BOOT\\"),
             fileNode(u"BOOTIA32.EFI"), kEnd}),
       true},
      {"FileOnly", kOwnFile, true},
      {"FromThePartitionOn", join({kPartition, kOwnFile}), true},
      {"OtherFile", join({kPciRoot, kDisk, kPartition, fileNode(u"\\Shell.efi"), kEnd}), false},
      {"FileNameCut",
       join({kPciRoot, kDisk, kPartition, fileNode(u"\\EFI\\BOOT\\BOOTIA32.EF"), kEnd}), false},
      {"FileNameLonger",
       join({kPciRoot, kDisk, kPartition, fileNode(u"\\EFI\\BOOT\\BOOTIA32.EFI2"), kEnd}), false},
      {"OtherFolder", join({kPciRoot, kDisk, kPartition, fileNode(u"\\BOOTIA32.EFI"), kEnd}),
       false},
      {"OtherDisk", join({kPciRoot, node(1, 1, {0, 5}), kPartition, kOwnFile}), false},
      {"OtherPartition",
       join({kPciRoot, kDisk, node(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, Bytes(38, 0x22)),
             kOwnFile}),
       false},
      {"OtherPartitionOnly",
       join({node(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, Bytes(38, 0x22)), kOwnFile}), false},
      // The tail of the drive's path that starts at no partition node.
      {"FromTheDiskOn", join({kDisk, kPartition, kOwnFile}), false},
      {"TheDriveWithoutAFile", kOwnDevice, false},
      {"TheFirmwaresShell", kShellPath, false},
  };
  for (const auto &test : cases) {
    SCOPED_TRACE(test.name);
    OptionLayout layout;
    layout.path = test.path;
    const Bytes data = layOut(layout);
    LOADER_LOAD_OPTION option = {};
    ASSERT_EQ(LoaderParseLoadOption(data.data(), data.size(), &option), EFI_SUCCESS);
    const auto *ownDevice = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(kOwnDevice.data());
    const auto *ownFile = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(kOwnFile.data());
    EXPECT_EQ(bool(LoaderIsOwnImage(&option, ownDevice, ownFile)), test.own);
    // Without the drive's path only the file alone can be told to be its own.
    EXPECT_EQ(bool(LoaderIsOwnImage(&option, nullptr, ownFile)), test.own && test.path == kOwnFile);
  }
}

TEST(LoaderShellStatus, IsAlwaysAnEfiStatus) {
  const struct {
    EFI_STATUS returned;
    EFI_STATUS status;
  } cases[] = {
      {0, EFI_SUCCESS},
      // The shell's own statuses: the codes without the error bit.
      {2, EFI_INVALID_PARAMETER},
      {14, EFI_NOT_FOUND},
      {15, EFI_ACCESS_DENIED},
      {26, EFI_SECURITY_VIOLATION},
      {EFI_NOT_FOUND, EFI_NOT_FOUND},
      {EFI_SECURITY_VIOLATION, EFI_SECURITY_VIOLATION},
      {EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES},
      // What the firmware's shells came back with after their script: no
      // status at all.
      {EFI_STATUS(0x8000000400030000), EFI_SUCCESS},
      {EFI_STATUS(0x8000000400130000), EFI_SUCCESS},
      {0x30000, EFI_SUCCESS},
      {0x0E22C8C4, EFI_SUCCESS},
      {EFI_ERROR_BIT, EFI_SUCCESS},
      {EncodeError(29), EFI_SUCCESS},
  };
  for (const auto &test : cases) {
    EXPECT_EQ(LoaderShellStatus(test.returned), test.status) << std::hex << test.returned;
  }
}

TEST(LoaderBuildShellOptions, RunsTheScriptAndComesBack) {
  CHAR16 buffer[128];
  UINT32 size = 0;
  ASSERT_EQ(LoaderBuildShellOptions(u"" LOADER_SCRIPT_PATH, buffer, 128, &size), EFI_SUCCESS);
  const std::u16string options(buffer);
  EXPECT_EQ(options, u"-nostartup -nomap -noversion -exit " LOADER_SCRIPT_PATH);
  EXPECT_EQ(size, (options.size() + 1) * sizeof(CHAR16));
}

TEST(LoaderBuildShellOptions, NeedsRoomForTheTerminatingNul) {
  CHAR16 wide[128];
  UINT32 size = 0;
  ASSERT_EQ(LoaderBuildShellOptions(u"a.nsh", wide, 128, &size), EFI_SUCCESS);
  const size_t needed = size / sizeof(CHAR16);
  std::vector<CHAR16> buffer(needed + 1, u'#');
  EXPECT_EQ(LoaderBuildShellOptions(u"a.nsh", buffer.data(), needed - 1, &size),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(buffer[needed - 1], u'#') << "wrote past its capacity";
  EXPECT_EQ(LoaderBuildShellOptions(u"a.nsh", buffer.data(), needed, &size), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(buffer.data()), std::u16string(wide));
  EXPECT_EQ(buffer[needed], u'#');
}

} // namespace
