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
  // Added to the board on a fast boot: the board's devices nobody uses,
  // turned off (each costs the firmware time to find and set up).
  std::string_view leanBoard;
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
  // Whether a fast boot gets a TPM 1.2 (swtpm): a firmware that finds none
  // probes for it until it gives up.
  bool tpm = false;
  // Further options of a fast boot (the boot manager's timeout off).
  Arguments fastOptions;
  // The Debian packages that bring QEMU and the firmware, as listed for
  // the architecture's role in scripts/packages.txt.
  std::string_view packages;
};

const Machine &machineFor(Architecture architecture);

// What one boot puts into the machine, on the host's side.
struct MachineSetup {
  std::filesystem::path firmwareCode;
  std::filesystem::path variables; // this boot's own copy of the store
  // The folder shown as a FAT drive; empty: no drive at the start, an XHCI
  // controller instead to plug it into later (usbStickCommands()).
  std::filesystem::path drive;
  std::filesystem::path qmpSocket;
  bool graphics = true;
  // The machine's fast form: the lean board and the fast options.
  bool fast = false;
  // The socket of this boot's swtpm, on a fast boot of a machine with a TPM.
  std::filesystem::path tpmSocket = {};
  // QEMU's -incoming: the saved state the machine starts from, paused.
  std::string incoming = {};
};

// QEMU's command line, without the program.
std::vector<std::string> qemuArguments(const Machine &machine, const MachineSetup &setup);

// The QMP commands that plug Folder in as a read-only FAT drive on a
// usb-storage device of the XHCI controller a drive-less machine has.
std::vector<std::string> usbStickCommands(const std::filesystem::path &folder);

} // namespace velmora::qemu
