// The machine table and the QEMU command line made from it.
#include <gtest/gtest.h>

#include <algorithm>

#include "Machines.h"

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
  EXPECT_EQ(parseArchitecture("ARM"), std::nullopt);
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
    EXPECT_TRUE(has(arguments, "-qmp", "unix:/work/qmp.sock,server=on,wait=off"));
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
      {Architecture::AARCH64, Firmware::Ovmf, true, nullptr},
      {Architecture::IA32, Firmware::UBoot, false, "IA32-uboot"},
      {Architecture::X64, Firmware::UBoot, false, nullptr},
      {Architecture::AARCH64, Firmware::UBoot, false, "AARCH64-uboot"},
      {Architecture::AARCH64, Firmware::UBoot, true, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.architecture)) + " " +
                 std::to_string(static_cast<int>(c.firmware)) + " " +
                 std::to_string(c.secureBoot));
    const Machine *machine = findMachine(c.architecture, c.firmware, c.secureBoot);
    if (c.name == nullptr) {
      EXPECT_EQ(machine, nullptr) << machine->name;
      continue;
    }
    ASSERT_NE(machine, nullptr);
    EXPECT_EQ(machine->name, c.name);
    EXPECT_EQ(machine->architecture, c.architecture);
    EXPECT_FALSE(machine->packages.empty());
    // The Secure Boot builds need SMM and a secure flash (the board's SMM
    // does not come by itself).
    EXPECT_EQ(machine->board.find("smm=on") != std::string_view::npos, machine->secureBoot);
  }
}

TEST(Machines, UBootIsTheBiosAndKeepsNoStore) {
  const MachineSetup setup = {"/fw/u-boot.bin", "", "", "/work/qmp.sock"};
  for (Architecture architecture : {Architecture::IA32, Architecture::AARCH64}) {
    const Machine &machine = *findMachine(architecture, Firmware::UBoot);
    SCOPED_TRACE(std::string(machine.name));
    EXPECT_TRUE(machine.firmwareVariables.empty());
    const std::vector<std::string> arguments = qemuArguments(machine, setup);
    EXPECT_TRUE(has(arguments, "-bios", "/fw/u-boot.bin"));
    EXPECT_EQ(std::count(arguments.begin(), arguments.end(), "-drive"), 0)
        << "no flash and no FAT drive without a folder";
  }
}

// The disks in the order given, each on its bus, the guest's writes kept
// out of the images; one XHCI controller for all USB disks.
TEST(Machines, DiskImagesOnTheirBusesInOrder) {
  MachineSetup setup = {"/fw/code.fd", "/work/vars.fd", "", "/work/qmp.sock"};
  setup.disks = {{"/img/second.img", DiskBus::Virtio},
                 {"/img/stick.img", DiskBus::Usb},
                 {"/img/other.img", DiskBus::Usb},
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
      "usb-storage,bus=xhci.0,drive=disk2",
      "format=raw,snapshot=on,file=/img/ide.img,if=ide",
  };
  EXPECT_EQ(disks, expected);
}

} // namespace
} // namespace velmora::qemu
