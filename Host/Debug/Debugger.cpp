#include "Debugger.h"

#include <cstdio>
#include <stdexcept>

#include "PeFormat.h"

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
  const std::optional<binary::Headers> read = binary::readHeaders(headers);
  return read ? binary::imageBase(binary::Bytes(headers), *read) : std::nullopt;
}

std::string gdbSocketProblem(const std::filesystem::path &socket) {
  const std::string path = socket.string();
  // The kernel's limit for a socket's path (sun_path, its NUL included).
  constexpr std::size_t kMostSocketPath = 107;
  if (path.size() > kMostSocketPath) {
    return "is longer than a socket's path may be (" + std::to_string(kMostSocketPath) + " bytes)";
  }
  for (const char c : path) {
    // gdb takes a name with a colon for host:port, and a command line
    // ends at a line break.
    if (c == ':') {
      return "holds a colon, which gdb reads as host:port";
    }
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      return "holds a control character, which no gdb command can carry";
    }
  }
  if (path.empty() || path.front() != '/' || path.back() == ' ') {
    return "is not an absolute path gdb can read";
  }
  return "";
}

GdbStart gdbStartCommands(const SymbolPlacement &placement, const std::filesystem::path &socket) {
  // The file's addresses are its preferred base's: gdb moves them all by
  // the difference (modulo the address size, so a lower base is fine).
  const std::uint64_t offset = placement.loadedBase - placement.preferredBase;
  GdbStart start;
  std::string &connect = start.connect;
  connect += "set pagination off\n";
  connect += "set confirm off\n";
  connect += "set width 0\n";
  connect += "set print frame-arguments scalars\n";
  // The application's callers, the kit's entry chain, are frames to see too.
  connect += "set backtrace past-main on\n";
  // gdb detaches as it quits, which would let the machine run on: it is
  // ended instead, the console as the last step left it. Only while there
  // is a machine: once it has powered off (or the stub is gone) a kill
  // fails, and a failing hook stops quit itself, so gdb could never end.
  connect += "define hook-quit\n  if $_thread != 0\n    kill\n  end\nend\n";
  connect += "symbol-file -o " + hex(offset) + " " + gdbWord(placement.symbols) + "\n";
  // target remote takes the rest of its line as the name, as it is
  // (gdbSocketProblem() refuses what it can't take).
  connect += "target remote " + socket.string() + "\n";
  // An error ends the file it is in, not gdb: the run's part is a file of
  // its own, which ends gdb when there is no machine to run.
  start.run += "if $_thread == 0\n";
  start.run += "  echo velmora-debug: gdb is not connected to the machine; it ends\\n\n";
  start.run += "  quit 1\n";
  start.run += "end\n";
  start.run += "tbreak main\n";
  start.run += "continue\n";
  return start;
}

} // namespace velmora::debug
