#include "Machines.h"

#include <cctype>

// The firmware files, from MachineFiles.txt, and the Debian packages of each
// machine, from scripts/packages.txt, both read by the build.
#include "MachineFiles.h"
#include "MachinePackages.h"
#include "Qmp.h"

namespace velmora::qemu {

namespace {

// OVMF's Secure Boot build (Debian's only IA32 one) needs SMM and a secure
// flash; every board runs under TCG (that SMM does not run under KVM).
constexpr std::string_view kSecureFlash[] = {"-global",
                                             "driver=cfi.pflash01,property=secure,value=on"};
constexpr std::string_view kAarch64Board[] = {"-cpu", "cortex-a57"};
constexpr std::string_view kStandardVga[] = {"-vga", "std"};
constexpr std::string_view kNoVga[] = {"-vga", "none"};
constexpr std::string_view kRamFramebuffer[] = {"-device", "ramfb"};
constexpr std::string_view kLeanQ35 = "sata=off,i8042=off,smbus=off,hpet=off,vmport=off";
// The AArch64 firmware's boot manager otherwise waits out its timeout.
constexpr std::string_view kNoBootMenuWait[] = {"-boot", "menu=on,splash-time=0"};

constexpr Machine kX64 = {
    .architecture = Architecture::X64,
    .firmware = Firmware::Ovmf,
    .secureBoot = false,
    .name = "X64",
    .qemu = "qemu-system-x86_64",
    .board = "q35,accel=tcg",
    .boardOptions = {},
    .graphics = kStandardVga,
    .noGraphics = kNoVga,
    .firmwareCode = kX64Code,
    .firmwareVariables = kX64Variables,
    .driveInterface = "virtio",
    .removableBus = DiskBus::Usb,
    .removableBootPath = kX64RemovableBootPath,
    .packages = kPackagesX64,
    .leanBoard = kLeanQ35,
    .tpm = true,
};

// The same machine with the firmware's Secure Boot build, which needs SMM
// and a secure flash, and otherwise boots alike.
constexpr Machine secureBootBuildOf(Machine plain, std::string_view name, std::string_view code) {
  plain.secureBoot = true;
  plain.name = name;
  plain.board = "q35,smm=on,accel=tcg";
  plain.boardOptions = kSecureFlash;
  plain.firmwareCode = code;
  return plain;
}

constexpr Machine kMachines[] = {
    {
        .architecture = Architecture::IA32,
        .firmware = Firmware::Ovmf,
        .secureBoot = true,
        .name = "IA32",
        .qemu = "qemu-system-i386",
        .board = "q35,smm=on,accel=tcg",
        .boardOptions = kSecureFlash,
        .graphics = kStandardVga,
        .noGraphics = kNoVga,
        .firmwareCode = kIA32Code,
        .firmwareVariables = kIA32Variables,
        .driveInterface = "virtio",
        .removableBus = DiskBus::Usb,
        .removableBootPath = kIA32RemovableBootPath,
        .packages = kPackagesIA32,
        .leanBoard = kLeanQ35,
        .tpm = true,
    },
    kX64,
    secureBootBuildOf(kX64, "X64-secureboot", kX64SecureBootCode),
    {
        .architecture = Architecture::AARCH64,
        .firmware = Firmware::Ovmf,
        // Debian's AAVMF is built with Secure Boot (its .ms and .snakeoil
        // code files are links to this one), no SMM needed.
        .secureBoot = true,
        .name = "AARCH64",
        .qemu = "qemu-system-aarch64",
        .board = "virt,accel=tcg",
        .boardOptions = kAarch64Board,
        .graphics = kRamFramebuffer,
        .noGraphics = {},
        .firmwareCode = kAARCH64Code,
        .firmwareVariables = kAARCH64Variables,
        .driveInterface = "virtio",
        .removableBus = DiskBus::Usb,
        .removableBootPath = kAARCH64RemovableBootPath,
        .shellDeadline = std::chrono::seconds(25),
        .packages = kPackagesAARCH64,
        .fastOptions = kNoBootMenuWait,
    },
    // U-Boot's qemu-x86 build finds no USB controller on this board, so the
    // stick goes on the board's IDE disk; its qemu_arm64 build has no
    // driver for the XHCI controller's mass storage either.
    {
        .architecture = Architecture::IA32,
        .firmware = Firmware::UBoot,
        .secureBoot = false,
        .name = "IA32-uboot",
        .qemu = "qemu-system-i386",
        .board = "pc,accel=tcg",
        .boardOptions = {},
        .graphics = kStandardVga,
        .noGraphics = kNoVga,
        .firmwareCode = kIA32UBoot,
        .firmwareVariables = {},
        .driveInterface = "ide",
        .removableBus = DiskBus::Ide,
        .removableBootPath = kIA32RemovableBootPath,
        .packages = kPackagesIA32UBoot,
    },
    {
        .architecture = Architecture::AARCH64,
        .firmware = Firmware::UBoot,
        .secureBoot = false,
        .name = "AARCH64-uboot",
        .qemu = "qemu-system-aarch64",
        .board = "virt,accel=tcg",
        .boardOptions = kAarch64Board,
        .graphics = kRamFramebuffer,
        .noGraphics = {},
        .firmwareCode = kAARCH64UBoot,
        .firmwareVariables = {},
        .driveInterface = "virtio",
        .removableBus = DiskBus::Virtio,
        .removableBootPath = kAARCH64RemovableBootPath,
        .shellDeadline = std::chrono::seconds(25),
        .packages = kPackagesAARCH64UBoot,
    },
};

} // namespace

const Machine *findMachine(Architecture architecture, Firmware firmware, bool secureBoot) {
  // The plain machine is the first of its architecture and firmware; one
  // that verifies signatures stands in for it only when there is no other.
  const Machine *found = nullptr;
  for (const Machine &machine : kMachines) {
    if (machine.architecture == architecture && machine.firmware == firmware &&
        (machine.secureBoot || !secureBoot) && found == nullptr) {
      found = &machine;
    }
  }
  return found;
}

const Machine &machineFor(Architecture architecture) {
  return *findMachine(architecture, Firmware::Ovmf);
}

std::optional<Architecture> parseArchitecture(std::string_view name) {
  std::string upper(name);
  for (char &c : upper) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  for (const Machine &machine : kMachines) {
    if (machine.firmware == Firmware::Ovmf && machine.name == upper) {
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
  // QEMU's options treat ',' as a separator; no path of a boot has one.
  if (machine.firmwareVariables.empty()) {
    arguments.insert(arguments.end(), {"-bios", setup.firmwareCode.string()});
  } else {
    arguments.insert(arguments.end(),
                     {"-drive",
                      "if=pflash,format=raw,unit=0,readonly=on,file=" + setup.firmwareCode.string(),
                      "-drive", "if=pflash,format=raw,unit=1,file=" + setup.variables.string()});
  }
  if (!setup.drive.empty()) {
    arguments.insert(arguments.end(),
                     {"-drive", "file=fat:rw:" + setup.drive.string() +
                                    ",format=raw,if=" + std::string(machine.driveInterface)});
  }
  bool xhci = false;
  const auto addXhci = [&] {
    if (!xhci) {
      arguments.insert(arguments.end(), {"-device", "qemu-xhci,id=xhci"});
      xhci = true;
    }
  };
  if (setup.usbController) {
    addXhci();
  }
  for (std::size_t index = 0; index < setup.disks.size(); ++index) {
    const DiskImage &disk = setup.disks[index];
    const std::string id = "disk" + std::to_string(index);
    const std::string drive = "format=raw,snapshot=on,file=" + disk.image.string();
    switch (disk.bus) {
    case DiskBus::Ide:
      arguments.insert(arguments.end(), {"-drive", drive + ",if=ide"});
      break;
    case DiskBus::Virtio:
      arguments.insert(arguments.end(), {"-drive", drive + ",if=none,id=" + id, "-device",
                                         "virtio-blk-pci,drive=" + id});
      break;
    case DiskBus::Usb:
      addXhci();
      arguments.insert(arguments.end(), {"-drive", drive + ",if=none,id=" + id, "-device",
                                         "usb-storage,bus=xhci.0,drive=" + id});
      break;
    }
  }
  if (!setup.tpmSocket.empty()) {
    arguments.insert(arguments.end(),
                     {"-chardev", "socket,id=tpm,path=" + setup.tpmSocket.string(), "-tpmdev",
                      "emulator,id=tpm0,chardev=tpm", "-device", "tpm-tis,tpmdev=tpm0"});
  }
  if (!setup.incoming.empty()) {
    arguments.insert(arguments.end(), {"-incoming", setup.incoming});
  }
  arguments.insert(arguments.end(), {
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
