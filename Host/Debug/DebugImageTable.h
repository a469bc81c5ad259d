// Where the firmware put an image, found from outside the machine while it
// is stopped: the firmware leaves an EFI_SYSTEM_TABLE_POINTER ("IBI SYST")
// on a 4 MiB boundary of memory for a debugger to find; the system table it
// points to has, among its configuration tables, the debug image info
// table, which lists every loaded image and its EFI_LOADED_IMAGE_PROTOCOL,
// whose ImageBase is where the image was relocated to. The firmware adds an
// image to the list as it loads it, before it starts it.
//
// Pure: memory is read through a function (the gdb stub's, or captured
// bytes in the tests), and every pointer and count read from it is checked
// before it is followed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <vector>

namespace velmora::debug {

// Length bytes at Address of the stopped machine, or nothing where nothing
// is mapped.
using ReadMemory = std::function<std::optional<std::vector<std::uint8_t>>(std::uint64_t address,
                                                                          std::size_t length)>;

// What the tables' layout depends on: the firmware's pointer size (4 on
// IA32 and ARM, 8 on X64 and AARCH64), and where its memory lies.
struct TargetMemory {
  unsigned pointerSize;
  std::uint64_t start;
  std::uint64_t size;
};

inline constexpr std::uint64_t kSystemTablePointerAlignment = 4ull << 20;
// The debug image info table's UpdateStatus bit that says the firmware is
// changing the list right now.
inline constexpr std::uint32_t kUpdateInProgress = 1;

// EfiSystemTableBase of an EFI_SYSTEM_TABLE_POINTER's bytes, or nothing when
// they are not one (no "IBI SYST", no table).
std::optional<std::uint64_t> systemTableOfPointer(std::span<const std::uint8_t> bytes);

// The system table, from the first EFI_SYSTEM_TABLE_POINTER on a 4 MiB
// boundary of Memory.
std::optional<std::uint64_t> findSystemTable(const ReadMemory &read, const TargetMemory &memory);

// The address of the debug image info table's header (its UpdateStatus
// first), from the system table's configuration tables.
std::optional<std::uint64_t> debugImageInfoTable(const ReadMemory &read, unsigned pointerSize,
                                                 std::uint64_t systemTable);

struct LoadedImage {
  std::uint64_t base;
  std::uint64_t size;
};

struct DebugImageList {
  std::uint32_t updateStatus = 0;
  std::vector<LoadedImage> images; // the normal images, in the table's order
};

// What was read of the table before: an entry's image does not change
// while it is listed, and a machine stopped at every change of the list
// would otherwise read it all again each time.
struct DebugImageCache {
  std::map<std::uint64_t, std::optional<LoadedImage>> entries; // by entry address
  std::set<std::uint64_t> compared;                            // bases findImage() looked at
};

// The images the table at Header lists now.
std::optional<DebugImageList> readDebugImageList(const ReadMemory &read, unsigned pointerSize,
                                                 std::uint64_t header,
                                                 DebugImageCache *cache = nullptr);

// What of a PE image's headers loading leaves as it is in the file (the COFF
// file header and the section table; the firmware rewrites the optional
// header's ImageBase), so that an image in memory can be told by its file;
// nothing when Headers are not a PE image's.
std::optional<std::vector<std::uint8_t>> peIdentity(std::span<const std::uint8_t> headers);

// The length of the headers peIdentity() needs, from the file's start.
std::optional<std::size_t> peHeadersLength(std::span<const std::uint8_t> file);

// The base of the listed image whose headers have Identity.
std::optional<std::uint64_t> findImage(const ReadMemory &read, const DebugImageList &list,
                                       std::span<const std::uint8_t> identity,
                                       std::size_t headersLength, DebugImageCache *cache = nullptr);

} // namespace velmora::debug
