// The firmware tests' program: Velmora on real firmware under QEMU (OVMF
// for IA32 and X64, the Arm firmwares for AARCH64 and ARM), what its serial
// console shows, what the shell and the boot manager see it return. One run
// checks one architecture.
//
// Each test suite examines one boot (Boots.h). The boots of every suite
// selected to run are all started before the first test, each in its own
// QEMU, up to --boots of them at once (Scheduler.cpp).
//
// Usage: velmora-firmware-tests [--arch ARCH] [--efi-dir DIR] [--boots N]
// [--list-boots] [gtest options]; DIR holds that architecture's Velmora.efi,
// VelmoraProbe.efi, VelmoraLoader.efi, Velmora-usb.img and secureboot/, N
// is how many boots run at once, the longest first. CTest runs each boot
// (its suites) as a test of its own: --list-boots names them (Listing.cpp).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Process.h"
#include "Registry.h"

int main(int argc, char **argv) {
  using velmora::firmwaretests::gArchitecture;
  using velmora::firmwaretests::gBootsAtOnce;
  using velmora::firmwaretests::gEfiDirectory;
  ::testing::InitGoogleTest(&argc, argv);
  bool listOnly = false;
  for (int index = 1; index < argc; ++index) {
    const std::string option = argv[index];
    if (option == "--efi-dir" && index + 1 < argc) {
      gEfiDirectory = argv[++index];
    } else if (option == "--arch" && index + 1 < argc &&
               velmora::qemu::parseArchitecture(argv[index + 1])) {
      gArchitecture = *velmora::qemu::parseArchitecture(argv[++index]);
    } else if (option == "--boots" && index + 1 < argc && std::atoi(argv[index + 1]) > 0) {
      gBootsAtOnce = std::atoi(argv[++index]);
    } else if (option == "--list-boots") {
      listOnly = true;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--arch IA32|X64|AARCH64|ARM] [--efi-dir DIR] [--boots N] "
                   "[--list-boots] [gtest options]\n",
                   argv[0]);
      return 2;
    }
  }
  if (listOnly) {
    return velmora::firmwaretests::listBoots();
  }
  // The QEMU runs' CPU seconds, when logged, say whose they were.
  const std::string tag = std::string(velmora::qemu::architectureName(gArchitecture)) + ":" +
                          ::testing::GTEST_FLAG(filter);
  ::setenv(velmora::qemu::kCpuTagVariable, tag.c_str(), 1);
  // Every boot's work folder (its sockets, its drive, its store) under a
  // TMPDIR with a comma and a space, which QEMU's options must
  // carry as they are.
  const std::filesystem::path temporary = std::filesystem::temp_directory_path() /
                                          ("velmora, firmware tests " + std::to_string(::getpid()));
  std::filesystem::create_directories(temporary);
  ::setenv("TMPDIR", temporary.c_str(), 1);
  ::testing::AddGlobalTestEnvironment(velmora::firmwaretests::newBootsEnvironment());
  const int status = RUN_ALL_TESTS();
  std::filesystem::remove_all(temporary);
  return status;
}
