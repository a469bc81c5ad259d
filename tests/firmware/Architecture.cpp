// The architecture under test, the folder of its images, and the machines
// the boots of several files start from.
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>

#include "Boots.h"

namespace velmora::firmwaretests {

std::filesystem::path gEfiDirectory = VELMORA_EFI_DIR;
qemu::Architecture gArchitecture = qemu::Architecture::IA32;

std::filesystem::path velmoraEfi() { return gEfiDirectory / "Velmora.efi"; }

qemu::GuestOptions fastBoot() {
  qemu::GuestOptions options;
  options.path = qemu::BootPath::Fast;
  options.loader = gEfiDirectory / "VelmoraLoader.efi";
  options.cacheDirectory = VELMORA_CACHE_DIR;
  return options;
}

qemu::GuestOptions ourShellOnTheDrive() {
  qemu::GuestOptions options;
  options.leanMachine = true;
  options.files = {{std::string(qemu::machineFor(gArchitecture).removableBootPath),
                    gEfiDirectory / "VelmoraShell.efi"}};
  return options;
}

const qemu::Machine *secureBootMachine() {
  return qemu::findMachine(gArchitecture, qemu::Firmware::Ovmf, true);
}

std::filesystem::path secureBootFolder() { return gEfiDirectory / "secureboot"; }

bool hasSecureBootAmong(std::string_view names) {
  std::istringstream architectures{std::string(names)};
  for (std::string name; architectures >> name;) {
    if (qemu::parseArchitecture(name) == gArchitecture) {
      return secureBootMachine() != nullptr;
    }
  }
  return false;
}

std::string machineName() { return std::string(qemu::machineFor(gArchitecture).name); }

} // namespace velmora::firmwaretests
