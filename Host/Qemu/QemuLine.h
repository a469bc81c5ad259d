// QEMU's side of one boot as arguments: the command line a machine of
// Machines.h is started with, given what this boot puts into it, and the QMP
// commands that plug a drive in later. Nothing here starts anything.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "Machines.h"

namespace velmora::qemu {

// Every machine's memory, in MiB (from the board's start of memory).
inline constexpr unsigned kMemoryMiB = 256;

// What one boot puts into the machine, on the host's side.
struct MachineSetup {
  std::filesystem::path firmwareCode;
  std::filesystem::path variables; // this boot's own copy of the store, if any
  std::filesystem::path drive;     // the folder shown as a FAT drive, if any
  std::filesystem::path qmpSocket;
  bool graphics = true;
  std::vector<DiskImage> disks = {}; // after the drive, in this order
  // The machine's fast form: the lean board and the fast options.
  bool fast = false;
  // An XHCI controller to plug a drive into later (usbStickCommands()).
  bool usbController = false;
  // The guest's clock run off its instructions (Machine::clock).
  bool instructionClock = false;
  // The socket of this boot's TPM (FailedTpm.h), on a machine with one.
  std::filesystem::path tpmSocket = {};
  // QEMU's -incoming: where the saved state the machine starts from comes
  // from ("fd:N", a descriptor QEMU inherits).
  std::string incoming = {};
};

// Value as it stands in one of QEMU's key=value,... options: its commas
// doubled, so that a path with one stays one value.
std::string optionValue(std::string_view value);

// QEMU's command line, without the program.
std::vector<std::string> qemuArguments(const Machine &machine, const MachineSetup &setup);

// The machine line with the per-boot paths (work folder, sockets) replaced
// by fixed names, so that it is the same for every boot of one machine and
// can go into a key; the firmware files are keyed by their contents instead.
std::vector<std::string> machineLineShape(const Machine &machine, MachineSetup setup);

// The QMP commands that plug Image (a FAT disk image, FatImage of
// Resources.h) in as a writable drive on a usb-storage device of the
// machine's XHCI controller.
std::vector<std::string> usbStickCommands(const std::filesystem::path &image);

} // namespace velmora::qemu
