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

} // namespace
} // namespace velmora::qemu
