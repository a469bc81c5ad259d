#include "DebugImageTable.h"

#include <algorithm>
#include <array>

#include "LittleEndian.h"
#include "PeFormat.h"

namespace velmora::debug {

namespace {

// "IBI SYST" as the UINT64 the firmware writes, little-endian.
constexpr std::array<std::uint8_t, 8> kSystemTablePointerSignature = {'I', 'B', 'I', ' ',
                                                                      'S', 'Y', 'S', 'T'};
// EFI_DEBUG_IMAGE_INFO_TABLE_GUID {49152E77-1ADA-4764-B7A2-7AFEFED95E8B}, as
// it lies in memory.
constexpr std::array<std::uint8_t, 16> kDebugImageInfoTableGuid = {
    0x77, 0x2E, 0x15, 0x49, 0xDA, 0x1A, 0x64, 0x47, 0xB7, 0xA2, 0x7A, 0xFE, 0xFE, 0xD9, 0x5E, 0x8B};
constexpr std::uint32_t kImageInfoTypeNormal = 1;
// A bound on every count read from the machine, far above what a firmware
// has (a few hundred images, a few dozen configuration tables).
constexpr std::uint64_t kMostEntries = 4096;

using binary::little;

// The EFI_SYSTEM_TABLE's NumberOfTableEntries and ConfigurationTable: after
// the 24-byte header, ten pointer-sized fields (FirmwareRevision, a UINT32,
// takes one with its padding).
constexpr std::size_t systemTableEntriesOffset(unsigned pointerSize) {
  return 24 + 10 * pointerSize;
}

} // namespace

std::optional<std::uint64_t> systemTableOfPointer(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 16 || !std::equal(kSystemTablePointerSignature.begin(),
                                       kSystemTablePointerSignature.end(), bytes.begin())) {
    return std::nullopt;
  }
  const std::uint64_t table = little(bytes, 8, 8);
  if (table == 0) {
    return std::nullopt;
  }
  return table;
}

std::optional<std::uint64_t> findSystemTable(const ReadMemory &read, const TargetMemory &memory) {
  constexpr std::uint64_t kAlign = kSystemTablePointerAlignment;
  if (memory.size < 16) {
    return std::nullopt;
  }
  const std::uint64_t first = (memory.start + kAlign - 1) / kAlign * kAlign;
  const std::uint64_t last = (memory.start + memory.size - 16) / kAlign * kAlign;
  // The firmware allocates it as high as it can: from the top down.
  for (std::uint64_t address = last; address >= first && address <= last; address -= kAlign) {
    if (const std::optional<std::vector<std::uint8_t>> bytes = read(address, 16)) {
      if (std::optional<std::uint64_t> table = systemTableOfPointer(*bytes)) {
        return table;
      }
    }
    if (address < kAlign) {
      break;
    }
  }
  return std::nullopt;
}

std::optional<std::uint64_t> debugImageInfoTable(const ReadMemory &read, unsigned pointerSize,
                                                 std::uint64_t systemTable) {
  const std::size_t offset = systemTableEntriesOffset(pointerSize);
  const std::optional<std::vector<std::uint8_t>> fields =
      read(systemTable + offset, 2 * pointerSize);
  if (!fields || fields->size() != 2u * pointerSize) {
    return std::nullopt;
  }
  const std::uint64_t count = little(*fields, 0, pointerSize);
  const std::uint64_t tables = little(*fields, pointerSize, pointerSize);
  if (count == 0 || count > kMostEntries || tables == 0) {
    return std::nullopt;
  }
  // EFI_CONFIGURATION_TABLE: the GUID (16 bytes, 4-aligned), the pointer.
  const std::size_t entrySize = 16 + pointerSize;
  const std::optional<std::vector<std::uint8_t>> entries = read(tables, count * entrySize);
  if (!entries || entries->size() != count * entrySize) {
    return std::nullopt;
  }
  for (std::uint64_t index = 0; index < count; ++index) {
    const auto entry = entries->begin() + static_cast<std::ptrdiff_t>(index * entrySize);
    if (std::equal(kDebugImageInfoTableGuid.begin(), kDebugImageInfoTableGuid.end(), entry)) {
      const std::uint64_t header = little(*entries, index * entrySize + 16, pointerSize);
      if (header != 0) {
        return header;
      }
    }
  }
  return std::nullopt;
}

namespace {

std::optional<LoadedImage> readEntry(const ReadMemory &read, unsigned pointerSize,
                                     std::uint64_t info) {
  // ImageInfoType (UINT32), then the EFI_LOADED_IMAGE_PROTOCOL pointer.
  const std::optional<std::vector<std::uint8_t>> normal = read(info, 2 * pointerSize);
  if (!normal || normal->size() != 2u * pointerSize ||
      little(*normal, 0, 4) != kImageInfoTypeNormal) {
    return std::nullopt;
  }
  const std::uint64_t loadedImage = little(*normal, pointerSize, pointerSize);
  // EFI_LOADED_IMAGE_PROTOCOL: Revision (UINT32, padded), seven pointer
  // fields and LoadOptionsSize, then ImageBase and the UINT64 ImageSize
  // (8-aligned on every architecture the firmware is built for).
  const std::size_t baseOffset = 8 * pointerSize;
  const std::size_t sizeOffset = (baseOffset + pointerSize + 7) / 8 * 8;
  const std::optional<std::vector<std::uint8_t>> image =
      loadedImage == 0 ? std::nullopt : read(loadedImage, sizeOffset + 8);
  if (!image || image->size() != sizeOffset + 8) {
    return std::nullopt;
  }
  return LoadedImage{little(*image, baseOffset, pointerSize), little(*image, sizeOffset, 8)};
}

} // namespace

std::optional<DebugImageList> readDebugImageList(const ReadMemory &read, unsigned pointerSize,
                                                 std::uint64_t header, DebugImageCache *cache) {
  // EFI_DEBUG_IMAGE_INFO_TABLE_HEADER: UpdateStatus, TableSize (UINT32
  // each), then the pointer to the entries.
  const std::optional<std::vector<std::uint8_t>> fields = read(header, 8 + pointerSize);
  if (!fields || fields->size() != 8u + pointerSize) {
    return std::nullopt;
  }
  DebugImageList list;
  list.updateStatus = static_cast<std::uint32_t>(little(*fields, 0, 4));
  const std::uint64_t count = little(*fields, 4, 4);
  const std::uint64_t entries = little(*fields, 8, pointerSize);
  if (count > kMostEntries) {
    return std::nullopt;
  }
  if (count == 0 || entries == 0) {
    return list;
  }
  // Each entry is a pointer to an EFI_DEBUG_IMAGE_INFO_NORMAL (or null, a
  // slot an unloaded image left).
  const std::optional<std::vector<std::uint8_t>> slots = read(entries, count * pointerSize);
  if (!slots || slots->size() != count * pointerSize) {
    return std::nullopt;
  }
  for (std::uint64_t index = 0; index < count; ++index) {
    const std::uint64_t info = little(*slots, index * pointerSize, pointerSize);
    if (info == 0) {
      continue;
    }
    std::optional<LoadedImage> image;
    if (cache != nullptr && cache->entries.contains(info)) {
      image = cache->entries[info];
    } else {
      image = readEntry(read, pointerSize, info);
      if (cache != nullptr) {
        cache->entries[info] = image;
      }
    }
    if (image) {
      list.images.push_back(*image);
    }
  }
  return list;
}

std::optional<std::size_t> peHeadersLength(std::span<const std::uint8_t> file) {
  const std::optional<binary::Headers> headers = binary::readHeaders(file);
  if (!headers) {
    return std::nullopt;
  }
  return headers->end();
}

std::optional<std::vector<std::uint8_t>> peIdentity(std::span<const std::uint8_t> headers) {
  const std::optional<binary::Headers> read = binary::readHeaders(headers);
  if (!read) {
    return std::nullopt;
  }
  const auto at = [&](std::size_t offset) {
    return headers.begin() + static_cast<std::ptrdiff_t>(offset);
  };
  // The COFF file header, then the section table.
  std::vector<std::uint8_t> identity(at(read->fileHeader),
                                     at(read->fileHeader + binary::kFileHeaderSize));
  identity.insert(identity.end(), at(read->sectionTable), at(read->end()));
  return identity;
}

std::optional<std::uint64_t> findImage(const ReadMemory &read, const DebugImageList &list,
                                       std::span<const std::uint8_t> identity,
                                       std::size_t headersLength, DebugImageCache *cache) {
  for (const LoadedImage &image : list.images) {
    if (image.base == 0 || (image.size != 0 && image.size < headersLength)) {
      continue;
    }
    if (cache != nullptr && !cache->compared.insert(image.base).second) {
      continue;
    }
    const std::optional<std::vector<std::uint8_t>> headers = read(image.base, headersLength);
    if (!headers) {
      continue;
    }
    const std::optional<std::vector<std::uint8_t>> found = peIdentity(*headers);
    if (found && std::equal(found->begin(), found->end(), identity.begin(), identity.end())) {
      return image.base;
    }
  }
  return std::nullopt;
}

} // namespace velmora::debug
