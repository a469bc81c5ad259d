// The variable store reader and writer, on two of Debian's own store files
// (copied from /usr/share/OVMF): the empty OVMF_VARS_4M.fd and the
// snakeoil one, in which the firmware itself enrolled PK, KEK, db and dbx
// and left deleted records behind. And the signature lists the keys are.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string_view>

#include "SignatureList.h"
#include "VariableStore.h"

namespace velmora::secureboot {
namespace {

std::vector<std::uint8_t> fixture(std::string_view name) {
  std::ifstream file(std::string(VELMORA_SECUREBOOT_FIXTURES "/") + std::string(name),
                     std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

std::vector<std::uint8_t> emptyStore() { return fixture("OVMF_VARS_4M.fd"); }
std::vector<std::uint8_t> snakeoilStore() { return fixture("OVMF_VARS_4M.snakeoil.fd"); }

const Guid kGlobal = *parseGuid(kGlobalVariable);
const Guid kDatabase = *parseGuid(kImageSecurityDatabase);
constexpr std::uint32_t kKeyAttributes = 0x27; // NV, BS, RT, time-based authenticated

// Where the snakeoil store keeps its platform key: the firmware's own
// record, 60 bytes of header, "PK" and its NUL, the signature list.
constexpr std::size_t kSnakeoilPkOffset = 0x455C;
constexpr std::size_t kSnakeoilPkSize = 60 + 6 + 935;
// The store's first record, behind the volume's and the store's headers.
constexpr std::size_t kFirstRecord = 0x48 + 28;
// The empty store: 0x3FFB8 bytes from its header, less that header.
constexpr std::size_t kEmptyFreeSpace = 0x3FFB8 - 28;

StoredVariable keyVariable(std::u16string name, const Guid &vendor, std::vector<std::uint8_t> data,
                           const EfiTime &time) {
  return {.variable = {std::move(name), vendor, kKeyAttributes, std::move(data)},
          .timeStamp = time};
}

std::vector<std::uint8_t> snakeoilPkList() {
  const VariableStore store(snakeoilStore());
  return store.find(u"PK", kGlobal)->stored.variable.data;
}

TEST(VariableStore, ReadsWhatTheFirmwareKeptAfterAnEnrolment) {
  const VariableStore store(snakeoilStore());
  const EfiTime enrolled = efiTime(2025, 3, 10, 2, 53, 48);
  struct Expected {
    std::u16string_view name;
    std::string_view vendor;
    std::uint32_t attributes;
    std::size_t dataSize;
    EfiTime timeStamp;
  };
  const Expected expected[] = {
      {u"PK", kGlobalVariable, kKeyAttributes, 935, enrolled},
      {u"KEK", kGlobalVariable, kKeyAttributes, 935, enrolled},
      {u"db", kImageSecurityDatabase, kKeyAttributes, 935, enrolled},
      {u"dbx", kImageSecurityDatabase, kKeyAttributes, 76, enrolled},
      {u"SecureBootEnable", kSecureBootEnableDisable, 0x03, 1, {}},
      {u"CustomMode", kCustomModeEnable, 0x03, 1, {}},
      {u"VendorKeysNv", kVendorKeysNv, 0x23, 1, {}},
      {u"Boot0000", kGlobalVariable, 0x07, 62, {}},
  };
  for (const Expected &variable : expected) {
    SCOPED_TRACE(std::string(variable.name.begin(), variable.name.end()));
    const Record *record = store.find(variable.name, *parseGuid(variable.vendor));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->state, kAdded);
    EXPECT_EQ(record->stored.variable.attributes, variable.attributes);
    EXPECT_EQ(record->stored.variable.data.size(), variable.dataSize);
    EXPECT_EQ(record->stored.timeStamp, variable.timeStamp);
    EXPECT_EQ(record->stored.monotonicCount, 0u);
  }
  // The keys are stored as their signature lists, no authentication in front.
  EXPECT_EQ(parseSignatureLists(store.find(u"PK", kGlobal)->stored.variable.data).size(), 1u);
  // Enabled, standard mode, not the vendor's keys.
  EXPECT_EQ(
      store.find(u"SecureBootEnable", *parseGuid(kSecureBootEnableDisable))->stored.variable.data,
      std::vector<std::uint8_t>{1});
  EXPECT_EQ(store.find(u"CustomMode", *parseGuid(kCustomModeEnable))->stored.variable.data,
            std::vector<std::uint8_t>{0});
  EXPECT_EQ(store.find(u"VendorKeysNv", *parseGuid(kVendorKeysNv))->stored.variable.data,
            std::vector<std::uint8_t>{0});
  // Every BootOrder it wrote was deleted again, the last with 0x3D.
  EXPECT_EQ(store.find(u"BootOrder", kGlobal), nullptr);
  std::size_t deleted = 0;
  for (const Record &record : store.records()) {
    deleted += record.live ? 0 : 1;
    if (record.stored.variable.name == u"BootOrder") {
      EXPECT_FALSE(record.live);
    }
  }
  EXPECT_EQ(deleted, 26u);
  EXPECT_EQ(store.records().size(), 57u);
  EXPECT_EQ(store.freeSpace(), 0x40000u - 0x4A54u);
}

TEST(VariableStore, ReadsAnEmptyStore) {
  const VariableStore store(emptyStore());
  EXPECT_TRUE(store.records().empty());
  EXPECT_EQ(store.freeSpace(), kEmptyFreeSpace);
}

TEST(VariableStore, LeavesAStoreItOnlyReadAsItWas) {
  for (const auto &bytes : {emptyStore(), snakeoilStore()}) {
    EXPECT_EQ(VariableStore(bytes).bytes(), bytes);
  }
}

TEST(VariableStore, WritesAKeyRecordByteForByteAsTheFirmwareDid) {
  VariableStore store(emptyStore());
  store.set(keyVariable(u"PK", kGlobal, snakeoilPkList(), efiTime(2025, 3, 10, 2, 53, 48)));
  const auto firmwares = snakeoilStore();
  const auto ours = store.bytes();
  ASSERT_EQ(store.records().size(), 1u);
  EXPECT_EQ(store.records()[0].offset, kFirstRecord);
  EXPECT_TRUE(std::equal(ours.begin() + kFirstRecord, ours.begin() + kFirstRecord + kSnakeoilPkSize,
                         firmwares.begin() + kSnakeoilPkOffset));
  // Up to the next 4-byte boundary, then the rest of the store, erased.
  EXPECT_TRUE(std::all_of(ours.begin() + kFirstRecord + kSnakeoilPkSize, ours.begin() + 0x40000,
                          [](std::uint8_t byte) { return byte == 0xFF; }));
  EXPECT_EQ(store.freeSpace(), kEmptyFreeSpace - (kSnakeoilPkSize + 3));
  // Nothing outside the store changed: the volume's header, the areas after.
  EXPECT_TRUE(std::equal(ours.begin(), ours.begin() + kFirstRecord, emptyStore().begin()));
  EXPECT_TRUE(std::equal(ours.begin() + 0x40000, ours.end(), emptyStore().begin() + 0x40000));
}

TEST(VariableStore, WhatItWritesReadsBack) {
  // Every live variable of the snakeoil store, written into an emptied one.
  const VariableStore original(snakeoilStore());
  VariableStore copy(snakeoilStore());
  copy.clear();
  ASSERT_TRUE(copy.records().empty());
  for (const Record &record : original.records()) {
    if (record.live) {
      copy.set(record.stored);
    }
  }
  const VariableStore reread(copy.bytes());
  std::size_t live = 0;
  for (const Record &record : original.records()) {
    if (!record.live) {
      continue;
    }
    live++;
    const Variable &variable = record.stored.variable;
    const Record *back = reread.find(variable.name, variable.vendor);
    ASSERT_NE(back, nullptr) << std::string(variable.name.begin(), variable.name.end());
    EXPECT_EQ(back->stored.variable.attributes, variable.attributes);
    EXPECT_EQ(back->stored.variable.data, variable.data);
    EXPECT_EQ(back->stored.timeStamp, record.stored.timeStamp);
  }
  EXPECT_EQ(reread.records().size(), live);
}

TEST(VariableStore, ReplacingDeletesTheOldRecordAndAppendsTheNew) {
  VariableStore store(snakeoilStore());
  const Record before = *store.find(u"db", kDatabase);
  const std::size_t freeBefore = store.freeSpace();
  const std::size_t recordsBefore = store.records().size();
  const EfiTime later = efiTime(2026, 1, 2, 3, 4, 5);
  store.set(keyVariable(u"db", kDatabase, snakeoilPkList(), later));

  const VariableStore reread(store.bytes());
  ASSERT_EQ(reread.records().size(), recordsBefore + 1);
  const Record &old = reread.records()[std::size_t(
      std::find_if(reread.records().begin(), reread.records().end(),
                   [&](const Record &record) { return record.offset == before.offset; }) -
      reread.records().begin())];
  EXPECT_EQ(old.state, 0x3C);
  EXPECT_FALSE(old.live);
  const Record *now = reread.find(u"db", kDatabase);
  ASSERT_NE(now, nullptr);
  EXPECT_EQ(now->offset, 0x4A54u);
  EXPECT_EQ(now->stored.timeStamp, later);
  EXPECT_EQ(now->stored.variable.data, snakeoilPkList());
  EXPECT_EQ(reread.freeSpace(), freeBefore - (60 + 6 + 935 + 3));
  // The rest is as it was.
  EXPECT_EQ(reread.find(u"KEK", kGlobal)->offset,
            VariableStore(snakeoilStore()).find(u"KEK", kGlobal)->offset);
}

TEST(VariableStore, RemovingLeavesNoLiveRecord) {
  VariableStore store(snakeoilStore());
  EXPECT_TRUE(store.remove(u"dbx", kDatabase));
  EXPECT_EQ(store.find(u"dbx", kDatabase), nullptr);
  EXPECT_FALSE(store.remove(u"dbx", kDatabase));
  EXPECT_EQ(VariableStore(store.bytes()).find(u"dbx", kDatabase), nullptr);
}

TEST(VariableStore, ARecordOnItsWayOutStandsOnlyWithoutANewOne) {
  VariableStore store(emptyStore());
  const EfiTime time = efiTime(2025, 1, 1, 0, 0, 0);
  store.set(keyVariable(u"KEK", kGlobal, {1}, time));
  store.set(keyVariable(u"KEK", kGlobal, {2}, time));
  auto bytes = store.bytes();
  const std::size_t first = store.records()[0].offset;
  const std::size_t second = store.records()[1].offset;
  // The firmware's power cut between marking the old and adding the new.
  bytes[first + 2] = kAdded & kInDeletedTransition;
  EXPECT_EQ(VariableStore(bytes).find(u"KEK", kGlobal)->offset, second);
  bytes[second + 2] = kHeaderValidOnly;
  EXPECT_EQ(VariableStore(bytes).find(u"KEK", kGlobal)->offset, first);
  bytes[second + 2] = kAdded & kInDeletedTransition & kDeleted;
  EXPECT_EQ(VariableStore(bytes).find(u"KEK", kGlobal)->offset, first);
}

TEST(VariableStore, PacksTheStoreWhenTheRecordDoesNotFitBehindTheLast) {
  VariableStore store(emptyStore());
  // Two thirds of the store: a second copy fits only once the first is gone.
  const std::vector<std::uint8_t> big(kEmptyFreeSpace * 2 / 3, 0x5A);
  store.set(keyVariable(u"db", kDatabase, big, {}));
  store.set(keyVariable(u"PK", kGlobal, {7}, {}));
  store.set(keyVariable(u"db", kDatabase, std::vector<std::uint8_t>(big.size(), 0xA5), {}));
  const VariableStore reread(store.bytes());
  ASSERT_EQ(reread.records().size(), 2u);
  EXPECT_EQ(reread.records()[0].stored.variable.name, u"PK");
  EXPECT_EQ(reread.records()[0].offset, kFirstRecord);
  EXPECT_TRUE(reread.records()[0].live && reread.records()[1].live);
  EXPECT_EQ(reread.find(u"db", kDatabase)->stored.variable.data[0], 0xA5);
}

TEST(VariableStore, RefusesWhatDoesNotFitAndLeavesTheStoreAsItWas) {
  struct Case {
    const char *what;
    std::function<StoredVariable()> variable;
  };
  const Case cases[] = {
      {"more than the whole store",
       [] {
         return keyVariable(u"db", kDatabase, std::vector<std::uint8_t>(kEmptyFreeSpace, 1), {});
       }},
      {"no data", [] { return keyVariable(u"db", kDatabase, {}, {}); }},
      {"no name", [] { return keyVariable(u"", kDatabase, {1}, {}); }},
      {"volatile",
       [] {
         return StoredVariable{.variable = {u"db", kDatabase, kBootServiceAccess, {1}}};
       }},
      {"runtime without boot services",
       [] {
         return StoredVariable{.variable = {u"db", kDatabase, kNonVolatile | kRuntimeAccess, {1}}};
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    VariableStore store(snakeoilStore());
    EXPECT_THROW(store.set(c.variable()), StoreError);
    EXPECT_EQ(store.bytes(), snakeoilStore());
  }
  // A full store: what fits after packing is taken, one byte more is not.
  VariableStore store(emptyStore());
  const std::size_t fits = kEmptyFreeSpace - 60 - 6;
  store.set(keyVariable(u"db", kDatabase, std::vector<std::uint8_t>(fits, 1), {}));
  EXPECT_EQ(store.freeSpace(), 0u);
  EXPECT_THROW(store.set(keyVariable(u"PK", kGlobal, {1}, {})), StoreError);
  store.set(keyVariable(u"db", kDatabase, std::vector<std::uint8_t>(fits, 2), {}));
  EXPECT_THROW(store.set(keyVariable(u"db", kDatabase, std::vector<std::uint8_t>(fits + 1, 3), {})),
               StoreError);
  EXPECT_EQ(store.find(u"db", kDatabase)->stored.variable.data[0], 2);
}

// Sets the firmware volume header's checksum right again.
void fixChecksum(std::vector<std::uint8_t> &bytes) {
  bytes[50] = bytes[51] = 0;
  std::uint16_t sum = 0;
  for (std::size_t offset = 0; offset < 0x48; offset += 2) {
    sum = std::uint16_t(sum + (bytes[offset] | bytes[offset + 1] << 8));
  }
  const std::uint16_t checksum = std::uint16_t(0x10000 - sum);
  bytes[50] = std::uint8_t(checksum);
  bytes[51] = std::uint8_t(checksum >> 8);
}

TEST(VariableStore, RefusesAFileItDoesNotRecognise) {
  struct Case {
    const char *what;
    std::function<void(std::vector<std::uint8_t> &)> change;
  };
  const Case cases[] = {
      {"unformatted flash (AAVMF's template)",
       [](auto &bytes) { std::fill(bytes.begin(), bytes.end(), 0); }},
      {"cut short", [](auto &bytes) { bytes.resize(0x40); }},
      {"another signature", [](auto &bytes) { bytes[40] = '-'; }},
      {"another file system",
       [](auto &bytes) {
         bytes[16] ^= 1;
         fixChecksum(bytes);
       }},
      {"a wrong checksum", [](auto &bytes) { bytes[44] ^= 1; }},
      {"another revision",
       [](auto &bytes) {
         bytes[55] = 1;
         fixChecksum(bytes);
       }},
      {"a longer volume than the file", [](auto &bytes) { bytes.resize(bytes.size() - 0x1000); }},
      {"a store without authenticated variables", [](auto &bytes) { bytes[0x48] ^= 1; }},
      {"a store not healthy", [](auto &bytes) { bytes[0x48 + 21] = 0xFC; }},
      {"a store not formatted", [](auto &bytes) { bytes[0x48 + 20] = 0xFF; }},
      {"a store larger than its volume", [](auto &bytes) { bytes[0x48 + 18] = 0x10; }},
      {"free space not erased", [](auto &bytes) { bytes[0x30000] = 0xFE; }},
      {"a record running past the store",
       [](auto &bytes) {
         VariableStore store(bytes);
         store.set(keyVariable(u"PK", kGlobal, {1}, {}));
         bytes = store.bytes();
         bytes[kFirstRecord + 42] = 0x10; // DataSize
       }},
      {"a name of odd size",
       [](auto &bytes) {
         VariableStore store(bytes);
         store.set(keyVariable(u"PK", kGlobal, {1}, {}));
         bytes = store.bytes();
         bytes[kFirstRecord + 36] = 5; // NameSize
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    auto bytes = emptyStore();
    c.change(bytes);
    EXPECT_THROW(VariableStore{bytes}, StoreError);
  }
}

TEST(SignatureList, ReadsTheListsOfDebiansStores) {
  const VariableStore store(snakeoilStore());
  const auto db = parseSignatureLists(store.find(u"db", kDatabase)->stored.variable.data);
  ASSERT_EQ(db.size(), 1u);
  EXPECT_EQ(guidText(db[0].type), kCertX509);
  ASSERT_EQ(db[0].entries.size(), 1u);
  EXPECT_EQ(guidText(db[0].entries[0].owner), "a0baa8a3-041d-48a8-bc87-c36d121b5e3d");
  EXPECT_EQ(certificateSubject(db[0].entries[0].data),
            "C=US, ST=Colorado, L=Fort Collins, O=SnakeOil");
  const auto dbx = parseSignatureLists(store.find(u"dbx", kDatabase)->stored.variable.data);
  ASSERT_EQ(dbx.size(), 1u);
  EXPECT_EQ(guidText(dbx[0].type), kCertSha256);
  EXPECT_EQ(dbx[0].entries[0].data.size(), 32u);
  for (const auto &data : {store.find(u"db", kDatabase)->stored.variable.data,
                           store.find(u"dbx", kDatabase)->stored.variable.data}) {
    EXPECT_EQ(signatureListBytes(parseSignatureLists(data)), data);
  }
}

TEST(SignatureList, MakesTheSameListFromPemDerAndEsl) {
  const auto esl = snakeoilPkList();
  const Guid owner = *parseGuid(kGlobalVariable); // the owner the firmware's PK has
  const auto der = parseSignatureLists(esl)[0].entries[0].data;
  const auto pem = fixture("PkKek-1-snakeoil.pem");
  for (const auto &file : {esl, der, pem}) {
    EXPECT_EQ(signatureListBytes(signatureListsOfFile(file, owner)), esl);
  }
}

TEST(SignatureList, RefusesMalformedLists) {
  const auto esl = snakeoilPkList();
  struct Case {
    const char *what;
    std::function<void(std::vector<std::uint8_t> &)> change;
  };
  const Case cases[] = {
      {"cut short in the header", [](auto &bytes) { bytes.resize(20); }},
      {"cut short in an entry", [](auto &bytes) { bytes.pop_back(); }},
      {"a list size past the end", [](auto &bytes) { bytes[16]++; }},
      {"entries that do not fill the list", [](auto &bytes) { bytes[24]++; }},
      {"an entry smaller than its owner", [](auto &bytes) { bytes[24] = 15, bytes[25] = 0; }},
      {"an X.509 entry that is no certificate", [](auto &bytes) { bytes[44] = 0x31; }},
      {"no list at all", [](auto &bytes) { bytes.clear(); }},
      {"a PEM file without a certificate",
       [](auto &bytes) {
         const std::string_view text =
             "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n";
         bytes.assign(text.begin(), text.end());
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    auto bytes = esl;
    c.change(bytes);
    EXPECT_THROW(signatureListsOfFile(bytes, Guid{}), SignatureListError);
  }
}

TEST(EfiTime, ReadsTheTimeStampsWritten) {
  EXPECT_EQ(parseEfiTime("2025-03-10T02:53:48"), efiTime(2025, 3, 10, 2, 53, 48));
  EXPECT_EQ(parseEfiTime("2024-02-29T23:59:59"), efiTime(2024, 2, 29, 23, 59, 59));
  EXPECT_EQ(efiTimeText(efiTime(2025, 3, 10, 2, 53, 48)), "2025-03-10T02:53:48");
  // As the snakeoil store keeps it: every field after the second zero.
  const EfiTime stored = {0xE9, 0x07, 3, 10, 2, 0x35, 0x30, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(efiTime(2025, 3, 10, 2, 53, 48), stored);
  for (std::string_view bad :
       {"", "2025-03-10", "2025-03-10 02:53:48", "2025-03-10T02:53:48Z", "2023-02-29T00:00:00",
        "2025-13-01T00:00:00", "2025-04-31T00:00:00", "2025-03-10T24:00:00", "2025-03-10T02:60:00",
        "20x5-03-10T02:53:48"}) {
    EXPECT_EQ(parseEfiTime(bad), std::nullopt) << bad;
  }
}

} // namespace
} // namespace velmora::secureboot
