// The machine table and the QEMU command line made from it.
#include <gtest/gtest.h>

#include <algorithm>

#include "Machines.h"
#include "QemuLine.h"

namespace velmora::qemu {
namespace {

bool has(const std::vector<std::string> &arguments, std::string_view option,
         std::string_view value) {
  for (std::size_t index = 0; index + 1 < arguments.size(); ++index) {
    if (arguments[index] == option && arguments[index + 1] == value) {
      return true;
    }
  }
  return false;
}

// The drive that fills an IDE position nothing else takes.
const std::string kEmptyCdrom = "if=ide,media=cdrom";

TEST(Machines, EachIsFoundByItsNameInAnyCase) {
  for (Architecture architecture : kArchitectures) {
    const Machine &machine = machineFor(architecture);
    EXPECT_EQ(machine.architecture, architecture);
    std::string lower(machine.name);
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    EXPECT_EQ(parseArchitecture(lower), architecture) << lower;
    EXPECT_EQ(parseArchitecture(machine.name), architecture);
    EXPECT_FALSE(machine.packages.empty()) << machine.name << " has no packages to install";
  }
  EXPECT_EQ(parseArchitecture("ARM64"), std::nullopt);
  EXPECT_EQ(parseArchitecture(""), std::nullopt);
}

TEST(Machines, TheCommandLineCarriesTheBootsFilesAndTheBoard) {
  const MachineSetup setup = {"/fw/code.fd", "/work/vars.fd", "/work/fat", "/work/qmp.sock"};
  for (Architecture architecture : kArchitectures) {
    const Machine &machine = machineFor(architecture);
    SCOPED_TRACE(std::string(machine.name));
    const std::vector<std::string> arguments = qemuArguments(machine, setup);
    EXPECT_TRUE(has(arguments, "-machine", machine.board));
    // The code is shared by every boot and must stay as it is; the store
    // is the boot's own copy.
    EXPECT_TRUE(
        has(arguments, "-drive", "if=pflash,format=raw,unit=0,readonly=on,file=/fw/code.fd"));
    EXPECT_TRUE(has(arguments, "-drive", "if=pflash,format=raw,unit=1,file=/work/vars.fd"));
    EXPECT_TRUE(has(arguments, "-drive",
                    "file=fat:rw:/work/fat,format=raw,if=" + std::string(machine.driveInterface)));
    EXPECT_TRUE(has(arguments, "-serial", "stdio"));
    EXPECT_TRUE(has(arguments, "-chardev", "socket,id=qmp,path=/work/qmp.sock,server=on,wait=off"));
    EXPECT_TRUE(has(arguments, "-mon", "chardev=qmp,mode=control"));
  }
}

TEST(Machines, WithoutGraphicsNoDisplayIsLeft) {
  MachineSetup setup = {"/fw/code.fd", "/work/vars.fd", "/work/fat", "/work/qmp.sock"};
  setup.graphics = false;
  for (Architecture architecture : kArchitectures) {
    const std::vector<std::string> arguments = qemuArguments(machineFor(architecture), setup);
    EXPECT_FALSE(has(arguments, "-vga", "std"));
    EXPECT_FALSE(has(arguments, "-device", "ramfb"));
  }
}

TEST(Machines, TheFastFormAddsOnlyWhatTheMachineHas) {
  struct Case {
    Architecture architecture;
    std::string_view board; // -machine on the fast form
    bool bootMenuOff;       // -boot menu=on,splash-time=0
  };
  const Case cases[] = {
      {Architecture::IA32, "q35,smm=on,accel=tcg,sata=off,i8042=off,smbus=off,hpet=off,vmport=off",
       false},
      {Architecture::X64, "q35,accel=tcg,sata=off,i8042=off,smbus=off,hpet=off,vmport=off", false},
      {Architecture::AARCH64, "virt,accel=tcg", true},
      {Architecture::ARM, "virt,accel=tcg", true},
  };
  for (const Case &c : cases) {
    const Machine &machine = machineFor(c.architecture);
    SCOPED_TRACE(std::string(machine.name));
    MachineSetup setup = {"/fw/code.fd", "/work/vars.fd", "/work/fat", "/work/qmp.sock"};
    const std::vector<std::string> plain = qemuArguments(machine, setup);
    EXPECT_TRUE(has(plain, "-machine", machine.board));
    EXPECT_FALSE(has(plain, "-boot", "menu=on,splash-time=0"));
    setup.fast = true;
    const std::vector<std::string> fast = qemuArguments(machine, setup);
    EXPECT_TRUE(has(fast, "-machine", c.board));
    EXPECT_EQ(has(fast, "-boot", "menu=on,splash-time=0"), c.bootMenuOff);
    EXPECT_EQ(std::count(fast.begin(), fast.end(), "tpm-tis,tpmdev=tpm0"), 0)
        << "a TPM only with its socket";
  }
}

TEST(Machines, TpmDrivelessAndRestoredLines) {
  MachineSetup setup = {"/fw/code.fd", "/work/vars.fd", "", "/work/qmp.sock"};
  setup.fast = true;
  setup.usbController = true;
  setup.tpmSocket = "/work/tpm.sock";
  setup.incoming = "fd:7";
  const std::vector<std::string> arguments = qemuArguments(machineFor(Architecture::X64), setup);
  EXPECT_TRUE(has(arguments, "-device", "qemu-xhci,id=xhci"));
  EXPECT_EQ(std::count_if(arguments.begin(), arguments.end(),
                          [](const std::string &a) { return a.find("fat:") != std::string::npos; }),
            0);
  EXPECT_TRUE(has(arguments, "-chardev", "socket,id=tpm,path=/work/tpm.sock"));
  EXPECT_TRUE(has(arguments, "-tpmdev", "emulator,id=tpm0,chardev=tpm"));
  EXPECT_TRUE(has(arguments, "-device", "tpm-tis,tpmdev=tpm0"));
  EXPECT_TRUE(has(arguments, "-incoming", "fd:7"));
}

// Every path of a boot may hold a comma (from TMPDIR, the cache folder, the
// firmware files given): inside an option's key=value list it is doubled,
// and nowhere else.
TEST(Machines, APathWithACommaStaysOneValue) {
  struct Case {
    const char *value;
    const char *escaped;
  };
  const Case cases[] = {
      {"/work/vars.fd", "/work/vars.fd"},
      {"/tmp/a,b/vars.fd", "/tmp/a,,b/vars.fd"},
      {",,", ",,,,"},
      {"/x,file=/etc/passwd", "/x,,file=/etc/passwd"},
      {"", ""},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(optionValue(c.value), c.escaped) << c.value;
  }
  MachineSetup setup = {"/fw,1/code.fd", "/t,mp/vars.fd", "/t,mp/fat", "/t,mp/qmp.sock"};
  setup.fast = true;
  setup.tpmSocket = "/t,mp/tpm.sock";
  setup.disks = {{"/d,isk.img", DiskBus::Usb}};
  setup.incoming = "fd:7";
  const std::vector<std::string> arguments = qemuArguments(machineFor(Architecture::X64), setup);
  EXPECT_TRUE(
      has(arguments, "-drive", "if=pflash,format=raw,unit=0,readonly=on,file=/fw,,1/code.fd"));
  EXPECT_TRUE(has(arguments, "-drive", "if=pflash,format=raw,unit=1,file=/t,,mp/vars.fd"));
  EXPECT_TRUE(has(arguments, "-drive", "file=fat:rw:/t,,mp/fat,format=raw,if=virtio"));
  EXPECT_TRUE(has(arguments, "-drive", "format=raw,snapshot=on,file=/d,,isk.img,if=none,id=disk0"));
  EXPECT_TRUE(has(arguments, "-chardev", "socket,id=tpm,path=/t,,mp/tpm.sock"));
  EXPECT_TRUE(has(arguments, "-chardev", "socket,id=qmp,path=/t,,mp/qmp.sock,server=on,wait=off"));
  // U-Boot's firmware is -bios, a plain file name.
  const MachineSetup bios = {"/fw,1/u-boot.rom", "", "", "/t/qmp.sock"};
  EXPECT_TRUE(has(qemuArguments(*findMachine(Architecture::IA32, Firmware::UBoot), bios), "-bios",
                  "/fw,1/u-boot.rom"));
}

TEST(Machines, TheStickIsPluggedWritableIntoTheXhciController) {
  const std::vector<std::string> commands = usbStickCommands("/work/a \"b\"/drive.img");
  ASSERT_EQ(commands.size(), 2u);
  // A disk image, as writable as the fast boot's drive (a vvfat added by
  // QMP would be read-only).
  EXPECT_NE(commands[0].find(R"("driver":"raw")"), std::string::npos) << commands[0];
  EXPECT_NE(commands[0].find(R"("filename":"/work/a \"b\"/drive.img")"), std::string::npos)
      << commands[0];
  EXPECT_EQ(commands[0].find("read-only"), std::string::npos) << commands[0];
  EXPECT_EQ(commands[0].find("vvfat"), std::string::npos) << commands[0];
  EXPECT_NE(commands[1].find(R"("driver":"usb-storage","bus":"xhci.0","drive":"stick")"),
            std::string::npos);
}

TEST(Machines, EachFirmwareIsFoundWhereDebianPackagesIt) {
  struct Case {
    Architecture architecture;
    Firmware firmware;
    bool secureBoot;
    const char *name; // null: no such machine
  };
  const Case cases[] = {
      // Debian's IA32 OVMF is the Secure Boot build, so it serves both.
      {Architecture::IA32, Firmware::Ovmf, false, "IA32"},
      {Architecture::IA32, Firmware::Ovmf, true, "IA32"},
      {Architecture::X64, Firmware::Ovmf, false, "X64"},
      {Architecture::X64, Firmware::Ovmf, true, "X64-secureboot"},
      {Architecture::AARCH64, Firmware::Ovmf, false, "AARCH64"},
      {Architecture::AARCH64, Firmware::Ovmf, true, "AARCH64"},
      {Architecture::IA32, Firmware::UBoot, false, "IA32-uboot"},
      {Architecture::X64, Firmware::UBoot, false, "X64-uboot"},
      {Architecture::X64, Firmware::UBoot, true, nullptr},
      {Architecture::AARCH64, Firmware::UBoot, false, "AARCH64-uboot"},
      {Architecture::AARCH64, Firmware::UBoot, true, nullptr},
      {Architecture::ARM, Firmware::Ovmf, false, "ARM"},
      {Architecture::ARM, Firmware::Ovmf, true, "ARM"},
      {Architecture::ARM, Firmware::UBoot, false, "ARM-uboot"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.architecture)) + " " +
                 std::to_string(static_cast<int>(c.firmware)) + " " + std::to_string(c.secureBoot));
    const Machine *machine = findMachine(c.architecture, c.firmware, c.secureBoot);
    if (c.name == nullptr) {
      EXPECT_EQ(machine, nullptr) << machine->name;
      continue;
    }
    ASSERT_NE(machine, nullptr);
    EXPECT_EQ(machine->name, c.name);
    EXPECT_EQ(machine->architecture, c.architecture);
    EXPECT_FALSE(machine->packages.empty());
    // The Secure Boot builds for x86 need SMM and a secure flash (the
    // board's SMM does not come by itself).
    if (c.architecture == Architecture::IA32 || c.architecture == Architecture::X64) {
      EXPECT_EQ(machine->board.find("smm=on") != std::string_view::npos, machine->secureBoot);
    }
  }
}

TEST(Machines, UBootIsTheBiosAndKeepsNoStore) {
  const MachineSetup setup = {"/fw/u-boot.bin", "", "", "/work/qmp.sock"};
  for (Architecture architecture : kArchitectures) {
    const Machine &machine = *findMachine(architecture, Firmware::UBoot);
    SCOPED_TRACE(std::string(machine.name));
    EXPECT_TRUE(machine.firmwareVariables.empty());
    const std::vector<std::string> arguments = qemuArguments(machine, setup);
    EXPECT_TRUE(has(arguments, "-bios", "/fw/u-boot.bin"));
    // The board's empty CD-ROM drives aside.
    EXPECT_EQ(std::count(arguments.begin(), arguments.end(), "-drive") -
                  std::count(arguments.begin(), arguments.end(), kEmptyCdrom),
              0)
        << "no flash and no FAT drive without a folder";
  }
}

// The guest's clock runs off its instructions only where the setup asks
// for it (the saved machine's line), and only on a machine that has one.
TEST(Machines, TheInstructionClockOnlyWhereAsked) {
  for (Architecture architecture : kArchitectures) {
    const Machine &machine = machineFor(architecture);
    SCOPED_TRACE(std::string(machine.name));
    MachineSetup setup = {"/fw/code.fd", "/work/vars.fd", "", "/work/qmp.sock"};
    setup.fast = true;
    EXPECT_FALSE(has(qemuArguments(machine, setup), "-icount", "shift=8,sleep=off"));
    setup.instructionClock = true;
    EXPECT_EQ(has(qemuArguments(machine, setup), "-icount", "shift=8,sleep=off"),
              !machine.clock.empty());
  }
  for (Architecture architecture : kArchitectures) {
    EXPECT_FALSE(machineFor(architecture).clock.empty()) << architectureName(architecture);
  }
}

// U-Boot's x86 builds wait out every empty IDE position: each one no drive
// takes gets an empty CD-ROM drive, after the drives that take theirs; a
// board without IDE positions gets none.
TEST(Machines, EveryIdePositionLeftIsAnEmptyCdrom) {
  struct Case {
    const char *what;
    bool fatDrive;
    int ideDisks;
    int usbDisks;
    int cdroms;
  };
  const Case cases[] = {
      {"nothing", false, 0, 0, 4},
      {"the FAT drive", true, 0, 0, 3},
      {"the drive and a stick", true, 1, 0, 2},
      {"four IDE disks", false, 4, 0, 0},
      {"USB disks take none", false, 1, 2, 3},
  };
  for (Architecture architecture : {Architecture::IA32, Architecture::X64}) {
    const Machine &machine = *findMachine(architecture, Firmware::UBoot);
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(machine.name) + ", " + c.what);
      MachineSetup setup = {"/fw/u-boot.rom", "", c.fatDrive ? "/work/fat" : "", "/work/qmp.sock"};
      for (int disk = 0; disk < c.ideDisks; ++disk) {
        setup.disks.push_back({"/img/ide.img", DiskBus::Ide});
      }
      for (int disk = 0; disk < c.usbDisks; ++disk) {
        setup.disks.push_back({"/img/usb.img", DiskBus::Usb});
      }
      const std::vector<std::string> arguments = qemuArguments(machine, setup);
      EXPECT_EQ(std::count(arguments.begin(), arguments.end(), kEmptyCdrom), c.cdroms);
      // After every drive that takes its position.
      const auto firstCdrom = std::find(arguments.begin(), arguments.end(), kEmptyCdrom);
      for (auto at = firstCdrom; at != arguments.end(); ++at) {
        EXPECT_TRUE(at->find("if=ide,") == std::string::npos || *at == kEmptyCdrom) << *at;
      }
    }
  }
  const std::vector<std::string> ovmf =
      qemuArguments(machineFor(Architecture::IA32),
                    {"/fw/code.fd", "/work/vars.fd", "/work/fat", "/work/qmp.sock"});
  EXPECT_EQ(std::count(ovmf.begin(), ovmf.end(), kEmptyCdrom), 0);
}

// The disks in the order given, each on its bus, the guest's writes kept
// out of the images; one XHCI controller for all USB disks, a named one
// with its name as its serial number.
TEST(Machines, DiskImagesOnTheirBusesInOrder) {
  MachineSetup setup = {"/fw/code.fd", "/work/vars.fd", "", "/work/qmp.sock"};
  setup.disks = {{"/img/second.img", DiskBus::Virtio},
                 {"/img/stick.img", DiskBus::Usb},
                 {"/img/other.img", DiskBus::Usb, "Other-2"},
                 {"/img/ide.img", DiskBus::Ide}};
  const std::vector<std::string> arguments = qemuArguments(machineFor(Architecture::X64), setup);
  std::vector<std::string> disks;
  for (std::size_t index = 0; index + 1 < arguments.size(); ++index) {
    if (arguments[index] == "-drive" || arguments[index] == "-device") {
      disks.push_back(arguments[index + 1]);
    }
  }
  const std::vector<std::string> expected = {
      "if=pflash,format=raw,unit=0,readonly=on,file=/fw/code.fd",
      "if=pflash,format=raw,unit=1,file=/work/vars.fd",
      "format=raw,snapshot=on,file=/img/second.img,if=none,id=disk0",
      "virtio-blk-pci,drive=disk0",
      "qemu-xhci,id=xhci",
      "format=raw,snapshot=on,file=/img/stick.img,if=none,id=disk1",
      "usb-storage,bus=xhci.0,drive=disk1",
      "format=raw,snapshot=on,file=/img/other.img,if=none,id=disk2",
      "usb-storage,bus=xhci.0,drive=disk2,serial=Other-2",
      "format=raw,snapshot=on,file=/img/ide.img,if=ide",
  };
  EXPECT_EQ(disks, expected);
}

// Four USB disks or more: a port more than the disks, so that QEMU puts
// none of them behind the hub it adds on a controller's last free port.
TEST(Machines, EveryUsbDiskOnAPortOfItsOwn) {
  for (const std::size_t count : {3u, 4u, 5u, 20u}) {
    MachineSetup setup = {"/fw/code.fd", "/work/vars.fd", "", "/work/qmp.sock"};
    for (std::size_t index = 0; index < count; ++index) {
      setup.disks.push_back({"/img/" + std::to_string(index) + ".img", DiskBus::Usb});
    }
    const std::vector<std::string> arguments =
        qemuArguments(machineFor(Architecture::AARCH64), setup);
    const std::string want = count < 4    ? "qemu-xhci,id=xhci"
                             : count < 15 ? "qemu-xhci,id=xhci,p2=" + std::to_string(count + 1)
                                          : "qemu-xhci,id=xhci,p2=15";
    EXPECT_TRUE(has(arguments, "-device", want)) << count;
  }
}

} // namespace
} // namespace velmora::qemu
