// The plain boot: the firmware's whole boot from the reset vector on its own
// variable store, its boot manager falling through to the shell, which runs
// startup.nsh after its countdown.
#include "BootPaths.h"

namespace velmora::qemu {

GuestResult plainBoot(const BootFiles &files, const BootPlan &plan, const Watchers &watchers,
                      bool leanMachine) {
  return bootFromReset(files, plan, watchers,
                       {.path = BootPath::Plain, .leanMachine = leanMachine,
                        .store = files.variables});
}

} // namespace velmora::qemu
