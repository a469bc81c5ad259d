// lld-link writes every address of 32-bit Arm code with its Thumb bit set,
// the DWARF's too, which gdb takes for the address of the next byte: the
// line table's, the functions' low_pc and the ranges' and location lists'
// addresses are written back without it, for the ELF file of SymbolFile.h.
//
// Pure: bytes in, bytes out; anything malformed is an error, never a guess.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace velmora::debug {

// The DWARF 4 rewrites on one section's bytes (true when it parsed).
bool clearThumbBitInLineTable(std::vector<std::uint8_t> &debugLine);
bool clearThumbBitInRanges(std::vector<std::uint8_t> &debugRanges);
bool clearThumbBitInLocations(std::vector<std::uint8_t> &debugLoc);
bool clearThumbBitInLowPc(std::vector<std::uint8_t> &debugInfo,
                          std::span<const std::uint8_t> debugAbbrev);

} // namespace velmora::debug
