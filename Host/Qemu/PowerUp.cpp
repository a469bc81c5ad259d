#include "PowerUp.h"

#include <stdexcept>

namespace velmora::qemu {

GuestOptions powerUp(const PowerUp &machine) {
  const Machine *const found =
      findMachine(machine.architecture, machine.firmware, machine.secureBoot);
  if (found == nullptr) {
    throw std::invalid_argument("no such machine for " +
                                std::string(architectureName(machine.architecture)));
  }
  GuestOptions options;
  options.architecture = machine.architecture;
  options.firmware = machine.firmware;
  options.secureBoot = machine.secureBoot;
  options.firmwareVariables = machine.store;
  // The fast boot's machine line (no TPM probe, no boot-menu wait) on the
  // plain boot's path: the boot manager's way to the disks is the same.
  options.leanMachine = !machine.fullBoard;
  options.shellDrive = false;
  options.pressKeys = false;
  for (const Plugged &disk : machine.removable) {
    options.disks.push_back({disk.image, found->removableBus, disk.name});
  }
  return options;
}

GuestOptions stickBoot(const PowerUp &machine, bool attended) {
  GuestOptions options = powerUp(machine);
  options.screenshotText = kStickPrompt;
  if (!attended) {
    options.endText = kStickPrompt;
    options.failText = kNothingBooted;
  }
  return options;
}

} // namespace velmora::qemu
