#include "Machines.h"

#include <cctype>

// The firmware files, from MachineFiles.txt, and the Debian packages of each
// machine, from scripts/packages.txt, both read by the build.
#include "MachineFiles.h"
#include "MachinePackages.h"

namespace velmora::qemu {

namespace {

// OVMF's Secure Boot build (Debian's only IA32 one) needs SMM and a secure
// flash; every board runs under TCG (that SMM does not run under KVM).
constexpr std::string_view kSecureFlash[] = {"-global",
                                             "driver=cfi.pflash01,property=secure,value=on"};
// QEMU's 64-bit CPU with 1 GB pages, as every x86-64 PC's CPU since 2010
// has them: the firmware maps the whole physical address space (40 bits)
// before DXE, which without them takes 512 times as many page-table
// entries (an X64 boot took 0.25 s longer).
constexpr std::string_view kX64Cpu[] = {"-cpu", "qemu64,pdpe1gb=on"};
constexpr std::string_view kX64SecureBoard[] = {"-cpu", "qemu64,pdpe1gb=on", "-global",
                                               "driver=cfi.pflash01,property=secure,value=on"};
constexpr std::string_view kAarch64Board[] = {"-cpu", "cortex-a57"};
constexpr std::string_view kArmBoard[] = {"-cpu", "cortex-a15"};
constexpr std::string_view kStandardVga[] = {"-vga", "std"};
constexpr std::string_view kNoVga[] = {"-vga", "none"};
constexpr std::string_view kRamFramebuffer[] = {"-device", "ramfb"};
// The 32-bit Arm firmware has no driver for the RAM framebuffer, and this
// QEMU does not carry the framebuffer's place over a restore (a restored
// machine shows "Guest has not initialized the display"): the Arm
// firmwares' screen is a virtio GPU, which a restore keeps.
constexpr std::string_view kVirtioGpu[] = {"-device", "virtio-gpu-pci"};
// The guest's clock runs off its instructions, 256 ns each, and skips
// ahead while the guest waits: what the firmware waits out by the clock (a
// freshly plugged USB drive's settle times, the serial console's polls for
// typed keys) is over in a fraction of the time: the warm run took half
// the time on each architecture. Only there: a TPM answers by the host's clock, which this one
// outruns (a fast boot took twice as long); a program's own timeouts
// (MokManager's) run out before anyone can type; and an idle guest keeps
// QEMU busy.
constexpr std::string_view kInstructionClock[] = {"-icount", "shift=8,sleep=off"};
constexpr std::string_view kLeanQ35 = "sata=off,i8042=off,smbus=off,hpet=off,vmport=off";
// The pc board's two IDE channels, a master and a slave on each.
constexpr int kPcIdePositions = 4;
// The Arm firmwares' boot manager otherwise waits out its timeout.
constexpr std::string_view kNoBootMenuWait[] = {"-boot", "menu=on,splash-time=0"};

constexpr Machine kX64 = {
    .architecture = Architecture::X64,
    .firmware = Firmware::Ovmf,
    .secureBoot = false,
    .name = "X64",
    .qemu = "qemu-system-x86_64",
    .board = "q35,accel=tcg",
    .boardOptions = kX64Cpu,
    .graphics = kStandardVga,
    .noGraphics = kNoVga,
    .firmwareCode = kX64LightCode,
    .firmwareVariables = kX64LightVariables,
    .driveInterface = "virtio",
    .removableBus = DiskBus::Usb,
    .removableBootPath = kX64RemovableBootPath,
    .packages = kPackagesX64,
    .leanBoard = kLeanQ35,
    .tpm = true,
    .clock = kInstructionClock,
};

// The same machine with the firmware's Secure Boot build (4 MB, on its
// store's layout), which needs SMM and a secure flash, and otherwise boots
// alike.
constexpr Machine secureBootBuildOf(Machine plain, std::string_view name, std::string_view code,
                                    std::string_view variables) {
  plain.secureBoot = true;
  plain.name = name;
  plain.board = "q35,smm=on,accel=tcg";
  plain.boardOptions = kX64SecureBoard;
  plain.firmwareCode = code;
  plain.firmwareVariables = variables;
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
        .clock = kInstructionClock,
    },
    kX64,
    secureBootBuildOf(kX64, "X64-secureboot", kX64SecureBootCode, kX64Variables),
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
        .graphics = kVirtioGpu,
        .noGraphics = {},
        .firmwareCode = kAARCH64Code,
        .firmwareVariables = kAARCH64Variables,
        .driveInterface = "virtio",
        .removableBus = DiskBus::Usb,
        .removableBootPath = kAARCH64RemovableBootPath,
        .shellDeadline = std::chrono::seconds(25),
        .packages = kPackagesAARCH64,
        .fastOptions = kNoBootMenuWait,
        .clock = kInstructionClock,
    },
    {
        .architecture = Architecture::ARM,
        .firmware = Firmware::Ovmf,
        // Verifies signatures as AAVMF does, on a store of the same layout.
        .secureBoot = true,
        .name = "ARM",
        .qemu = "qemu-system-arm",
        .board = "virt,accel=tcg",
        .boardOptions = kArmBoard,
        .graphics = kVirtioGpu,
        .noGraphics = {},
        .firmwareCode = kARMCode,
        .firmwareVariables = kARMVariables,
        .driveInterface = "virtio",
        .removableBus = DiskBus::Usb,
        .removableBootPath = kARMRemovableBootPath,
        .shellDeadline = std::chrono::seconds(25),
        .packages = kPackagesARM,
        .fastOptions = kNoBootMenuWait,
        .clock = kInstructionClock,
    },
    // U-Boot's x86 builds find no USB controller on this board, so the
    // stick goes on the board's IDE disk; its Arm builds have no driver for
    // the XHCI controller's mass storage either.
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
        .idePositions = kPcIdePositions,
    },
    {
        .architecture = Architecture::X64,
        .firmware = Firmware::UBoot,
        .secureBoot = false,
        .name = "X64-uboot",
        .qemu = "qemu-system-x86_64",
        .board = "pc,accel=tcg",
        .boardOptions = {},
        .graphics = kStandardVga,
        .noGraphics = kNoVga,
        .firmwareCode = kX64UBoot,
        .firmwareVariables = {},
        .driveInterface = "ide",
        .removableBus = DiskBus::Ide,
        .removableBootPath = kX64RemovableBootPath,
        .packages = kPackagesX64UBoot,
        .idePositions = kPcIdePositions,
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
    {
        .architecture = Architecture::ARM,
        .firmware = Firmware::UBoot,
        .secureBoot = false,
        .name = "ARM-uboot",
        .qemu = "qemu-system-arm",
        .board = "virt,accel=tcg",
        .boardOptions = kArmBoard,
        .graphics = kRamFramebuffer,
        .noGraphics = {},
        .firmwareCode = kARMUBoot,
        .firmwareVariables = {},
        .driveInterface = "virtio",
        .removableBus = DiskBus::Virtio,
        .removableBootPath = kARMRemovableBootPath,
        .shellDeadline = std::chrono::seconds(25),
        .packages = kPackagesARMUBoot,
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
  for (const Architecture architecture : kArchitectures) {
    if (architectureName(architecture) == upper) {
      return architecture;
    }
  }
  return std::nullopt;
}

} // namespace velmora::qemu
