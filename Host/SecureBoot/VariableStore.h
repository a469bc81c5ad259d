// The variable store file of OVMF and AAVMF (their *_VARS*.fd), read and
// written on the host before the machine starts, so that keys are in place
// from power-up. The file is a flash image:
//
//   a firmware volume header (EFI_FIRMWARE_VOLUME_HEADER, file system
//     EFI_SYSTEM_NV_DATA_FV_GUID, its block map, a 16-bit checksum);
//   right behind it the variable store header: EFI_GUID Signature (the
//     authenticated variable store's), UINT32 Size (from this header's
//     start), UINT8 Format (0x5A, formatted), UINT8 State (0xFE, healthy),
//     six reserved bytes;
//   then the variables, each on a 4-byte boundary, each an authenticated
//     variable header: UINT16 StartId 0x55AA, UINT8 State, UINT8 reserved,
//     UINT32 Attributes, UINT64 MonotonicCount, EFI_TIME TimeStamp, UINT32
//     PubKeyIndex, UINT32 NameSize, UINT32 DataSize, EFI_GUID VendorGuid;
//     the name (UTF-16, NUL included), the data;
//   erased flash (0xFF) from the end of the last variable to the end of the
//     store. What follows the store in the volume (the fault-tolerant write
//     areas) is left as it is.
//
// Flash bits only go from 1 to 0 between erases, so a variable is replaced
// by clearing bits of the old record's State (deleted) and appending a new
// record; the store is packed again only when the new one does not fit.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Variable.h"

namespace velmora::secureboot {

// An EFI_TIME as stored: UINT16 Year, UINT8 Month, Day, Hour, Minute,
// Second, Pad1, UINT32 Nanosecond, INT16 TimeZone, UINT8 Daylight, Pad2.
using EfiTime = std::array<std::uint8_t, 16>;

// To the second, every other field zero, as an authenticated variable's
// time stamp must be.
EfiTime efiTime(int year, int month, int day, int hour, int minute, int second);
// "2025-03-10T02:53:48"; nothing for anything else or an impossible date.
std::optional<EfiTime> parseEfiTime(std::string_view text);
std::string efiTimeText(const EfiTime &time);
EfiTime efiTimeNow();

// The State of a record, bits cleared one by one: the header written, then
// all of it; a replaced one marked on its way out, then deleted.
inline constexpr std::uint8_t kHeaderValidOnly = 0x7F;
inline constexpr std::uint8_t kAdded = 0x3F;
inline constexpr std::uint8_t kInDeletedTransition = 0xFE;
inline constexpr std::uint8_t kDeleted = 0xFD;

struct StoredVariable {
  Variable variable;
  EfiTime timeStamp{};
  std::uint64_t monotonicCount = 0;
  std::uint32_t pubKeyIndex = 0;
};

struct Record {
  std::size_t offset; // of its StartId in the file
  std::uint8_t state;
  StoredVariable stored;
  // Whether the firmware reads it as the variable's value.
  bool live;
};

// A file that is not a variable store this understands, one with no room
// left, or a variable that cannot be stored.
class StoreError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

class VariableStore {
public:
  // Throws StoreError for a file whose headers it does not recognise, a
  // damaged record or free space that is not erased.
  explicit VariableStore(std::vector<std::uint8_t> file);

  const std::vector<std::uint8_t> &bytes() const { return bytes_; }
  // Every record in the order stored, deleted ones included.
  const std::vector<Record> &records() const { return records_; }
  // The live record of the variable, if any.
  const Record *find(std::u16string_view name, const Guid &vendor) const;
  // Bytes between the end of the last record and the end of the store.
  std::size_t freeSpace() const { return storeEnd_ - freeStart_; }

  // Stores Variable as its only live record, replacing the one there was;
  // packs the store first when there is no room behind the last record.
  // Throws StoreError when it does not fit even then.
  void set(const StoredVariable &variable);
  // Marks the variable's live record deleted; false when there was none.
  bool remove(std::u16string_view name, const Guid &vendor);
  // Erases every record: a formatted, empty store.
  void clear();

private:
  void readRecords();
  void append(const StoredVariable &variable);
  // Rewrites the store with only its live records, one after the other.
  void pack();

  std::vector<std::uint8_t> bytes_;
  std::size_t storeStart_ = 0; // the variable store header
  std::size_t storeEnd_ = 0;
  std::size_t freeStart_ = 0;
  std::vector<Record> records_;
};

} // namespace velmora::secureboot
