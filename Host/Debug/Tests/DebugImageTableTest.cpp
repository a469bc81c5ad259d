// The debug image info table's walk on a small memory of the firmware's
// structures laid out by hand, for both pointer sizes: the image's base is
// found, and a broken table yields nothing rather than a wrong base.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "DebugImageTable.h"

namespace velmora::debug {
namespace {

// Byte-addressed memory with a few mapped regions.
class Memory {
public:
  void put(std::uint64_t address, const std::vector<std::uint8_t> &bytes) {
    for (std::size_t offset = 0; offset < bytes.size(); ++offset) {
      bytes_[address + offset] = bytes[offset];
    }
  }
  void word(std::uint64_t address, std::uint64_t value, unsigned size) {
    std::vector<std::uint8_t> bytes(size);
    for (unsigned index = 0; index < size; ++index) {
      bytes[index] = static_cast<std::uint8_t>(value >> (8 * index));
    }
    put(address, bytes);
  }
  ReadMemory reader() const {
    return [this](std::uint64_t address,
                  std::size_t length) -> std::optional<std::vector<std::uint8_t>> {
      ++reads;
      std::vector<std::uint8_t> out;
      for (std::size_t offset = 0; offset < length; ++offset) {
        const std::optional<std::uint8_t> byte = at(address + offset);
        if (!byte) {
          return std::nullopt;
        }
        out.push_back(*byte);
      }
      return out;
    };
  }
  mutable int reads = 0;

private:
  std::optional<std::uint8_t> at(std::uint64_t address) const {
    const auto byte = bytes_.find(address);
    if (byte == bytes_.end()) {
      return std::nullopt;
    }
    return byte->second;
  }
  std::map<std::uint64_t, std::uint8_t> bytes_;
};

// A PE image's first bytes: MZ, the PE header at 0x40, a COFF header with
// one section, an optional header of 0xF0 bytes, the section's header.
std::vector<std::uint8_t> peHeaders(std::uint16_t sections, char tag) {
  std::vector<std::uint8_t> bytes(0x40 + 24 + 0xF0 + 40u * sections, 0);
  bytes[0] = 'M';
  bytes[1] = 'Z';
  bytes[0x3C] = 0x40;
  std::memcpy(&bytes[0x40], "PE\0\0", 4);
  bytes[0x44] = 0x64;
  bytes[0x45] = 0x86;
  bytes[0x46] = static_cast<std::uint8_t>(sections);
  bytes[0x40 + 20] = 0xF0;
  bytes[0x40 + 24] = 0x0B; // PE32+
  bytes[0x40 + 25] = 0x02;
  for (std::uint16_t index = 0; index < sections; ++index) {
    bytes[0x40 + 24 + 0xF0 + 40u * index] = static_cast<std::uint8_t>(tag);
  }
  return bytes;
}

constexpr std::array<std::uint8_t, 16> kGuid = {0x77, 0x2E, 0x15, 0x49, 0xDA, 0x1A, 0x64, 0x47,
                                                0xB7, 0xA2, 0x7A, 0xFE, 0xFE, 0xD9, 0x5E, 0x8B};

// The firmware's structures for Pointer-sized pointers: the system table
// pointer at 12 MiB, the system table with two configuration tables (the
// debug image info table second), the table with a null slot and two
// images, the second the one looked for.
struct Firmware {
  Memory memory;
  std::uint64_t header = 0x20000;
  std::uint64_t wantedBase = 0x500000;

  explicit Firmware(unsigned pointer, bool signature = true) {
    std::vector<std::uint8_t> pointerStructure(24, 0);
    std::memcpy(pointerStructure.data(), signature ? "IBI SYST" : "IBI SYSX", 8);
    pointerStructure[8] = 0x00;
    pointerStructure[9] = 0x10; // the system table at 0x1000
    memory.put(12ull << 20, pointerStructure);
    const std::uint64_t system = 0x1000;
    memory.put(system, std::vector<std::uint8_t>(24 + 12 * pointer, 0));
    memory.word(system + 24 + 10 * pointer, 2, pointer);        // NumberOfTableEntries
    memory.word(system + 24 + 11 * pointer, 0x3000, pointer);   // ConfigurationTable
    std::vector<std::uint8_t> tables(2 * (16 + pointer), 0xAA); // another GUID first
    std::copy(kGuid.begin(), kGuid.end(), tables.begin() + 16 + pointer);
    for (unsigned index = 0; index < pointer; ++index) {
      tables[16 + pointer + 16 + index] = static_cast<std::uint8_t>(header >> (8 * index));
    }
    memory.put(0x3000, tables);
    memory.word(header, 0, 4);     // UpdateStatus
    memory.word(header + 4, 3, 4); // TableSize
    memory.word(header + 8, 0x21000, pointer);
    memory.put(0x21000, std::vector<std::uint8_t>(3 * pointer, 0));
    memory.word(0x21000 + pointer, 0x22000, pointer);
    memory.word(0x21000 + 2 * pointer, 0x23000, pointer);
    image(0x22000, 0x24000, 0x400000, pointer, peHeaders(2, 'a'));
    image(0x23000, 0x25000, wantedBase, pointer, peHeaders(2, 'b'));
  }

  void image(std::uint64_t info, std::uint64_t loaded, std::uint64_t base, unsigned pointer,
             std::vector<std::uint8_t> headers) {
    memory.word(info, 1, 4);
    memory.word(info + 4, 0, 4);
    memory.word(info + pointer, loaded, pointer);
    memory.put(loaded, std::vector<std::uint8_t>(8 * pointer + 16, 0));
    memory.word(loaded + 8 * pointer, base, pointer);
    memory.word(loaded + (8 * pointer + pointer + 7) / 8 * 8, 0x10000, 8);
    memory.put(base, headers);
  }
};

struct Case {
  const char *name;
  unsigned pointerSize;
  std::uint64_t memoryStart;
};

class DebugImageTableTest : public testing::TestWithParam<Case> {};

TEST_P(DebugImageTableTest, FindsTheImageFromTheSystemTablePointer) {
  const Case &c = GetParam();
  Firmware firmware(c.pointerSize);
  const ReadMemory read = firmware.memory.reader();
  const std::optional<std::uint64_t> system =
      findSystemTable(read, {c.pointerSize, c.memoryStart, 32ull << 20});
  ASSERT_EQ(system, 0x1000u);
  const std::optional<std::uint64_t> header = debugImageInfoTable(read, c.pointerSize, *system);
  ASSERT_EQ(header, firmware.header);
  const std::optional<DebugImageList> list = readDebugImageList(read, c.pointerSize, *header);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->images.size(), 2u); // the null slot skipped
  EXPECT_EQ(list->images[0].base, 0x400000u);
  EXPECT_EQ(list->images[1].size, 0x10000u);
  const std::vector<std::uint8_t> file = peHeaders(2, 'b');
  const std::vector<std::uint8_t> identity = *peIdentity(file);
  EXPECT_EQ(findImage(read, *list, identity, *peHeadersLength(file)), firmware.wantedBase);
  // Another image's headers are nowhere.
  const std::vector<std::uint8_t> other = peHeaders(2, 'c');
  EXPECT_FALSE(findImage(read, *list, *peIdentity(other), *peHeadersLength(other)));
}

TEST_P(DebugImageTableTest, ACacheReadsEachEntryOnce) {
  const Case &c = GetParam();
  Firmware firmware(c.pointerSize);
  const ReadMemory read = firmware.memory.reader();
  DebugImageCache cache;
  const std::vector<std::uint8_t> other = peHeaders(2, 'c');
  ASSERT_TRUE(readDebugImageList(read, c.pointerSize, firmware.header, &cache));
  const int first = firmware.memory.reads;
  const auto list = readDebugImageList(read, c.pointerSize, firmware.header, &cache);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->images.size(), 2u);
  EXPECT_EQ(firmware.memory.reads - first, 2); // the header and the slots only
  EXPECT_FALSE(findImage(read, *list, *peIdentity(other), *peHeadersLength(other), &cache));
  const int compared = firmware.memory.reads;
  EXPECT_FALSE(findImage(read, *list, *peIdentity(other), *peHeadersLength(other), &cache));
  EXPECT_EQ(firmware.memory.reads, compared);
}

INSTANTIATE_TEST_SUITE_P(PointerSizes, DebugImageTableTest,
                         testing::Values(Case{"Bits64", 8, 0}, Case{"Bits32", 4, 0},
                                         Case{"Bits64FromFourMiB", 8, 4ull << 20}),
                         [](const auto &info) { return info.param.name; });

TEST(DebugImageTable, NothingWithoutTheSignature) {
  Firmware firmware(8, false);
  EXPECT_FALSE(findSystemTable(firmware.memory.reader(), {8, 0, 32ull << 20}));
}

// Counts and pointers read from the machine are its to get wrong.
TEST(DebugImageTable, BrokenTablesYieldNothing) {
  struct Broken {
    const char *what;
    std::uint64_t address;
    std::uint64_t value;
    unsigned size;
    bool tableFound;
  };
  const Broken cases[] = {
      {"no configuration tables", 0x1000 + 24 + 80, 0, 8, false},
      {"a count beyond reason", 0x1000 + 24 + 80, 1u << 30, 8, false},
      {"configuration tables unmapped", 0x1000 + 24 + 88, 0x7000000, 8, false},
      {"an image count beyond reason", 0x20004, 1u << 20, 4, true},
      {"the entries unmapped", 0x20008, 0x7000000, 8, true},
  };
  for (const Broken &c : cases) {
    SCOPED_TRACE(c.what);
    Firmware firmware(8);
    firmware.memory.word(c.address, c.value, c.size);
    const ReadMemory read = firmware.memory.reader();
    const std::optional<std::uint64_t> header = debugImageInfoTable(read, 8, 0x1000);
    ASSERT_EQ(header.has_value(), c.tableFound);
    if (header) {
      EXPECT_FALSE(readDebugImageList(read, 8, *header));
    }
  }
}

TEST(DebugImageTable, PeHeadersThatAreNone) {
  std::vector<std::uint8_t> headers = peHeaders(2, 'a');
  EXPECT_TRUE(peHeadersLength(headers));
  const std::pair<const char *, std::function<void(std::vector<std::uint8_t> &)>> cases[] = {
      {"no MZ", [](auto &bytes) { bytes[0] = 'X'; }},
      {"no PE signature", [](auto &bytes) { bytes[0x41] = 'X'; }},
      {"PE header beyond the end", [](auto &bytes) { bytes[0x3D] = 0x10; }},
      {"more sections than bytes", [](auto &bytes) { bytes[0x46] = 0x40; }},
  };
  for (const auto &[what, spoil] : cases) {
    SCOPED_TRACE(what);
    std::vector<std::uint8_t> bytes = headers;
    spoil(bytes);
    EXPECT_FALSE(peHeadersLength(bytes));
    EXPECT_FALSE(peIdentity(bytes));
  }
}

} // namespace
} // namespace velmora::debug
