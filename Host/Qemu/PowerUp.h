// A machine as a PC meets the disks plugged into it: from power-up, the
// firmware's whole boot, its boot manager trying each removable disk's
// boot file in turn, on a fresh copy of a variable store in the state the
// caller chose. No drive of the runner's and no script of its own: the
// disks bring theirs. `velmora-qemu stick` boots a boot stick this way, and
// the firmware tests compose their power-up boots with it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "Guest.h"

namespace velmora::qemu {

// A disk plugged into the removable bus, and the name the boot manager
// shows for it (DiskImage::name: a test finds the disk's try by it).
struct Plugged {
  std::filesystem::path image;
  std::string name = {};
};

struct PowerUp {
  Architecture architecture = Architecture::IA32;
  Firmware firmware = Firmware::Ovmf;
  // The machine that verifies signatures (OVMF's Secure Boot build on X64;
  // the others have only that one).
  bool secureBoot = false;
  // The store the boot's copy is made from; empty: the firmware's own as
  // packaged, which holds no keys (Setup Mode).
  std::filesystem::path store = {};
  // On the machine's removable bus, in this order (the order the boot
  // manager makes and tries their options in).
  std::vector<Plugged> removable = {};
  // The board with every device a PC has. MokManager's reboot is a warm
  // reset, which OVMF makes through the keyboard controller: the lean
  // board (the fast boot's line) has none, and hangs there.
  bool fullBoard = false;
};

// The run's options: nobody types, the boot is over when the caller says
// (endText, or a person's keys). Throws std::invalid_argument when the
// architecture has no such machine.
GuestOptions powerUp(const PowerUp &machine);

// The prompt of the stick's shell, where its startup.nsh leaves the person.
inline constexpr std::string_view kStickPrompt = ":\\> ";
// The boot manager's line once every option failed; it then waits for a key.
inline constexpr std::string_view kNothingBooted =
    "BdsDxe: No bootable option or device was found.";

// `velmora-qemu stick`'s boot: Machine, its one stick plugged in, and the
// screenshot (when one is asked for) taken at the stick's prompt. Attended,
// a person's keys end it; else the boot is over at that prompt, and has
// failed once the boot manager has nothing left to start.
GuestOptions stickBoot(const PowerUp &machine, bool attended);

} // namespace velmora::qemu
