// The three ways to the firmware's shell, each a recipe over the skeleton
// of Boot.h (what they are: Guest.h). The composer (Composer.cpp) checks the
// run, chooses among them and falls back from one to the next.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include "Boot.h"
#include "Cache.h"
#include "Fingerprint.h"

namespace velmora::qemu {

// The plain boot: the boot manager falls through to the shell's countdown
// and startup.nsh; with LeanMachine on the fast boot's machine line.
GuestResult plainBoot(const BootFiles &files, const BootPlan &plan, const Watchers &watchers,
                      bool leanMachine);

// The fast boot on Store (the store template, or the firmware's own). A
// script that leaves the machine at the shell's prompt gets the plain boot
// on the lean line instead, as the loader's shell ends with its script.
GuestResult fastBoot(const BootFiles &files, const BootPlan &plan, const Watchers &watchers,
                     const std::filesystem::path &store);

// Where the fast boot's store template is kept in Cache, made or not: its
// key is the fast machine line the boots run and the firmware's files.
std::filesystem::path storeTemplateFile(const BootFiles &files, const BootPlan &plan,
                                        const CacheFolder &cache);

// The store template, made now if there is none (two fast boots in a row,
// each on the store the one before left), within the plan's deadline.
// Throws std::runtime_error when it can't be made.
std::filesystem::path storeTemplate(const BootFiles &files, const BootPlan &plan,
                                    const CacheFolder &cache);

// The warm run's saved machine: restored, a drive plugged in, its script
// typed. Throws SavedMachineUnanswered when the restored machine is not to
// be trusted (a state that does not load, a shell that does not answer,
// another QEMU program than the saving one).
struct SavedMachineUnanswered : std::runtime_error {
  SavedMachineUnanswered(const std::string &why, SavedMachineFiles entry)
      : std::runtime_error(why), entry(std::move(entry)) {}
  SavedMachineFiles entry; // the one restored, to drop
};
GuestResult restoreMachine(const BootFiles &files, const BootPlan &plan, const Watchers &watchers,
                           const CacheFolder &cache);

// Boots the saved machine's line to the shell's prompt and saves it in
// Cache, within the plan's deadline. Throws std::runtime_error when it
// can't.
void saveMachine(const BootFiles &files, const BootPlan &plan, const CacheFolder &cache);

// Whether Cache holds a whole saved machine for this run's files and line;
// Entry is the one in use, if any.
SavedMachineCheck savedMachineReady(const BootFiles &files, const BootPlan &plan,
                                    const CacheFolder &cache, SavedMachineFiles &entry);

} // namespace velmora::qemu
