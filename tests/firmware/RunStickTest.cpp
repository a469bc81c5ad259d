// make run-stick's boot, composed as `velmora-qemu stick` composes it
// (stickBoot), on the PC of SECUREBOOT=own: the stick signer's keys (the
// test key set) enrolled as PK, KEK and db from power-up, nobody typing.
// The boot manager starts the stick's shim or shell, which runs Velmora;
// the screen is saved at the stick's prompt, where the boot is over.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <iterator>

#include "Boots.h"
#include "PowerUp.h"

namespace velmora::firmwaretests {
namespace {

using qemu::GuestOptions;
using qemu::GuestResult;

std::filesystem::path screenshotFile() {
  return std::filesystem::temp_directory_path() /
         ("velmora-run-stick-" + machineName() + "-" + std::to_string(::getpid()) + ".png");
}

VELMORA_BOOT(RunStickWithTheSignersKeys) = {
    .plan =
        [] {
          GuestOptions options =
              qemu::stickBoot({.architecture = gArchitecture,
                               .secureBoot = true,
                               .store = secureBootFolder() / "TestKeys.fd",
                               .removable = {{gEfiDirectory / "Velmora-usb.img"}}},
                              false);
          std::filesystem::remove(screenshotFile());
          options.screenshot = screenshotFile();
          return options;
        },
    .applies = [] { return secureBootMachine() != nullptr; },
    .seconds = 5,
};

TEST_F(RunStickWithTheSignersKeys, TheStickRunsVelmoraAndItsScreenIsSavedAtThePrompt) {
  const GuestResult &result = boot();
  expectStickRanVelmora(result, "FS0");
  std::ifstream file(screenshotFile(), std::ios::binary);
  const std::string png{std::istreambuf_iterator<char>(file), {}};
  std::filesystem::remove(screenshotFile());
  ASSERT_GT(png.size(), 1000u) << "no screen saved at " << screenshotFile();
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
}

} // namespace
} // namespace velmora::firmwaretests
