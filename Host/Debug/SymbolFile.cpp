#include "SymbolFile.h"

#include <cstring>
#include <map>
#include <optional>
#include <string_view>

#include "LittleEndian.h"
#include "PeFormat.h"
#include "ThumbBit.h"

namespace velmora::debug {

namespace {

using binary::Cursor;

void put(std::vector<std::uint8_t> &out, std::uint64_t value, std::size_t size) {
  binary::appendLittle(out, value, size);
}

struct OutSection {
  std::string name;
  std::uint32_t type;
  std::uint32_t flags;
  std::uint32_t address;
  std::vector<std::uint8_t> bytes;
  std::uint32_t size; // NOBITS: the size without bytes
  std::uint32_t link = 0;
  std::uint32_t info = 0;
  std::uint32_t entrySize = 0;
};

} // namespace

ElfSymbolFile armElfSymbolFile(std::span<const std::uint8_t> pe) {
  const auto fail = [](std::string why) { return ElfSymbolFile{{}, std::move(why)}; };
  // What it needs of the headers is the PE header on: no DOS header, and
  // no sections is no DWARF.
  const binary::Bytes file(pe);
  binary::Headers headers;
  std::vector<std::string> faults;
  binary::readHeaders(file, headers, faults);
  if (headers.fileHeader == 0) {
    return fail("no PE header");
  }
  if (headers.magic != binary::kPe32Magic) {
    return fail("not a PE32 image");
  }
  if (headers.sections.size() != headers.sectionCount) {
    return fail("a section header beyond the file");
  }
  const std::uint64_t imageBase = *binary::imageBase(file, headers);
  const std::uint64_t symbolTable = headers.symbolTable;
  const std::uint64_t symbolCount = headers.symbolCount;
  const std::size_t strings = symbolTable + binary::kSymbolSize * symbolCount;
  const auto longName = [&](std::uint64_t offset) -> std::optional<std::string> {
    if (symbolTable == 0 || strings + offset >= pe.size()) {
      return std::nullopt;
    }
    const char *start = reinterpret_cast<const char *>(&pe[strings + offset]);
    return std::string(start, strnlen(start, pe.size() - strings - offset));
  };

  std::vector<OutSection> sections;
  std::vector<std::uint32_t> sectionAddresses;
  for (const binary::Section &section : headers.sections) {
    const std::uint64_t virtualSize = section.virtualSize;
    const std::uint64_t rawSize = section.rawSize;
    const std::uint64_t rawOffset = section.rawOffset;
    if (!file.has(rawOffset, rawSize)) {
      return fail("a section header beyond the file");
    }
    std::string name = section.name;
    if (name.starts_with('/')) {
      const std::optional<std::string> full =
          longName(std::strtoull(name.c_str() + 1, nullptr, 10));
      if (!full) {
        return fail("a long section name outside the string table");
      }
      name = *full;
    }
    sectionAddresses.push_back(static_cast<std::uint32_t>(imageBase + section.virtualAddress));
    OutSection out;
    out.name = name;
    const std::uint64_t size = std::max(virtualSize, rawSize);
    const std::uint64_t stored = std::min(virtualSize == 0 ? rawSize : virtualSize, rawSize);
    out.bytes.assign(pe.begin() + static_cast<std::ptrdiff_t>(rawOffset),
                     pe.begin() + static_cast<std::ptrdiff_t>(rawOffset + stored));
    out.size = static_cast<std::uint32_t>(size);
    const bool debug = name.starts_with(".debug_");
    out.type = 1; // PROGBITS
    out.flags = debug ? 0 : 2;
    if (section.characteristics & binary::kSectionExecute) {
      out.flags |= 4; // code
    }
    if (section.characteristics & binary::kSectionWrite) {
      out.flags |= 1;
    }
    out.address = debug ? 0 : static_cast<std::uint32_t>(imageBase + section.virtualAddress);
    if (!debug && stored < size) {
      out.bytes.resize(size, 0);
    }
    out.size = static_cast<std::uint32_t>(out.bytes.size());
    sections.push_back(std::move(out));
  }
  const auto find = [&](std::string_view name) -> std::vector<std::uint8_t> * {
    for (OutSection &section : sections) {
      if (section.name == name) {
        return &section.bytes;
      }
    }
    return nullptr;
  };
  std::vector<std::uint8_t> *line = find(".debug_line");
  std::vector<std::uint8_t> *ranges = find(".debug_ranges");
  std::vector<std::uint8_t> *locations = find(".debug_loc");
  std::vector<std::uint8_t> *info = find(".debug_info");
  std::vector<std::uint8_t> *abbrev = find(".debug_abbrev");
  if (!line || !info || !abbrev) {
    return fail("no DWARF in the image (not a debug image?)");
  }
  if (!clearThumbBitInLineTable(*line) || (ranges && !clearThumbBitInRanges(*ranges)) ||
      (locations && !clearThumbBitInLocations(*locations)) ||
      !clearThumbBitInLowPc(*info, *abbrev)) {
    return fail("DWARF that is not DWARF 4 as clang writes it");
  }

  // The symbols: a "$t" at each code section's start, then the COFF ones.
  std::vector<std::uint8_t> symbols(16, 0);
  std::vector<std::uint8_t> names(1, 0);
  const auto symbol = [&](std::string_view name, std::uint32_t value, std::uint8_t type,
                          std::uint16_t section) {
    put(symbols, names.size(), 4);
    names.insert(names.end(), name.begin(), name.end());
    names.push_back(0);
    put(symbols, value, 4);
    put(symbols, 0, 4);
    put(symbols, type, 1); // STB_LOCAL
    put(symbols, 0, 1);
    put(symbols, section, 2);
  };
  for (std::size_t index = 0; index < sections.size(); ++index) {
    if (sections[index].flags & 4) {
      symbol("$t", sections[index].address, 0, static_cast<std::uint16_t>(index + 1));
    }
  }
  for (std::uint64_t index = 0; index < symbolCount && symbolTable != 0; ++index) {
    const std::size_t at = symbolTable + binary::kSymbolSize * index;
    if (!file.has(at, binary::kSymbolSize)) {
      return fail("the symbol table beyond the file");
    }
    Cursor entry(pe, at);
    const std::uint64_t zeroes = entry.fixed(4);
    const std::uint64_t offset = entry.fixed(4);
    const std::uint64_t value = entry.fixed(4);
    const std::int16_t section = static_cast<std::int16_t>(entry.fixed(2));
    const std::uint64_t type = entry.fixed(2);
    entry.skip(1);
    const std::uint64_t aux = entry.fixed(1);
    index += aux;
    if (section <= 0 || static_cast<std::size_t>(section) > sections.size()) {
      continue;
    }
    std::string name;
    if (zeroes == 0) {
      const std::optional<std::string> full = longName(offset);
      if (!full) {
        continue;
      }
      name = *full;
    } else {
      name.assign(reinterpret_cast<const char *>(&pe[at]),
                  strnlen(reinterpret_cast<const char *>(&pe[at]), 8));
    }
    const bool function = (type & 0x30) == 0x20;
    const std::uint32_t address = sectionAddresses[section - 1] + static_cast<std::uint32_t>(value);
    symbol(name, function ? address | 1 : address, function ? 2 : 1,
           static_cast<std::uint16_t>(section));
  }
  const std::uint32_t symbolEntries = static_cast<std::uint32_t>(symbols.size() / 16);
  const std::uint32_t stringsIndex = static_cast<std::uint32_t>(sections.size() + 2);
  sections.push_back({".symtab", 2, 0, 0, symbols, 0, stringsIndex, symbolEntries, 16});
  sections.push_back({".strtab", 3, 0, 0, names, 0});
  std::vector<std::uint8_t> sectionNames(1, 0);
  std::vector<std::uint32_t> nameOffsets;
  sections.push_back({".shstrtab", 3, 0, 0, {}, 0});
  for (const OutSection &section : sections) {
    nameOffsets.push_back(static_cast<std::uint32_t>(sectionNames.size()));
    sectionNames.insert(sectionNames.end(), section.name.begin(), section.name.end());
    sectionNames.push_back(0);
  }
  sections.back().bytes = sectionNames;

  std::vector<std::uint8_t> out(52, 0);
  std::vector<std::uint32_t> offsets;
  for (OutSection &section : sections) {
    while (out.size() % 4 != 0) {
      out.push_back(0);
    }
    offsets.push_back(static_cast<std::uint32_t>(out.size()));
    section.size = static_cast<std::uint32_t>(section.bytes.size());
    out.insert(out.end(), section.bytes.begin(), section.bytes.end());
  }
  while (out.size() % 4 != 0) {
    out.push_back(0);
  }
  const std::size_t sectionHeaders = out.size();
  out.resize(out.size() + 40, 0); // the null section
  for (std::size_t index = 0; index < sections.size(); ++index) {
    const OutSection &section = sections[index];
    put(out, nameOffsets[index], 4);
    put(out, section.type, 4);
    put(out, section.flags, 4);
    put(out, section.address, 4);
    put(out, offsets[index], 4);
    put(out, section.size, 4);
    put(out, section.link, 4);
    put(out, section.info, 4);
    put(out, section.type == 1 ? 4 : 1, 4);
    put(out, section.entrySize, 4);
  }
  std::vector<std::uint8_t> elf = {0x7F, 'E', 'L', 'F', 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  put(elf, 2, 2);  // ET_EXEC
  put(elf, 40, 2); // EM_ARM
  put(elf, 1, 4);
  put(elf, 0, 4); // no entry of use
  put(elf, 0, 4); // no program headers
  put(elf, sectionHeaders, 4);
  put(elf, 0x05000000, 4); // EABI 5
  put(elf, 52, 2);
  put(elf, 0, 2);
  put(elf, 0, 2);
  put(elf, 40, 2);
  put(elf, sections.size() + 1, 2);
  put(elf, sections.size(), 2); // .shstrtab, the last
  std::copy(elf.begin(), elf.end(), out.begin());
  return {out, ""};
}

} // namespace velmora::debug
