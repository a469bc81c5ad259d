// The machines the runner boots: per architecture, one with OVMF (AAVMF on
// AARCH64 and ARM), and those with OVMF's Secure Boot build or U-Boot where
// Debian packages one. Each says which QEMU, which firmware files, how the board
// is put together, where a disk image goes, and the Debian packages that
// bring them. The QEMU command line of a boot is built from this table and
// nothing else; the firmware files come from MachineFiles.txt.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <Architectures.h>

namespace velmora::qemu {

// The platform's architectures (Architectures.h, from AppPkg.dsc), each of
// which has its machines here.
using velmora::Architecture;
using velmora::architectureName;
using velmora::kArchitectures;

// One of their names, in any case.
std::optional<Architecture> parseArchitecture(std::string_view name);

using Arguments = std::span<const std::string_view>;

// OVMF and AAVMF, built from the same sources, share their boot manager,
// variable store and shell; U-Boot shares nothing with them.
enum class Firmware { Ovmf, UBoot };

// Where a disk image is attached.
enum class DiskBus {
  Usb,    // a mass-storage device on an XHCI controller
  Ide,    // the board's own IDE controller
  Virtio, // a virtio block device on PCI
};

struct Machine {
  Architecture architecture;
  Firmware firmware;
  // Verifies image signatures once keys are enrolled (and then needs SMM
  // and a secure flash on x86).
  bool secureBoot;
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
  // Empty: the firmware keeps no variable store in flash and is given to
  // QEMU as its BIOS.
  std::string_view firmwareVariables;
  // The bus the drive of the boot's files is on (QEMU's if=).
  std::string_view driveInterface;
  // Where a removable disk (the boot stick) goes: the bus a person's stick
  // is on where the firmware has a driver for it.
  DiskBus removableBus;
  // The image the boot manager starts from a removable drive, before it
  // falls through to the shell.
  std::string_view removableBootPath;
  // How long after its start a boot may go, at most, without a sign that
  // the boot manager or the shell is alive (ShellSession::Plan): one that
  // takes longer has hung in the firmware's own start and is tried again.
  // Well above the slowest sign on every machine, even with four times as
  // many boots at once as the host has cores.
  std::chrono::seconds shellDeadline{30};
  // The Debian packages that bring QEMU and the firmware, as listed for
  // the architecture's role in scripts/packages.txt.
  std::string_view packages;
  // Added to the board on a fast boot: the board's devices nobody uses,
  // turned off (each costs the firmware time to find and set up).
  std::string_view leanBoard = {};
  // Whether its boots from the reset vector get a TPM, one that failed its
  // self-test (FailedTpm.h): a firmware that finds none waits out the
  // TPM's timeouts, and one that works costs the firmware its hashing.
  bool tpm = false;
  // Further options of a fast boot (the boot manager's timeout off).
  Arguments fastOptions = {};
  // How the guest's clock runs on the saved machine of warm runs (empty:
  // by the host's), MachineSetup::instructionClock.
  Arguments clock = {};
  // The board's IDE positions, each filled: those no drive takes get an
  // empty CD-ROM drive, which answers the firmware's probe at once where
  // an empty position is waited out (U-Boot: about 1.2 s each). 0: none.
  int idePositions = 0;
};

// The architecture's OVMF machine.
const Machine &machineFor(Architecture architecture);
// The architecture's machine with that firmware and, with SecureBoot, one
// that verifies signatures; null when there is none.
const Machine *findMachine(Architecture architecture, Firmware firmware, bool secureBoot = false);

// A disk image attached to a boot. The guest's writes go to a temporary
// file beside QEMU's other ones (in its TMPDIR), never to the image.
struct DiskImage {
  std::filesystem::path image;
  DiskBus bus;
  // On a USB bus, the drive's serial number, which OVMF's boot manager
  // shows at the end of the drive's boot option ("UEFI QEMU QEMU USB
  // HARDDRIVE <name>"): how a test tells the drives' tries apart, since the
  // firmware finds USB drives in no promised order. Letters, digits and
  // '-' only; empty: QEMU's own serial, which names the port.
  std::string name = {};
};

} // namespace velmora::qemu
