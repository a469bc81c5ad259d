#include "Debugger.h"

#include <cstdio>
#include <stdexcept>

namespace velmora::debug {

namespace {

using qemu::Architecture;

constexpr DebugTarget kTargets[] = {
    {Architecture::IA32, "gdb", 4, 0},
    {Architecture::X64, "gdb", 8, 0},
    {Architecture::AARCH64, "gdb-multiarch", 8, 0x4000'0000},
    {Architecture::ARM, "gdb-multiarch", 4, 0x4000'0000, false},
};

std::string hex(std::uint64_t value) {
  char text[19];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// A path as one word of a gdb command (gdb splits at blanks, and takes
// quotes and backslashes as escapes).
std::string gdbWord(const std::filesystem::path &path) {
  std::string word;
  for (char c : path.string()) {
    if (c == ' ' || c == '\\' || c == '"' || c == '\'' || c == '\t') {
      word += '\\';
    }
    word += c;
  }
  return word;
}

} // namespace

const DebugTarget &debugTargetFor(Architecture architecture) {
  for (const DebugTarget &target : kTargets) {
    if (target.architecture == architecture) {
      return target;
    }
  }
  throw std::logic_error("no debug target for the architecture");
}

std::optional<std::uint64_t> preferredImageBase(std::span<const std::uint8_t> headers) {
  if (!peHeadersLength(headers)) {
    return std::nullopt;
  }
  const std::size_t pe = headers[0x3C] | headers[0x3D] << 8 | headers[0x3E] << 16 |
                         static_cast<std::size_t>(headers[0x3F]) << 24;
  const std::size_t optional = pe + 24;
  if (headers.size() < optional + 32) {
    return std::nullopt;
  }
  const unsigned magic = headers[optional] | headers[optional + 1] << 8;
  // PE32: a 4-byte ImageBase at 28; PE32+: an 8-byte one at 24.
  const std::size_t offset = magic == 0x20B ? 24 : 28;
  const std::size_t size = magic == 0x20B ? 8 : 4;
  if (magic != 0x20B && magic != 0x10B) {
    return std::nullopt;
  }
  std::uint64_t base = 0;
  for (std::size_t index = size; index-- > 0;) {
    base = base << 8 | headers[optional + offset + index];
  }
  return base;
}

std::string gdbStartCommands(const SymbolPlacement &placement,
                             const std::filesystem::path &socket) {
  // The file's addresses are its preferred base's: gdb moves them all by
  // the difference (modulo the address size, so a lower base is fine).
  const std::uint64_t offset = placement.loadedBase - placement.preferredBase;
  std::string commands;
  commands += "set pagination off\n";
  commands += "set confirm off\n";
  commands += "set width 0\n";
  commands += "set print frame-arguments scalars\n";
  // Velmora's callers, the kit's entry chain, are frames to see too.
  commands += "set backtrace past-main on\n";
  commands += "symbol-file -o " + hex(offset) + " " + gdbWord(placement.symbols) + "\n";
  commands += "target remote " + gdbWord(socket) + "\n";
  // gdb detaches as it quits, which would let the machine run on: it is
  // ended instead, the console as the last step left it.
  commands += "define hook-quit\n  kill\nend\n";
  commands += "tbreak main\n";
  commands += "continue\n";
  return commands;
}

} // namespace velmora::debug
