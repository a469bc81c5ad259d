// What `make debug` needs to know of each architecture, and what it tells
// gdb: one table, and the gdb commands that load the symbols where the
// firmware put the image and stop at main.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "DebugImageTable.h"
#include "Machines.h"

namespace velmora::debug {

struct DebugTarget {
  qemu::Architecture architecture;
  // The gdb for this architecture (Debian's gdb debugs x86 only;
  // gdb-multiarch the Arm ones too), from the `debug` line of
  // scripts/packages.txt.
  std::string_view gdb;
  unsigned pointerSize;
  // Where the board's memory starts (QEMU's q35 at 0, virt at 1 GiB).
  std::uint64_t memoryStart;
  // Whether that gdb reads the architecture's PE images at all (else it
  // gets an ELF file of their symbols, SymbolFile.h).
  bool readsPe = true;
};

const DebugTarget &debugTargetFor(qemu::Architecture architecture);

// Where the image's symbols go: the file gdb reads them from, its
// preferred base (the optional header's ImageBase, where the file's
// addresses lie) and where the firmware put it.
struct SymbolPlacement {
  std::filesystem::path symbols;
  std::uint64_t preferredBase;
  std::uint64_t loadedBase;
};

// The optional header's ImageBase of a PE image's headers.
std::optional<std::uint64_t> preferredImageBase(std::span<const std::uint8_t> headers);

// Why QEMU's gdb stub can't be on a socket at Socket for gdb's target
// remote to reach (what it holds or its length), or empty when it can.
std::string gdbSocketProblem(const std::filesystem::path &socket);

// The gdb commands, run before the person's, in two files: Connect's quiet
// settings, the symbols at the loaded base, a quit that ends the machine
// and the connection to QEMU's stub on Socket (the machine stopped as the
// firmware has just loaded the image); then Run's temporary breakpoint at
// main that the machine runs to, or gdb's end when it did not connect.
struct GdbStart {
  std::string connect;
  std::string run;
};
GdbStart gdbStartCommands(const SymbolPlacement &placement, const std::filesystem::path &socket);

} // namespace velmora::debug
