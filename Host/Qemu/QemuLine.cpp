#include "QemuLine.h"

#include <algorithm>

#include "Qmp.h"

namespace velmora::qemu {

std::string optionValue(std::string_view value) {
  std::string escaped;
  for (char c : value) {
    escaped += c;
    if (c == ',') {
      escaped += ',';
    }
  }
  return escaped;
}

std::vector<std::string> qemuArguments(const Machine &machine, const MachineSetup &setup) {
  std::string board(machine.board);
  if (setup.fast && !machine.leanBoard.empty()) {
    board += "," + std::string(machine.leanBoard);
  }
  std::vector<std::string> arguments = {"-nodefaults", "-m", std::to_string(kMemoryMiB), "-machine",
                                        board};
  const auto add = [&](Arguments more) {
    arguments.insert(arguments.end(), more.begin(), more.end());
  };
  add(machine.boardOptions);
  if (setup.instructionClock) {
    add(machine.clock);
  }
  add(setup.graphics ? machine.graphics : machine.noGraphics);
  if (setup.fast) {
    add(machine.fastOptions);
  }
  // A path inside an option's list of key=value pairs has its commas
  // doubled (optionValue()); -bios and -incoming take theirs as they are.
  if (machine.firmwareVariables.empty()) {
    arguments.insert(arguments.end(), {"-bios", setup.firmwareCode.string()});
  } else {
    arguments.insert(
        arguments.end(),
        {"-drive",
         "if=pflash,format=raw,unit=0,readonly=on,file=" + optionValue(setup.firmwareCode.string()),
         "-drive", "if=pflash,format=raw,unit=1,file=" + optionValue(setup.variables.string())});
  }
  if (!setup.drive.empty()) {
    arguments.insert(arguments.end(),
                     {"-drive", "file=fat:rw:" + optionValue(setup.drive.string()) +
                                    ",format=raw,if=" + std::string(machine.driveInterface)});
  }
  // The controller has four USB 2 ports, and QEMU puts a hub on the last
  // free one: a fourth disk goes behind it, where the firmware finds it
  // later, sometimes after its boot manager has listed the disks (seen on
  // ARM under load). So one port more than there are disks, up to the 15
  // the controller can have.
  const std::size_t usbDisks = static_cast<std::size_t>(
      std::count_if(setup.disks.begin(), setup.disks.end(),
                    [](const DiskImage &disk) { return disk.bus == DiskBus::Usb; }));
  constexpr std::size_t kUsbPorts = 4;
  constexpr std::size_t kMostUsbPorts = 15;
  const std::string controller =
      usbDisks >= kUsbPorts
          ? "qemu-xhci,id=xhci,p2=" + std::to_string(std::min(usbDisks + 1, kMostUsbPorts))
          : "qemu-xhci,id=xhci";
  bool xhci = false;
  const auto addXhci = [&] {
    if (!xhci) {
      arguments.insert(arguments.end(), {"-device", controller});
      xhci = true;
    }
  };
  if (setup.usbController) {
    addXhci();
  }
  for (std::size_t index = 0; index < setup.disks.size(); ++index) {
    const DiskImage &disk = setup.disks[index];
    const std::string id = "disk" + std::to_string(index);
    const std::string drive = "format=raw,snapshot=on,file=" + optionValue(disk.image.string());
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
      arguments.insert(arguments.end(),
                       {"-drive", drive + ",if=none,id=" + id, "-device",
                        "usb-storage,bus=xhci.0,drive=" + id +
                            (disk.name.empty() ? "" : ",serial=" + optionValue(disk.name))});
      break;
    }
  }
  // Every IDE drive above takes the next free position.
  int ideDrives = !setup.drive.empty() && machine.driveInterface == "ide" ? 1 : 0;
  for (const DiskImage &disk : setup.disks) {
    ideDrives += disk.bus == DiskBus::Ide ? 1 : 0;
  }
  for (int position = ideDrives; position < machine.idePositions; ++position) {
    arguments.insert(arguments.end(), {"-drive", "if=ide,media=cdrom"});
  }
  if (!setup.tpmSocket.empty()) {
    arguments.insert(arguments.end(),
                     {"-chardev", "socket,id=tpm,path=" + optionValue(setup.tpmSocket.string()),
                      "-tpmdev", "emulator,id=tpm0,chardev=tpm", "-device", "tpm-tis,tpmdev=tpm0"});
  }
  if (!setup.incoming.empty()) {
    arguments.insert(arguments.end(), {"-incoming", setup.incoming});
  }
  arguments.insert(arguments.end(), {"-display", "none", "-serial", "stdio", "-chardev",
                                     "socket,id=qmp,path=" + optionValue(setup.qmpSocket.string()) +
                                         ",server=on,wait=off",
                                     "-mon", "chardev=qmp,mode=control", "-net", "none"});
  return arguments;
}

std::vector<std::string> usbStickCommands(const std::filesystem::path &image) {
  // A raw disk image, writable as the fast boot's drive is (a vvfat node
  // added this way could only be read-only).
  return {
      R"({"execute":"blockdev-add","arguments":{"driver":"raw","node-name":"stick",)"
      R"("file":{"driver":"file","filename":)" +
          jsonString(image.string()) + R"(}}})",
      R"({"execute":"device_add","arguments":{"driver":"usb-storage","bus":"xhci.0",)"
      R"("drive":"stick","id":"stickdev","removable":true}})",
  };
}

std::vector<std::string> machineLineShape(const Machine &machine, MachineSetup setup) {
  setup.firmwareCode = "CODE";
  setup.variables = "VARS";
  setup.qmpSocket = "QMP";
  if (!setup.drive.empty()) {
    setup.drive = "DRIVE";
  }
  if (!setup.tpmSocket.empty()) {
    setup.tpmSocket = "FAILED-TPM";
  }
  if (!setup.incoming.empty()) {
    setup.incoming = "STATE";
  }
  return qemuArguments(machine, setup);
}

} // namespace velmora::qemu
