#include "ThumbBit.h"

#include <map>
#include <optional>

#include "LittleEndian.h"

namespace velmora::debug {

using binary::Cursor;

namespace {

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

} // namespace velmora::debug
