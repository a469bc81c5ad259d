// The boot manager's own path to a shell, under the firmware's shell and
// ours (Shells.h): Velmora started by it, without a shell, prints nothing
// and fails with EFI_UNSUPPORTED.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Boots.h"
#include "ShellScript.h"
#include "Shells.h"

namespace velmora::firmwaretests {
namespace {

using qemu::GuestOptions;
using qemu::GuestResult;

// The boot manager's own path, to its fall through to a shell: the
// machine's fast form changes nothing of it. The firmware's shell is the
// boot manager's last option, after the drive with Velmora at its
// removable-media path, and runs the drive's script. Ours is a stick
// plugged in after a disk with Velmora at that path (the drive would come
// after both), and runs the stick's script.
template <ShellKind Shell> GuestOptions bootManagerPlan() {
  GuestOptions options;
  options.leanMachine = true;
  if (Shell == ShellKind::Firmwares) {
    options.files = {
        {std::string(qemu::machineFor(gArchitecture).removableBootPath), velmoraEfi()}};
    // Reached only once the boot manager has fallen through to the shell.
    options.script = {qemu::statusReport()};
  } else {
    options.shellDrive = false;
    options.disks = {
        {gEfiDirectory / "secureboot" / "disks" / "Unsigned.img", qemu::DiskBus::Virtio},
        {gEfiDirectory / "Velmora-usb.img", qemu::DiskBus::Virtio}};
    options.pressKeys = false;
    options.endText = ":\\> ";
  }
  return options;
}

VELMORA_UNDER_BOTH_SHELLS(BootManager, bootManagerPlan, .seconds = 5);

TYPED_TEST(BootManager, WithoutAShellNothingIsPrintedAndTheImageFailsUnsupported) {
  const GuestResult &result = TestFixture::boot();
  ASSERT_TRUE(result.ok()) << diagnose(result);
  // The boot manager names each option as it starts it, and a failed one
  // with its status, one line each. Velmora's option is the FAT drive's
  // (a partitioned disk to the firmware), or the first, its own disk's.
  const std::string &serial = result.serial;
  const std::string starting = "BdsDxe: starting ";
  const std::string velmorasOption =
      TestFixture::kShell == ShellKind::Firmwares ? "\"UEFI Misc Device\"" : "Boot0001 ";
  std::size_t at = serial.find(starting);
  while (at != std::string::npos &&
         serial.substr(at, serial.find("\r\n", at) - at).find(velmorasOption) ==
             std::string::npos) {
    at = serial.find(starting, at + starting.size());
  }
  ASSERT_NE(at, std::string::npos) << "the boot manager never started the FAT drive's image\n"
                                   << diagnose(result);
  const std::size_t lineEnd = serial.find("\r\n", at);
  ASSERT_NE(lineEnd, std::string::npos);
  const std::string option = serial.substr(at + starting.size(), lineEnd - at - starting.size());
  const std::string failed = "BdsDxe: failed to start " + option + ": Unsupported\r\n";
  EXPECT_EQ(serial.substr(lineEnd + 2, failed.size()), failed)
      << "the image printed something or did not fail with EFI_UNSUPPORTED\n"
      << diagnose(result);
  if (TestFixture::kShell == ShellKind::Firmwares) {
    // Then the boot manager went on to the shell, which ran the script.
    EXPECT_EQ(result.statuses(), std::vector<std::uint64_t>{0}) << diagnose(result);
    EXPECT_TRUE(result.poweredOff);
  } else {
    // Then to the stick after the drive, whose shell ran the stick's Velmora.
    EXPECT_NE(serial.find("BdsDxe: starting Boot0002 "), std::string::npos) << diagnose(result);
    expectStickRanVelmora(result, "FS1");
  }
}

} // namespace
} // namespace velmora::firmwaretests
