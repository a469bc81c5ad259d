// The shared skeleton of one QEMU boot, which every boot path (BootPaths.h)
// is a recipe over: what a boot is given (the checked files, the plan, the
// watchers), QEMU started on a machine line, and the conversation between
// its serial console and a shell session until the session is over.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Guest.h"
#include "Process.h"
#include "QemuLine.h"
#include "Qmp.h"
#include "Session.h"

namespace velmora::qemu {

// What the guest is to run and how the session goes: GuestOptions' part
// that the boot paths read.
struct BootPlan {
  std::vector<DriveFile> files;
  std::vector<std::string> script;
  bool shellDrive = true;
  bool powerOff = true;
  std::vector<DiskImage> disks;
  bool graphics = true;
  SessionRules rules;
  std::optional<std::filesystem::path> screenshot;
  // The run's start, the clock of every session of the run, and when every
  // boot of the run must be over.
  Clock::time_point start;
  Clock::time_point deadline;

  std::chrono::milliseconds timeout() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - start);
  }
};

// Who hears of a boot while it runs: the serial console's bytes, and a
// person's keys. A boot beside the run's own (a save, the store template's)
// has none.
struct Watchers {
  std::function<void(std::string_view bytes, Clock::duration since)> onSerial;
  int keyboard = -1;
  std::function<std::optional<std::string>(std::string_view keys)> onKeys;
  // GuestOptions::qemuOptions, for the boot these watch.
  std::vector<std::string> qemuOptions = {};
};

// One QEMU's conversation: its line, where its picture goes, who watches.
struct Conversation {
  const MachineSetup &setup;
  const std::filesystem::path &work;
  const BootPlan &plan;
  const Watchers &watchers;
  // Saves the machine, for SessionAction::SaveMachine.
  std::function<void()> save = {};
};

// The machine's shell deadline for a boot starting now, on the run's clock.
ShellSession::Plan::ShellDeadline shellDeadline(const Machine &machine, Clock::time_point start);

// QEMU on Setup, its temporary files in Work; Inherited are file
// descriptors it gets as they are (for -incoming fd:N); Watchers' QEMU
// options come after the machine line.
ChildProcess startQemu(const BootFiles &files, const MachineSetup &setup,
                       const std::filesystem::path &work, const std::vector<int> &inherited = {},
                       const Watchers &watchers = {});

// Runs QEMU's side of Session until it is over: its serial bytes to the
// session, the session's actions to QEMU; then ends QEMU. Fills Result's
// QEMU fields. For ShellSession, SavingShell and RestoredShell.
template <class Session>
void converse(ChildProcess &qemu, Session &session, const Conversation &talk,
              GuestResult &result);

// A boot from the reset vector, plain or fast (BootPaths.h).
struct ResetBoot {
  BootPath path = BootPath::Plain;
  // The fast machine line (the lean board, a TPM, no boot-menu wait).
  bool leanMachine = false;
  // The store the boot's copy is made from; empty for a firmware with none.
  std::filesystem::path store;
  // Where the store as the boot left it is copied, after a power off.
  std::filesystem::path keepStore = {};
};

// The machine line of such a boot with its per-boot paths in Work: the
// one the boot runs, and (with a placeholder Work) the one keys are made of.
MachineSetup resetSetup(const BootFiles &files, const BootPlan &plan, const ResetBoot &how,
                        const std::filesystem::path &work);

GuestResult bootFromReset(const BootFiles &files, const BootPlan &plan, const Watchers &watchers,
                          const ResetBoot &how);

// Makes every boot in progress stop at once (requestInterrupt()).
bool interruptRequested();

// A boot that failed once its deadline had come failed for the time: its
// failure says so first ("timed out after 2 s: QEMU's QMP socket did not answer in time").
void markTimedOut(GuestResult &result, const BootPlan &plan);

} // namespace velmora::qemu
