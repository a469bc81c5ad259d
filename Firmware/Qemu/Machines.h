// The machines the runner boots, one per firmware architecture: which QEMU,
// which firmware files, how the board is put together, and the Debian
// packages that bring them. The QEMU command line of a boot is built from
// this table and nothing else.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::qemu {

enum class Architecture { IA32, X64, AARCH64 };

inline constexpr Architecture kArchitectures[] = {Architecture::IA32, Architecture::X64,
                                                  Architecture::AARCH64};

// "IA32", "X64" or "AARCH64", in any case.
std::optional<Architecture> parseArchitecture(std::string_view name);

using Arguments = std::span<const std::string_view>;

struct Machine {
  Architecture architecture;
  std::string_view name;
  std::string_view qemu;
  // Passed to -machine.
  std::string_view board;
  // Further options the board always needs (a CPU, the flash's settings).
  Arguments boardOptions;
  // How the firmware's graphics console is attached, and what stands for
  // it without graphics.
  Arguments graphics;
  Arguments noGraphics;
  std::string_view firmwareCode;
  std::string_view firmwareVariables;
  // The bus the drive of the boot's files is on (QEMU's if=).
  std::string_view driveInterface;
  // The image the boot manager starts from a removable drive, before it
  // falls through to the shell.
  std::string_view removableBootPath;
  // The Debian packages that bring QEMU and the firmware, as listed for
  // the architecture's role in scripts/packages.txt.
  std::string_view packages;
};

const Machine &machineFor(Architecture architecture);

// What one boot puts into the machine, on the host's side.
struct MachineSetup {
  std::filesystem::path firmwareCode;
  std::filesystem::path variables; // this boot's own copy of the store
  std::filesystem::path drive;     // the folder shown as a FAT drive
  std::filesystem::path qmpSocket;
  bool graphics = true;
};

// QEMU's command line, without the program.
std::vector<std::string> qemuArguments(const Machine &machine, const MachineSetup &setup);

} // namespace velmora::qemu
