// The boot stick (build/<ARCH>/Velmora-usb.img) as a person's machine meets
// it: a fresh variable store, nobody typing. The firmware's boot manager
// finds the shell at the stick's removable-media path (U-Boot first finds
// the stick's boot script, which starts that shell), the shell's startup
// countdown runs out by itself and it runs the stick's startup.nsh, which
// runs Velmora and shows the status it returned.
#include <gtest/gtest.h>

#include <Labels/Labels.h>

#include "Boots.h"

namespace velmora::firmwaretests {
namespace {

using qemu::DiskBus;
using qemu::Firmware;
using qemu::GuestOptions;
using qemu::GuestResult;

// What the stick's startup.nsh prints after Velmora, then the status.
constexpr std::string_view kStatusLine = "Velmora.efi returned ";

GuestOptions stickPlan(Firmware firmware, bool diskAhead) {
  GuestOptions options;
  options.firmware = firmware;
  // The boot manager's own way to the stick, on the fast machine line (no
  // TPM probe, no boot-menu wait): the path is the same.
  options.leanMachine = true;
  options.shellDrive = false;
  options.pressKeys = false;
  options.graphics = false;
  // The prompt the script leaves the person at, on the stick.
  options.endText = ":\\> ";
  if (diskAhead) {
    options.disks.push_back({VELMORA_SECOND_DISK, DiskBus::Virtio});
  }
  const qemu::Machine &machine = *qemu::findMachine(gArchitecture, firmware);
  options.disks.push_back({gEfiDirectory / "Velmora-usb.img", machine.removableBus});
  return options;
}

const Boot kStickBoot = {
    .suite = "Stick",
    .plan = [] { return stickPlan(Firmware::Ovmf, false); },
    // The whole boot and the shell's countdown, run out.
    .seconds = 10,
};

const Boot kStickBehindADiskBoot = {
    .suite = "StickBehindADisk",
    .plan = [] { return stickPlan(Firmware::Ovmf, true); },
    .seconds = 10,
};

const Boot kStickOnUBootBoot = {
    .suite = "StickOnUBoot",
    .plan = [] { return stickPlan(Firmware::UBoot, false); },
    .applies = [] { return qemu::findMachine(gArchitecture, Firmware::UBoot) != nullptr; },
    // U-Boot's own start and its search of the stick besides (12 to 22 s
    // on IA32): the longest boot of all.
    .seconds = 18,
};

const bool kBootsRegistered =
    registerBoots({&kStickBoot, &kStickBehindADiskBoot, &kStickOnUBootBoot});

class Stick : public BootSuite<kStickBoot> {};
class StickBehindADisk : public BootSuite<kStickBehindADiskBoot> {};
class StickOnUBoot : public BootSuite<kStickOnUBootBoot> {};

// The serial console's text from Marker on, escapes removed.
std::string textFrom(const GuestResult &result, std::string_view marker) {
  const std::size_t at = result.serial.find(marker);
  return at == std::string::npos ? std::string()
                                 : terminal::stripEscapes(result.serial.substr(at));
}

// The labels at their places in their attributes, the status shown 0, and
// the shell's prompt on the stick, mapped as Volume.
void expectVelmoraRan(const GuestResult &result, std::string_view volume) {
  ASSERT_TRUE(result.ok()) << diagnose(result);
  ASSERT_TRUE(result.endTextSeen) << diagnose(result);
  recordBootTime(result);
  // Nobody typed: the countdown went all the way down.
  EXPECT_NE(terminal::stripEscapes(result.serial).find("in 1 seconds to skip"), std::string::npos)
      << diagnose(result);

  const std::size_t status = result.serial.find(kStatusLine);
  ASSERT_NE(status, std::string::npos) << "startup.nsh never ran Velmora\n" << diagnose(result);
  const terminal::Screen screen = screenOf(std::string_view(result.serial).substr(0, status));
  EXPECT_TRUE(screen.unknownSequences().empty()) << screen.unknownSequences().front();
  expectLabels(screen, kShellAttribute, false);
  EXPECT_EQ(screen.cursor(),
            (terminal::Position{labels::kEndCursor.column, labels::kEndCursor.row}));

  const std::string after = textFrom(result, kStatusLine);
  EXPECT_EQ(after.substr(0, after.find('\r')), "Velmora.efi returned 0x0 (0x0 is success)");
  EXPECT_NE(after.find(std::string(volume) + ":\\> "), std::string::npos)
      << "not at the prompt on " << volume << ":\n"
      << after;
}

// Whether the boot manager started an option of the stick's, a USB disk.
bool startedTheStick(const GuestResult &result) {
  const std::string_view starting = "BdsDxe: starting ";
  for (std::size_t at = result.serial.find(starting); at != std::string::npos;
       at = result.serial.find(starting, at + 1)) {
    const std::string_view line =
        std::string_view(result.serial).substr(at, result.serial.find("\r\n", at) - at);
    if (line.find("USB HARDDRIVE") != std::string_view::npos &&
        line.find("/USB(") != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

TEST_F(Stick, UnattendedTheShellOnTheStickRunsVelmora) {
  const GuestResult &result = boot();
  EXPECT_TRUE(startedTheStick(result)) << diagnose(result);
  expectVelmoraRan(result, "FS0");
}

TEST_F(StickBehindADisk, TheStickIsFoundAfterTheOtherDisksFileSystem) {
  const GuestResult &result = boot();
  // The disk ahead is tried first and has nothing to boot.
  EXPECT_NE(result.serial.find("BdsDxe: failed to load Boot0001 \"UEFI Misc Device\""),
            std::string::npos)
      << diagnose(result);
  EXPECT_TRUE(startedTheStick(result)) << diagnose(result);
  expectVelmoraRan(result, "FS1");
}

TEST_F(StickOnUBoot, UnattendedItsBootScriptStartsTheShell) {
  const GuestResult &result = boot();
  EXPECT_NE(result.serial.find("Found U-Boot script /boot.scr"), std::string::npos)
      << diagnose(result);
  expectVelmoraRan(result, "FS0");
}

} // namespace
} // namespace velmora::firmwaretests
