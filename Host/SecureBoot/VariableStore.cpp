#include "VariableStore.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>

#include "LittleEndian.h"

namespace velmora::secureboot {
namespace {

// EFI_FIRMWARE_VOLUME_HEADER: the offsets of its fields, and its size up to
// the block map.
constexpr std::size_t kFvFileSystemGuid = 16;
constexpr std::size_t kFvLength = 32;
constexpr std::size_t kFvSignature = 40;
constexpr std::size_t kFvHeaderLength = 48;
constexpr std::size_t kFvExtHeaderOffset = 52;
constexpr std::size_t kFvRevision = 55;
constexpr std::size_t kFvBlockMap = 56;
constexpr std::uint8_t kFvRevision2 = 0x02;
constexpr std::string_view kSystemNvDataFv = "fff12b8d-7696-4c8b-a985-2747075b4f50";

constexpr std::string_view kAuthenticatedVariableStore = "aaf32c78-947b-439a-a180-2e144ec37792";
constexpr std::size_t kStoreHeaderSize = 16 + 4 + 1 + 1 + 2 + 4;
constexpr std::uint8_t kStoreFormatted = 0x5A;
constexpr std::uint8_t kStoreHealthy = 0xFE;

constexpr std::uint16_t kStartId = 0x55AA;
constexpr std::size_t kRecordHeaderSize = 2 + 1 + 1 + 4 + 8 + 16 + 4 + 4 + 4 + 16;
constexpr std::size_t kRecordAlignment = 4;
constexpr std::uint8_t kErased = 0xFF;

// A record's State starts erased and has bits cleared step by step: the
// header written (0x80), the whole record (0x40), on its way out (0x01),
// deleted (0x02).
bool isComplete(std::uint8_t state) { return (state | kAdded) == kAdded; }
bool isDeleted(std::uint8_t state) { return (state | kDeleted) == kDeleted; }
bool isInTransition(std::uint8_t state) {
  return (state | kInDeletedTransition) == kInDeletedTransition;
}

using binary::little;
using binary::putLittle;

Guid guidAt(std::span<const std::uint8_t> bytes, std::size_t offset) {
  Guid guid;
  std::copy_n(bytes.begin() + std::ptrdiff_t(offset), guid.size(), guid.begin());
  return guid;
}

std::size_t alignUp(std::size_t offset) {
  return (offset + kRecordAlignment - 1) / kRecordAlignment * kRecordAlignment;
}

std::size_t recordSize(const Variable &variable) {
  return kRecordHeaderSize + (variable.name.size() + 1) * 2 + variable.data.size();
}

bool sameVariable(const Variable &variable, std::u16string_view name, const Guid &vendor) {
  return variable.name == name && variable.vendor == vendor;
}

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

} // namespace

EfiTime efiTime(int year, int month, int day, int hour, int minute, int second) {
  EfiTime time{};
  putLittle(time, 0, std::uint64_t(year), 2);
  time[2] = std::uint8_t(month);
  time[3] = std::uint8_t(day);
  time[4] = std::uint8_t(hour);
  time[5] = std::uint8_t(minute);
  time[6] = std::uint8_t(second);
  return time;
}

std::optional<EfiTime> parseEfiTime(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS: each field's width, and what follows it.
  constexpr struct {
    int width;
    char after;
  } kFields[] = {{4, '-'}, {2, '-'}, {2, 'T'}, {2, ':'}, {2, ':'}, {2, 0}};
  int values[6];
  std::size_t at = 0;
  for (int field = 0; field < 6; field++) {
    const std::size_t width = std::size_t(kFields[field].width);
    if (at + width > text.size() ||
        !std::all_of(text.begin() + std::ptrdiff_t(at), text.begin() + std::ptrdiff_t(at + width),
                     [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    std::from_chars(text.data() + at, text.data() + at + width, values[field]);
    at += width;
    if (kFields[field].after != 0 && (at >= text.size() || text[at++] != kFields[field].after)) {
      return std::nullopt;
    }
  }
  const auto [year, month, day, hour, minute, second] = values;
  if (at != text.size() || year < 1900 || month < 1 || month > 12 || day < 1 ||
      day > daysInMonth(year, month) || hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  return efiTime(year, month, day, hour, minute, second);
}

std::string efiTimeText(const EfiTime &time) {
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u", unsigned(little(time, 0, 2)),
                time[2], time[3], time[4], time[5], time[6]);
  return text;
}

EfiTime efiTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  return efiTime(utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                 utc.tm_sec);
}

VariableStore::VariableStore(std::vector<std::uint8_t> file) : bytes_(std::move(file)) {
  const std::span<const std::uint8_t> bytes(bytes_);
  if (bytes.size() < kFvBlockMap + 8 ||
      std::string_view(reinterpret_cast<const char *>(&bytes[kFvSignature]), 4) != "_FVH") {
    throw StoreError("no firmware volume header (_FVH) at the start: not a variable store, or "
                     "one the firmware has not formatted yet");
  }
  if (guidText(guidAt(bytes, kFvFileSystemGuid)) != kSystemNvDataFv) {
    throw StoreError("a firmware volume of " + guidText(guidAt(bytes, kFvFileSystemGuid)) +
                     ", not the firmware's variable storage (" + std::string(kSystemNvDataFv) +
                     ")");
  }
  const std::uint64_t fvLength = little(bytes, kFvLength, 8);
  const std::size_t headerLength = std::size_t(little(bytes, kFvHeaderLength, 2));
  if (bytes[kFvRevision] != kFvRevision2 || little(bytes, kFvExtHeaderOffset, 2) != 0 ||
      headerLength < kFvBlockMap + 8 || headerLength % 2 != 0 || fvLength > bytes.size() ||
      headerLength + kStoreHeaderSize > fvLength) {
    throw StoreError("a firmware volume header of a revision or layout this does not know");
  }
  std::uint16_t checksum = 0;
  for (std::size_t offset = 0; offset < headerLength; offset += 2) {
    checksum = std::uint16_t(checksum + little(bytes, offset, 2));
  }
  if (checksum != 0) {
    throw StoreError("the firmware volume header's checksum does not match");
  }
  // The block map, up to its {0, 0}, covers the whole volume (AAVMF's maps
  // the whole flash device, more than the volume).
  std::uint64_t mapped = 0;
  std::size_t entry = kFvBlockMap;
  for (; entry + 8 <= headerLength && little(bytes, entry, 8) != 0; entry += 8) {
    mapped += little(bytes, entry, 4) * little(bytes, entry + 4, 4);
  }
  if (entry + 8 != headerLength || mapped < fvLength) {
    throw StoreError("the firmware volume's block map does not match its length");
  }

  storeStart_ = headerLength;
  const Guid storeGuid = guidAt(bytes, storeStart_);
  if (guidText(storeGuid) != kAuthenticatedVariableStore) {
    throw StoreError("a variable store of " + guidText(storeGuid) + ", not an authenticated one (" +
                     std::string(kAuthenticatedVariableStore) + ")");
  }
  const std::uint64_t storeSize = little(bytes, storeStart_ + 16, 4);
  if (storeSize < kStoreHeaderSize || storeStart_ + storeSize > fvLength) {
    throw StoreError("the variable store's size does not fit its firmware volume");
  }
  if (bytes[storeStart_ + 20] != kStoreFormatted || bytes[storeStart_ + 21] != kStoreHealthy) {
    throw StoreError("the variable store is not marked formatted and healthy");
  }
  storeEnd_ = storeStart_ + std::size_t(storeSize);
  readRecords();
}

void VariableStore::readRecords() {
  const std::span<const std::uint8_t> bytes(bytes_);
  records_.clear();
  std::size_t at = alignUp(storeStart_ + kStoreHeaderSize);
  while (at + kRecordHeaderSize <= storeEnd_ && little(bytes, at, 2) == kStartId) {
    Record record{.offset = at, .state = bytes[at + 2], .stored = {}, .live = false};
    Variable &variable = record.stored.variable;
    variable.attributes = std::uint32_t(little(bytes, at + 4, 4));
    record.stored.monotonicCount = little(bytes, at + 8, 8);
    std::copy_n(bytes.begin() + std::ptrdiff_t(at + 16), 16, record.stored.timeStamp.begin());
    record.stored.pubKeyIndex = std::uint32_t(little(bytes, at + 32, 4));
    const std::uint64_t nameSize = little(bytes, at + 36, 4);
    const std::uint64_t dataSize = little(bytes, at + 40, 4);
    variable.vendor = guidAt(bytes, at + 44);
    const std::size_t name = at + kRecordHeaderSize;
    if (nameSize < 2 || nameSize % 2 != 0 || nameSize + dataSize > storeEnd_ - name) {
      throw StoreError("a damaged variable record at offset " + std::to_string(at));
    }
    for (std::size_t offset = name; offset + 2 < name + nameSize; offset += 2) {
      variable.name += char16_t(little(bytes, offset, 2));
    }
    if (isComplete(record.state) && little(bytes, name + nameSize - 2, 2) != 0) {
      throw StoreError("a variable name without its NUL at offset " + std::to_string(at));
    }
    const auto data = bytes.subspan(name + std::size_t(nameSize), std::size_t(dataSize));
    variable.data.assign(data.begin(), data.end());
    record.live = isComplete(record.state) && !isDeleted(record.state);
    records_.push_back(std::move(record));
    at = alignUp(name + std::size_t(nameSize + dataSize));
  }
  freeStart_ = std::min(at, storeEnd_);
  if (!std::all_of(bytes.begin() + std::ptrdiff_t(freeStart_),
                   bytes.begin() + std::ptrdiff_t(storeEnd_),
                   [](std::uint8_t byte) { return byte == kErased; })) {
    throw StoreError("the variable store's free space is not erased after offset " +
                     std::to_string(freeStart_));
  }
  // A record on its way out stands only while there is no new one.
  for (Record &record : records_) {
    if (record.live && isInTransition(record.state)) {
      record.live = std::none_of(records_.begin(), records_.end(), [&](const Record &other) {
        return other.live && !isInTransition(other.state) &&
               sameVariable(other.stored.variable, record.stored.variable.name,
                            record.stored.variable.vendor);
      });
    }
  }
}

const Record *VariableStore::find(std::u16string_view name, const Guid &vendor) const {
  for (const Record &record : records_) {
    if (record.live && sameVariable(record.stored.variable, name, vendor)) {
      return &record;
    }
  }
  return nullptr;
}

void VariableStore::set(const StoredVariable &stored) {
  const Variable &variable = stored.variable;
  if (variable.name.empty() || variable.name.find(u'\0') != std::u16string::npos) {
    throw StoreError("a variable needs a name without NUL in it");
  }
  if (variable.data.empty()) {
    throw StoreError("a variable needs data: one without is deleted instead");
  }
  if (!(variable.attributes & kNonVolatile) ||
      ((variable.attributes & kRuntimeAccess) && !(variable.attributes & kBootServiceAccess))) {
    throw StoreError("a stored variable must be non-volatile, and boot-service readable when "
                     "it is runtime readable");
  }
  const std::size_t size = recordSize(variable);
  if (freeStart_ + size > storeEnd_) {
    // Packed, the store would hold the live records but the one replaced.
    std::size_t packed = alignUp(storeStart_ + kStoreHeaderSize);
    for (const Record &record : records_) {
      if (record.live && !sameVariable(record.stored.variable, variable.name, variable.vendor)) {
        packed = alignUp(packed + recordSize(record.stored.variable));
      }
    }
    if (packed + size > storeEnd_) {
      throw StoreError("no room in the variable store for " + std::to_string(size) + " more bytes");
    }
    remove(variable.name, variable.vendor);
    pack();
  } else {
    remove(variable.name, variable.vendor);
  }
  append(stored);
  readRecords();
}

bool VariableStore::remove(std::u16string_view name, const Guid &vendor) {
  bool removed = false;
  for (const Record &record : records_) {
    if (!isDeleted(record.state) && sameVariable(record.stored.variable, name, vendor)) {
      removed = removed || record.live;
      bytes_[record.offset + 2] = record.state & kInDeletedTransition & kDeleted;
    }
  }
  readRecords();
  return removed;
}

void VariableStore::clear() {
  std::fill(bytes_.begin() + std::ptrdiff_t(storeStart_ + kStoreHeaderSize),
            bytes_.begin() + std::ptrdiff_t(storeEnd_), kErased);
  readRecords();
}

void VariableStore::pack() {
  std::vector<StoredVariable> live;
  for (const Record &record : records_) {
    if (record.live) {
      live.push_back(record.stored);
    }
  }
  clear();
  for (const StoredVariable &stored : live) {
    append(stored);
    readRecords();
  }
}

void VariableStore::append(const StoredVariable &stored) {
  const Variable &variable = stored.variable;
  const std::span<std::uint8_t> record =
      std::span(bytes_).subspan(freeStart_, recordSize(variable));
  const std::size_t nameSize = (variable.name.size() + 1) * 2;
  putLittle(record, 0, kStartId, 2);
  record[2] = kAdded;
  record[3] = 0;
  putLittle(record, 4, variable.attributes, 4);
  putLittle(record, 8, stored.monotonicCount, 8);
  std::copy(stored.timeStamp.begin(), stored.timeStamp.end(), record.begin() + 16);
  putLittle(record, 32, stored.pubKeyIndex, 4);
  putLittle(record, 36, nameSize, 4);
  putLittle(record, 40, variable.data.size(), 4);
  std::copy(variable.vendor.begin(), variable.vendor.end(), record.begin() + 44);
  for (std::size_t index = 0; index <= variable.name.size(); index++) {
    const char16_t c = index < variable.name.size() ? variable.name[index] : u'\0';
    putLittle(record, kRecordHeaderSize + index * 2, c, 2);
  }
  std::copy(variable.data.begin(), variable.data.end(),
            record.begin() + std::ptrdiff_t(kRecordHeaderSize + nameSize));
}

} // namespace velmora::secureboot
