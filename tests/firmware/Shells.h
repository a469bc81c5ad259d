// The shells the suites of the runs of Velmora run under, each such suite
// alike under each: the firmware's own UEFI Shell (on the fast boot) and
// ours (VelmoraShell.efi at the drive's removable-media path, started by
// the boot manager, or on U-Boot by the stick's boot script), which runs
// the drive's startup.nsh. A suite is typed over the shells, one instance
// per shell named after it ("ShellStart/Ours"), each examining the boot of
// that name.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Boots.h"
#include "Guest.h"

namespace velmora::firmwaretests {

enum class ShellKind { Firmwares, Ours, OursOnUBoot };

// A suite's instance under one shell, and its name.
template <ShellKind Shell> class Under : public BootSuite {
public:
  static constexpr ShellKind kShell = Shell;
  static std::string shellName() {
    constexpr const char *kNames[] = {"Firmwares", "Ours", "OursOnUBoot"};
    return kNames[static_cast<int>(Shell)];
  }
};

struct ShellNames {
  template <class Suite> static std::string GetName(int) { return Suite::shellName(); }
};

using EveryShell = ::testing::Types<Under<ShellKind::Firmwares>, Under<ShellKind::Ours>,
                                    Under<ShellKind::OursOnUBoot>>;
// U-Boot has no boot manager of the firmware's kind.
using BothShells = ::testing::Types<Under<ShellKind::Firmwares>, Under<ShellKind::Ours>>;

// The machine and its way to the shell, for a plan to add its files and
// script lines to.
qemu::GuestOptions underShell(ShellKind shell);

// Whether the architecture has the shell's machine.
bool appliesUnder(ShellKind shell);

// The boot of Suite under Shell, named "Suite/Shell": its plan Plan<Shell>
// where the shell's machine is, its other fields (.run, .seconds, .host)
// after.
// clang-format off
#define VELMORA_BOOT_UNDER(Suite, Shell, Plan, ...)                                                \
  VELMORA_BOOT_NAMED(k##Suite##Shell##Boot, #Suite "/" #Shell) = {                                 \
      .plan = Plan<ShellKind::Shell>,                                                              \
      .applies = [] { return appliesUnder(ShellKind::Shell); },                                    \
      __VA_ARGS__}
// clang-format on

// The typed suite Suite over Shells (EveryShell, BothShells), whose
// instances find the boots of their names.
#define VELMORA_SUITE_UNDER(Suite, Shells)                                                         \
  template <class T> class Suite : public T {};                                                    \
  TYPED_TEST_SUITE(Suite, Shells, ShellNames)

// Under each shell, the boot at its prompt (AtThePromptTest.cpp) whose
// parts are the suites that need no machine of their own, and the order
// they run in.
extern const Boot kAtThePromptFirmwaresBoot;
extern const Boot kAtThePromptOursBoot;
extern const Boot kAtThePromptOursOnUBootBoot;

// Suite under the firmware's shell and ours on the firmware, a part of
// each shell's boot at its prompt (Plan<Shell>, then the parts' other
// fields before .host).
#define VELMORA_PARTS_UNDER_BOTH_SHELLS(Suite, Plan, ...)                                          \
  VELMORA_BOOT_UNDER(Suite, Firmwares, Plan,                                                       \
                     __VA_ARGS__ __VA_OPT__(, ).host = &kAtThePromptFirmwaresBoot);                \
  VELMORA_BOOT_UNDER(Suite, Ours, Plan, __VA_ARGS__ __VA_OPT__(, ).host = &kAtThePromptOursBoot);  \
  VELMORA_SUITE_UNDER(Suite, BothShells)

// Suite under the firmware's shell and ours on the firmware, a boot of its
// own under each (Plan<Shell>, then the boots' other fields).
#define VELMORA_UNDER_BOTH_SHELLS(Suite, Plan, ...)                                                \
  VELMORA_BOOT_UNDER(Suite, Firmwares, Plan, __VA_ARGS__);                                         \
  VELMORA_BOOT_UNDER(Suite, Ours, Plan, __VA_ARGS__);                                              \
  VELMORA_SUITE_UNDER(Suite, BothShells)

} // namespace velmora::firmwaretests
