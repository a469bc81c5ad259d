#include "SymbolFile.h"

#include <cstring>
#include <map>
#include <optional>
#include <string_view>

namespace velmora::debug {

namespace {

// A reader over bytes that fails (and stays failed) past their end.
class Cursor {
public:
  Cursor(std::span<const std::uint8_t> bytes, std::size_t at = 0) : bytes_(bytes), at_(at) {}
  bool ok() const { return ok_; }
  std::size_t at() const { return at_; }
  bool atEnd() const { return at_ >= bytes_.size(); }
  void seek(std::size_t at) {
    at_ = at;
    ok_ = ok_ && at <= bytes_.size();
  }
  std::uint64_t fixed(std::size_t size) {
    if (!ok_ || bytes_.size() - at_ < size) {
      ok_ = false;
      return 0;
    }
    std::uint64_t value = 0;
    for (std::size_t index = size; index-- > 0;) {
      value = value << 8 | bytes_[at_ + index];
    }
    at_ += size;
    return value;
  }
  std::uint64_t uleb() {
    std::uint64_t value = 0;
    for (unsigned shift = 0; shift < 64; shift += 7) {
      const std::uint64_t byte = fixed(1);
      value |= (byte & 0x7F) << shift;
      if (!ok_ || (byte & 0x80) == 0) {
        return value;
      }
    }
    ok_ = false;
    return 0;
  }
  void skip(std::uint64_t size) {
    if (!ok_ || bytes_.size() - at_ < size) {
      ok_ = false;
      return;
    }
    at_ += size;
  }
  void cString() {
    while (ok_ && fixed(1) != 0) {
    }
  }

private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_;
  bool ok_ = true;
};

void clearBit(std::vector<std::uint8_t> &bytes, std::size_t at) { bytes[at] &= 0xFE; }

// A DWARF 4 unit's length (32-bit DWARF only) and where the next one starts.
std::optional<std::size_t> unitEnd(Cursor &cursor) {
  const std::uint64_t length = cursor.fixed(4);
  if (!cursor.ok() || length >= 0xFFFFFFF0u) {
    return std::nullopt;
  }
  return cursor.at() + length;
}

} // namespace

bool clearThumbBitInLineTable(std::vector<std::uint8_t> &line) {
  Cursor cursor(line);
  while (!cursor.atEnd()) {
    const std::optional<std::size_t> end = unitEnd(cursor);
    if (!end || *end > line.size()) {
      return false;
    }
    const std::uint64_t version = cursor.fixed(2);
    const std::uint64_t headerLength = cursor.fixed(4);
    const std::size_t program = cursor.at() + headerLength;
    cursor.skip(version >= 4 ? 5 : 4); // lengths, is_stmt, line base and range
    const std::uint64_t opcodeBase = cursor.fixed(1);
    std::vector<std::uint64_t> lengths;
    for (std::uint64_t index = 1; index < opcodeBase; ++index) {
      lengths.push_back(cursor.fixed(1));
    }
    if (!cursor.ok() || version < 2 || version > 4 || program > *end) {
      return false;
    }
    cursor.seek(program);
    while (cursor.ok() && cursor.at() < *end) {
      const std::uint64_t opcode = cursor.fixed(1);
      if (opcode >= opcodeBase) {
        continue; // a special opcode: no operands
      }
      if (opcode == 0) {
        const std::uint64_t size = cursor.uleb();
        const std::size_t start = cursor.at();
        const std::uint64_t extended = cursor.fixed(1);
        if (extended == 2 && size == 5 && cursor.ok()) { // DW_LNE_set_address
          clearBit(line, cursor.at());
        }
        cursor.seek(start + size);
      } else if (opcode == 9) { // DW_LNS_fixed_advance_pc: a uhalf
        cursor.skip(2);
      } else {
        for (std::uint64_t operand = 0; operand < lengths[opcode - 1]; ++operand) {
          cursor.uleb();
        }
      }
    }
    if (!cursor.ok()) {
      return false;
    }
    cursor.seek(*end);
  }
  return cursor.ok();
}

namespace {

// Address pairs up to each list's (0, 0), with base address selections
// (0xFFFFFFFF, base) left alone; Each, if given, skips what follows a pair.
bool clearInPairs(std::vector<std::uint8_t> &bytes, bool locations) {
  Cursor cursor(bytes);
  while (!cursor.atEnd()) {
    const std::size_t at = cursor.at();
    const std::uint64_t begin = cursor.fixed(4);
    const std::uint64_t end = cursor.fixed(4);
    if (!cursor.ok()) {
      return false;
    }
    if ((begin == 0 && end == 0) || begin == 0xFFFFFFFFu) {
      continue;
    }
    clearBit(bytes, at);
    clearBit(bytes, at + 4);
    if (locations) {
      cursor.skip(cursor.fixed(2));
    }
  }
  return cursor.ok();
}

} // namespace

bool clearThumbBitInRanges(std::vector<std::uint8_t> &ranges) {
  return clearInPairs(ranges, false);
}

bool clearThumbBitInLocations(std::vector<std::uint8_t> &locations) {
  return clearInPairs(locations, true);
}

namespace {

struct Abbreviation {
  bool children = false;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> attributes; // name, form
};

std::optional<std::map<std::uint64_t, Abbreviation>>
readAbbreviations(std::span<const std::uint8_t> abbrev, std::size_t offset) {
  std::map<std::uint64_t, Abbreviation> table;
  Cursor cursor(abbrev, offset);
  while (true) {
    const std::uint64_t code = cursor.uleb();
    if (!cursor.ok()) {
      return std::nullopt;
    }
    if (code == 0) {
      return table;
    }
    Abbreviation &entry = table[code];
    cursor.uleb(); // the tag
    entry.children = cursor.fixed(1) != 0;
    while (true) {
      const std::uint64_t name = cursor.uleb();
      const std::uint64_t form = cursor.uleb();
      if (!cursor.ok()) {
        return std::nullopt;
      }
      if (name == 0 && form == 0) {
        break;
      }
      entry.attributes.emplace_back(name, form);
    }
  }
}

// Skips an attribute's value of Form; false for a form not known here.
bool skipForm(Cursor &cursor, std::uint64_t form, unsigned addressSize) {
  switch (form) {
  case 0x01:
    cursor.skip(addressSize);
    return true; // addr
  case 0x03:
    cursor.skip(cursor.fixed(2));
    return true; // block2
  case 0x04:
    cursor.skip(cursor.fixed(4));
    return true; // block4
  case 0x05:
  case 0x12:
    cursor.skip(2);
    return true; // data2, ref2
  case 0x06:
  case 0x0e:
  case 0x10:
  case 0x13:
  case 0x17: // data4, strp, ref_addr, ref4,
  case 0x1F01:
  case 0x1F02:
    cursor.skip(4);
    return true; // sec_offset, GNU alt refs
  case 0x07:
  case 0x14:
  case 0x20:
    cursor.skip(8);
    return true; // data8, ref8, ref_sig8
  case 0x08:
    cursor.cString();
    return true; // string
  case 0x09:
  case 0x18:
    cursor.skip(cursor.uleb());
    return true; // block, exprloc
  case 0x0a:
    cursor.skip(cursor.fixed(1));
    return true; // block1
  case 0x0b:
  case 0x0c:
  case 0x11:
    cursor.skip(1);
    return true; // data1, flag, ref1
  case 0x0d:
  case 0x0f:
  case 0x15:
    cursor.uleb();
    return true; // sdata, udata, ref_udata
  case 0x16:
    return skipForm(cursor, cursor.uleb(), addressSize); // indirect
  case 0x19:
    return true; // flag_present
  default:
    return false;
  }
}

} // namespace

bool clearThumbBitInLowPc(std::vector<std::uint8_t> &info, std::span<const std::uint8_t> abbrev) {
  constexpr std::uint64_t kLowPc = 0x11, kHighPc = 0x12, kEntryPc = 0x52;
  Cursor cursor(info);
  while (!cursor.atEnd()) {
    const std::optional<std::size_t> end = unitEnd(cursor);
    if (!end || *end > info.size()) {
      return false;
    }
    const std::uint64_t version = cursor.fixed(2);
    const std::uint64_t abbrevOffset = cursor.fixed(4);
    const unsigned addressSize = static_cast<unsigned>(cursor.fixed(1));
    if (!cursor.ok() || version < 2 || version > 4 || abbrevOffset > abbrev.size()) {
      return false;
    }
    const auto table = readAbbreviations(abbrev, abbrevOffset);
    if (!table) {
      return false;
    }
    while (cursor.ok() && cursor.at() < *end) {
      const std::uint64_t code = cursor.uleb();
      if (code == 0) {
        continue;
      }
      const auto entry = table->find(code);
      if (entry == table->end()) {
        return false;
      }
      for (const auto &[name, form] : entry->second.attributes) {
        const std::size_t at = cursor.at();
        if (!skipForm(cursor, form, addressSize)) {
          return false;
        }
        if (form == 0x01 && (name == kLowPc || name == kHighPc || name == kEntryPc) &&
            cursor.ok()) {
          clearBit(info, at);
        }
      }
    }
    if (!cursor.ok()) {
      return false;
    }
    cursor.seek(*end);
  }
  return cursor.ok();
}

namespace {

void put(std::vector<std::uint8_t> &out, std::uint64_t value, std::size_t size) {
  for (std::size_t index = 0; index < size; ++index) {
    out.push_back(static_cast<std::uint8_t>(value >> (8 * index)));
  }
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
  Cursor cursor(pe, 0x3C);
  const std::uint64_t header = cursor.fixed(4);
  cursor.seek(header);
  if (!cursor.ok() || cursor.fixed(4) != 0x4550) {
    return fail("no PE header");
  }
  cursor.skip(2); // the machine
  const std::uint64_t sectionCount = cursor.fixed(2);
  cursor.skip(4);
  const std::uint64_t symbolTable = cursor.fixed(4);
  const std::uint64_t symbolCount = cursor.fixed(4);
  const std::uint64_t optionalSize = cursor.fixed(2);
  cursor.skip(2);
  const std::size_t optional = cursor.at();
  if (!cursor.ok() || cursor.fixed(2) != 0x10B) {
    return fail("not a PE32 image");
  }
  cursor.seek(optional + 28);
  const std::uint64_t imageBase = cursor.fixed(4);
  const std::size_t strings = symbolTable + 18 * symbolCount;
  const auto longName = [&](std::uint64_t offset) -> std::optional<std::string> {
    if (symbolTable == 0 || strings + offset >= pe.size()) {
      return std::nullopt;
    }
    const char *start = reinterpret_cast<const char *>(&pe[strings + offset]);
    return std::string(start, strnlen(start, pe.size() - strings - offset));
  };

  std::vector<OutSection> sections;
  std::vector<std::uint32_t> sectionAddresses;
  cursor.seek(optional + optionalSize);
  for (std::uint64_t index = 0; index < sectionCount; ++index) {
    const std::size_t at = cursor.at();
    cursor.skip(8);
    const std::uint64_t virtualSize = cursor.fixed(4);
    const std::uint64_t virtualAddress = cursor.fixed(4);
    const std::uint64_t rawSize = cursor.fixed(4);
    const std::uint64_t rawOffset = cursor.fixed(4);
    cursor.skip(12);
    const std::uint64_t characteristics = cursor.fixed(4);
    if (!cursor.ok() || rawOffset > pe.size() || pe.size() - rawOffset < rawSize) {
      return fail("a section header beyond the file");
    }
    std::string name(reinterpret_cast<const char *>(&pe[at]),
                     strnlen(reinterpret_cast<const char *>(&pe[at]), 8));
    if (name.starts_with('/')) {
      const std::optional<std::string> full =
          longName(std::strtoull(name.c_str() + 1, nullptr, 10));
      if (!full) {
        return fail("a long section name outside the string table");
      }
      name = *full;
    }
    sectionAddresses.push_back(static_cast<std::uint32_t>(imageBase + virtualAddress));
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
    if (characteristics & 0x20000000) {
      out.flags |= 4; // code
    }
    if (characteristics & 0x80000000) {
      out.flags |= 1;
    }
    out.address = debug ? 0 : static_cast<std::uint32_t>(imageBase + virtualAddress);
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
    const std::size_t at = symbolTable + 18 * index;
    if (at + 18 > pe.size()) {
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
