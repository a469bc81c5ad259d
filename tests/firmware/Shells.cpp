// Each shell's machine and its way to the shell: the firmware's on the fast
// boot from the reset vector (through the loader, on the store template
// kept in the build's cache folder), never a saved machine; ours by the
// boot manager's own way, on the lean machine, or by U-Boot's.
#include "Shells.h"

namespace velmora::firmwaretests {

qemu::GuestOptions underShell(ShellKind shell) {
  if (shell == ShellKind::Firmwares) {
    return fastBoot();
  }
  qemu::GuestOptions options = ourShellOnTheDrive();
  if (shell == ShellKind::OursOnUBoot) {
    // The stick's boot script starts the shell. U-Boot's x86 builds can't
    // switch the machine off from EFI: the script ends at the prompt.
    options.firmware = qemu::Firmware::UBoot;
    options.files.push_back({"boot.scr", gEfiDirectory / "usb" / "boot.scr"});
    options.powerOff = false;
    options.endText = ":\\> ";
  }
  return options;
}

bool appliesUnder(ShellKind shell) {
  return shell != ShellKind::OursOnUBoot ||
         qemu::findMachine(gArchitecture, qemu::Firmware::UBoot) != nullptr;
}

} // namespace velmora::firmwaretests
