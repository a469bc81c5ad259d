// One run of the firmware (Debian's OVMF for IA32 and X64, AAVMF for
// AARCH64 and ARM, or U-Boot) under QEMU, on a machine of Machines.h: a FAT drive made
// of the given files and a script, the firmware's shell running that script,
// or disk images that bring their own (a boot stick), and every byte of the
// serial console kept. Three ways to OVMF's shell (BootPath):
//
// - Plain: the firmware's whole boot, its boot manager falling through to
//   the shell, which runs startup.nsh after its countdown.
// - Fast: a boot from the reset vector too, with what slows it down left
//   out: the loader at the removable-media path starts the shell straight
//   into the script, the board's unused devices are off, a TPM is there to
//   be found at once, and the variable store is the store template (made
//   once by booting twice and kept in the cache folder, keyed by the
//   firmware files and the machine line).
// - Warm: a saved machine sitting at the shell's prompt is restored, the
//   drive plugged into it, its script typed. The first warm run that finds
//   no saved machine under its key boots fast and saves one beside it; a
//   restored shell that does not answer as expected is dropped for that,
//   with a notice.
//
// Everything a run needs is checked before anything boots. Each boot gets a
// fresh copy of its variable store, so no boot leaves anything behind for
// the next. QEMU never outlives the call: it is killed on a timeout, on an
// error, on an interrupt (see requestInterrupt()) and if the calling thread
// dies. The composer is Composer.cpp, the ways BootPaths.h, one QEMU boot
// Boot.h, what is said to the shell and when ShellSession's (Session.h).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Machines.h"
#include "Session.h"
#include "ShellScript.h"

namespace velmora::qemu {

struct DriveFile {
  std::string path;             // on the FAT drive, '/'-separated
  std::filesystem::path source; // the host file copied there
};

enum class BootPath { Plain, Fast, Warm };

// "plain boot", "fast boot", "warm run": the words for the ways everywhere.
std::string_view bootPathName(BootPath path);

// The machine and the files a run boots, found and checked before anything
// boots.
struct BootFiles {
  const Machine *machine;
  std::string qemu;
  std::filesystem::path code;
  std::filesystem::path variables; // empty: the firmware keeps none
  std::filesystem::path loader;    // for the fast and warm ways
};

// The run's options; the session's rules (pressKeys, endText,
// scriptErrorEnds) among them.
struct GuestOptions : SessionRules {
  Architecture architecture = Architecture::IA32;
  // With the architecture, which machine of Machines.h boots.
  Firmware firmware = Firmware::Ovmf;
  bool secureBoot = false;
  // Fast and Warm only on OVMF, with the shell's drive.
  BootPath path = BootPath::Plain;
  // VelmoraLoader.efi, for Fast and Warm.
  std::filesystem::path loader;
  // Plain only: the fast boot's machine (the board's unused devices off, a
  // TPM, no boot-menu wait) on the plain boot's path, through the boot
  // manager to the shell's countdown and startup.nsh, on a fresh store.
  bool leanMachine = false;
  // Where the fast boot's store templates and the saved machine are kept;
  // without one, Fast boots on the firmware's own store and Warm is Fast.
  std::filesystem::path cacheDirectory;
  // Empty: the machine's own.
  std::string qemu;
  std::filesystem::path firmwareCode;
  std::filesystem::path firmwareVariables;
  std::vector<DriveFile> files;
  // The shell lines the script runs, from the FAT drive's root, with echo
  // off; the runner adds the power off at the end. The lines of
  // statusReport() and statusReportOnOwnLine() report the status of the
  // line before them.
  std::vector<std::string> script;
  // False: no FAT drive of Files and startup.nsh at all; the disks bring
  // their own script (then EndText says when the boot is over).
  bool shellDrive = true;
  // Disk images after the FAT drive, in this order.
  std::vector<DiskImage> disks;
  // A PNG of the firmware's graphics screen, taken as soon as the first
  // status report has been printed (the script waits for it meanwhile).
  std::optional<std::filesystem::path> screenshot;
  // Without a graphics card the serial terminal is the only console.
  bool graphics = true;
  // The whole run, from start to power off: every boot of it (a save or a
  // store template made beside it too) is over by then.
  std::chrono::milliseconds timeout{kDefaultTimeout};
  // Called with each piece of serial output as it arrives, and the time
  // since runGuest() began.
  std::function<void(std::string_view bytes, std::chrono::steady_clock::duration since)> onSerial;
  // Called once every file of the run is found, as the first QEMU is about
  // to start (so that nothing is said of a boot that a refusal stops), with
  // the machine and the files the run chose.
  std::function<void(const BootFiles &files)> onStarting;
  // Without: the script ends at the shell's prompt instead of powering off,
  // for a person to go on from there.
  bool powerOff = true;
  // A person's keys for the serial console (a file descriptor, or -1): each
  // piece read is given to onKeys, which answers the bytes to send, or
  // nothing to end the boot.
  int keyboard = -1;
  std::function<std::optional<std::string>(std::string_view keys)> onKeys;
  // Further QEMU options of the run's own boot, never of a boot beside it
  // nor of any key: a debugger's stub (velmora-debug).
  std::vector<std::string> qemuOptions;
};

// What the session came to, and the boot's side of it.
struct GuestResult : SessionResult {
  BootPath bootedAs = BootPath::Plain;
  // This run saved a machine for warm runs beside its own boot, which
  // ended at this time since the start: the rest of elapsed is the wait for
  // the save (which the notices say, should it have failed).
  std::optional<std::chrono::duration<double>> bootEnded;
  // Refused before anything booted: a file or program missing, options
  // that do not go together (the failure says which).
  bool refused = false;
  // What the person should know of how the boot went: a saved machine
  // that was dropped, a cache that could not be made.
  std::vector<std::string> notices;
  std::string qemuErrors; // what QEMU wrote to its stderr
  std::chrono::duration<double> elapsed{};
  pid_t qemuPid = -1;                  // for checking it is gone
  std::filesystem::path workDirectory; // removed before runGuest() returns
};

GuestResult runGuest(const GuestOptions &options);

// Why a file the run is to write (a screenshot, a serial log) can't be
// written, found before anything boots; empty when it can: its folder is
// there and writable, and it is no folder itself.
std::string outputFileProblem(const std::filesystem::path &file);

// A boot, and one more when the firmware hung before its shell. Such a
// hang has run none of the project's code: under heavy load the emulated
// AArch64 firmware was seen to stall once in its start. A hang later never
// gets another try. BeforeRetry is told of the first boot before the second.
GuestResult runGuestRetryingStall(const GuestOptions &options,
                                  const std::function<void(const GuestResult &)> &beforeRetry = {});

// Makes every runGuest() in progress stop at once, as from a signal handler
// (it only sets a flag).
void requestInterrupt();

} // namespace velmora::qemu
