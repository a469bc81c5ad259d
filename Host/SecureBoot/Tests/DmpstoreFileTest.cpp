// The enrollment file: the record layout checked against a file the
// firmware's own shell wrote (`dmpstore -all -s` on OVMF X64, a few of its
// records kept), and the order and attributes that enroll a key set.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string_view>

#include "DmpstoreFile.h"

namespace velmora::secureboot {
namespace {

std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<std::uint8_t> firmwareFile() {
  std::ifstream file(VELMORA_SECUREBOOT_FIXTURES "/ovmf-x64-dmpstore.bin", std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

TEST(Crc32, MatchesTheStandardCheckValues) {
  EXPECT_EQ(crc32(bytesOf("")), 0x00000000u);
  EXPECT_EQ(crc32(bytesOf("a")), 0xE8B7BE43u);
  EXPECT_EQ(crc32(bytesOf("123456789")), 0xCBF43926u);
}

TEST(ParseGuid, StoresTheFirstThreeFieldsLittleEndian) {
  const Guid global = {0x61, 0xdf, 0xe4, 0x8b, 0xca, 0x93, 0xd2, 0x11,
                       0xaa, 0x0d, 0x00, 0xe0, 0x98, 0x03, 0x2b, 0x8c};
  EXPECT_EQ(parseGuid("8be4df61-93ca-11d2-aa0d-00e098032b8c"), global);
  EXPECT_EQ(parseGuid("8BE4DF61-93CA-11D2-AA0D-00E098032B8C"), global);
  for (std::string_view bad : {"", "8be4df61-93ca-11d2-aa0d-00e098032b8", "8be4df61-93ca-11d2-aa0d-00e098032b8c0",
                               "8be4df6193ca-11d2-aa0d-00e098032b8c", "8be4df61-93ca-11d2-aa0d-00e098032b8g",
                               "{8be4df61-93ca-11d2-aa0d-00e098032b8c}"}) {
    EXPECT_EQ(parseGuid(bad), std::nullopt) << bad;
  }
}

TEST(DmpstoreFile, ReadsAndRewritesTheFirmwaresOwnFileByteForByte) {
  const auto original = firmwareFile();
  ASSERT_FALSE(original.empty());
  const auto variables = readDmpstoreFile(original);
  ASSERT_TRUE(variables.has_value());
  struct Expected {
    std::u16string_view name;
    std::uint32_t attributes;
    std::size_t dataSize;
  };
  const Expected expected[] = {{u"BootOrder", 0x7, 6},    {u"Timeout", 0x7, 2},    {u"VendorKeysNv", 0x23, 1},
                               {u"certdb", 0x27, 4},      {u"SecureBoot", 0x6, 1}, {u"SetupMode", 0x6, 1}};
  ASSERT_EQ(variables->size(), std::size(expected));
  std::vector<std::uint8_t> rewritten;
  for (std::size_t index = 0; index < variables->size(); index++) {
    const Variable &variable = (*variables)[index];
    EXPECT_EQ(variable.name, expected[index].name);
    EXPECT_EQ(variable.attributes, expected[index].attributes);
    EXPECT_EQ(variable.data.size(), expected[index].dataSize);
    const auto record = dmpstoreRecord(variable);
    rewritten.insert(rewritten.end(), record.begin(), record.end());
  }
  EXPECT_EQ(rewritten, original);
  EXPECT_EQ((*variables)[4].vendor, parseGuid("8be4df61-93ca-11d2-aa0d-00e098032b8c"));
  EXPECT_EQ((*variables)[4].data, std::vector<std::uint8_t>{0}); // Secure Boot off
}

TEST(DmpstoreFile, RefusesADamagedFile) {
  const auto original = firmwareFile();
  ASSERT_FALSE(original.empty());
  auto flipped = original;
  flipped[30] ^= 0x01;
  EXPECT_EQ(readDmpstoreFile(flipped), std::nullopt) << "a changed byte";
  const std::span<const std::uint8_t> whole(original);
  EXPECT_EQ(readDmpstoreFile(whole.first(whole.size() - 1)), std::nullopt) << "a record cut short";
  EXPECT_EQ(readDmpstoreFile(whole.first(5)), std::nullopt) << "sizes cut short";
  const auto empty = readDmpstoreFile({});
  ASSERT_TRUE(empty.has_value()) << "no records at all";
  EXPECT_TRUE(empty->empty());
}

TEST(Enrollment, SetsDbAndKekBeforeThePlatformKey) {
  const auto variables = enrollment({1}, {2, 2}, {3, 3, 3});
  ASSERT_EQ(variables.size(), 3u);
  const auto global = parseGuid("8be4df61-93ca-11d2-aa0d-00e098032b8c");
  const auto database = parseGuid("d719b2cb-3d3a-4596-a3bc-dad00e67656f");
  struct Expected {
    std::u16string_view name;
    std::optional<Guid> vendor;
    std::size_t dataSize;
  };
  const Expected expected[] = {{u"db", database, 1}, {u"KEK", global, 2}, {u"PK", global, 3}};
  for (std::size_t index = 0; index < 3; index++) {
    EXPECT_EQ(variables[index].name, expected[index].name);
    EXPECT_EQ(variables[index].vendor, expected[index].vendor);
    EXPECT_EQ(variables[index].data.size(), expected[index].dataSize);
    // Non-volatile, boot and runtime access, time-based authenticated write.
    EXPECT_EQ(variables[index].attributes, 0x27u);
  }
}

} // namespace
} // namespace velmora::secureboot
