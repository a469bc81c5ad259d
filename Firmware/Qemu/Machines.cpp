#include "Machines.h"

#include <cctype>

// The Debian packages of each architecture, read from scripts/packages.txt
// by the build.
#include "MachinePackages.h"
#include "Qmp.h"

namespace velmora::qemu {

namespace {

// Debian's IA32 firmware is the Secure Boot build, which needs SMM and a
// secure flash; every board runs under TCG (that SMM does not run under KVM).
constexpr std::string_view kIa32Board[] = {"-global",
                                           "driver=cfi.pflash01,property=secure,value=on"};
constexpr std::string_view kAarch64Board[] = {"-cpu", "cortex-a57"};
constexpr std::string_view kStandardVga[] = {"-vga", "std"};
constexpr std::string_view kNoVga[] = {"-vga", "none"};
constexpr std::string_view kRamFramebuffer[] = {"-device", "ramfb"};
constexpr std::string_view kLeanQ35 = "sata=off,i8042=off,smbus=off,hpet=off,vmport=off";
// The AArch64 firmware's boot manager otherwise waits out its timeout.
constexpr std::string_view kNoBootMenuWait[] = {"-boot", "menu=on,splash-time=0"};

constexpr Machine kMachines[] = {
    {
        .architecture = Architecture::IA32,
        .name = "IA32",
        .qemu = "qemu-system-i386",
        .board = "q35,smm=on,accel=tcg",
        .leanBoard = kLeanQ35,
        .boardOptions = kIa32Board,
        .graphics = kStandardVga,
        .noGraphics = kNoVga,
        .firmwareCode = "/usr/share/OVMF/OVMF32_CODE_4M.secboot.fd",
        .firmwareVariables = "/usr/share/OVMF/OVMF32_VARS_4M.fd",
        .driveInterface = "virtio",
        .removableBootPath = "EFI/BOOT/BOOTIA32.EFI",
        .tpm = true,
        .fastOptions = {},
        .packages = kPackagesIA32,
    },
    {
        .architecture = Architecture::X64,
        .name = "X64",
        .qemu = "qemu-system-x86_64",
        .board = "q35,accel=tcg",
        .leanBoard = kLeanQ35,
        .boardOptions = {},
        .graphics = kStandardVga,
        .noGraphics = kNoVga,
        .firmwareCode = "/usr/share/OVMF/OVMF_CODE_4M.fd",
        .firmwareVariables = "/usr/share/OVMF/OVMF_VARS_4M.fd",
        .driveInterface = "virtio",
        .removableBootPath = "EFI/BOOT/BOOTX64.EFI",
        .tpm = true,
        .fastOptions = {},
        .packages = kPackagesX64,
    },
    {
        .architecture = Architecture::AARCH64,
        .name = "AARCH64",
        .qemu = "qemu-system-aarch64",
        .board = "virt,accel=tcg",
        .leanBoard = {},
        .boardOptions = kAarch64Board,
        .graphics = kRamFramebuffer,
        .noGraphics = {},
        .firmwareCode = "/usr/share/AAVMF/AAVMF_CODE.fd",
        .firmwareVariables = "/usr/share/AAVMF/AAVMF_VARS.fd",
        .driveInterface = "virtio",
        .removableBootPath = "EFI/BOOT/BOOTAA64.EFI",
        .tpm = false,
        .fastOptions = kNoBootMenuWait,
        .packages = kPackagesAARCH64,
    },
};

static_assert(std::size(kMachines) == std::size(kArchitectures));

} // namespace

const Machine &machineFor(Architecture architecture) {
  return kMachines[static_cast<int>(architecture)];
}

std::optional<Architecture> parseArchitecture(std::string_view name) {
  std::string upper(name);
  for (char &c : upper) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  for (const Machine &machine : kMachines) {
    if (machine.name == upper) {
      return machine.architecture;
    }
  }
  return std::nullopt;
}

std::vector<std::string> qemuArguments(const Machine &machine, const MachineSetup &setup) {
  std::string board(machine.board);
  if (setup.fast && !machine.leanBoard.empty()) {
    board += "," + std::string(machine.leanBoard);
  }
  std::vector<std::string> arguments = {"-nodefaults", "-m", "256", "-machine", board};
  const auto add = [&](Arguments more) {
    arguments.insert(arguments.end(), more.begin(), more.end());
  };
  add(machine.boardOptions);
  add(setup.graphics ? machine.graphics : machine.noGraphics);
  if (setup.fast) {
    add(machine.fastOptions);
  }
  arguments.insert(arguments.end(),
                   {
                       "-drive",
                       "if=pflash,format=raw,unit=0,readonly=on,file=" +
                           setup.firmwareCode.string(),
                       "-drive",
                       "if=pflash,format=raw,unit=1,file=" + setup.variables.string(),
                   });
  if (setup.drive.empty()) {
    arguments.insert(arguments.end(), {"-device", "qemu-xhci,id=xhci"});
  } else {
    // QEMU's drive options treat ',' as a separator; the work folder's
    // name never has one.
    arguments.insert(arguments.end(), {"-drive", "file=fat:rw:" + setup.drive.string() +
                                                     ",format=raw,if=" +
                                                     std::string(machine.driveInterface)});
  }
  if (!setup.tpmSocket.empty()) {
    arguments.insert(arguments.end(),
                     {"-chardev", "socket,id=tpm,path=" + setup.tpmSocket.string(), "-tpmdev",
                      "emulator,id=tpm0,chardev=tpm", "-device", "tpm-tis,tpmdev=tpm0"});
  }
  if (!setup.incoming.empty()) {
    arguments.insert(arguments.end(), {"-incoming", setup.incoming});
  }
  arguments.insert(
      arguments.end(),
      {
          "-display",
          "none",
          "-serial",
          "stdio",
          "-qmp",
          "unix:" + setup.qmpSocket.string() + ",server=on,wait=off",
          "-net",
          "none",
      });
  return arguments;
}

std::vector<std::string> usbStickCommands(const std::filesystem::path &folder) {
  // A vvfat node added this way must be read-only; nothing writes to it.
  return {
      R"({"execute":"blockdev-add","arguments":{"driver":"vvfat","node-name":"stick","dir":)" +
          jsonString(folder.string()) + R"(,"fat-type":16,"label":"VELMORA","read-only":true}})",
      R"({"execute":"device_add","arguments":{"driver":"usb-storage","bus":"xhci.0",)"
      R"("drive":"stick","id":"stickdev","removable":true}})",
  };
}

} // namespace velmora::qemu
