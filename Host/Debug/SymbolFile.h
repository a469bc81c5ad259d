// The symbols of a 32-bit Arm PE image in a form gdb reads: Debian's
// gdb-multiarch has no 32-bit Arm PE format in its BFD, so the runner hands
// it an ELF file of the same sections at the same addresses instead, with
// the COFF symbols (and a "$t" mapping symbol per code section: all of it is
// Thumb-2) and the DWARF sections, their code addresses without the Thumb
// bit (ThumbBit.h).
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

} // namespace velmora::debug
