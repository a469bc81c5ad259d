// The symbols of a 32-bit Arm PE image in a form gdb reads: Debian's
// gdb-multiarch has no 32-bit Arm PE format in its BFD, so the runner hands
// it an ELF file of the same sections at the same addresses instead, with
// the COFF symbols (and a "$t" mapping symbol per code section: all of it is
// Thumb-2) and the DWARF sections. lld-link writes every address of code
// with its Thumb bit set, the DWARF's too, which gdb takes for the address of
// the next byte: the line table's, the functions' low_pc and the ranges'
// and location lists' addresses are written back without it.
//
// Pure: bytes in, bytes out; anything malformed is an error, never a guess.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace velmora::debug {

struct ElfSymbolFile {
  std::vector<std::uint8_t> bytes; // empty: Failure says why
  std::string failure;
};

ElfSymbolFile armElfSymbolFile(std::span<const std::uint8_t> pe);

// The DWARF 4 rewrites on one section's bytes (true when it parsed).
bool clearThumbBitInLineTable(std::vector<std::uint8_t> &debugLine);
bool clearThumbBitInRanges(std::vector<std::uint8_t> &debugRanges);
bool clearThumbBitInLocations(std::vector<std::uint8_t> &debugLoc);
bool clearThumbBitInLowPc(std::vector<std::uint8_t> &debugInfo,
                          std::span<const std::uint8_t> debugAbbrev);

} // namespace velmora::debug
