// One boot of the firmware (Debian's OVMF for IA32 and X64, AAVMF for
// AARCH64) under QEMU: a FAT drive made of the given files and a
// startup.nsh, the firmware's shell running that script, and every byte of
// the serial console kept.
//
// For IA32 the machine is q35 with SMM and secure flash (that firmware
// build needs both), for X64 a plain q35, for AARCH64 QEMU's virt board;
// all under TCG, with a fresh copy of the variable store each boot, so no
// boot leaves anything behind for the next. QEMU never outlives the call: it
// is killed on a timeout, on an error, on an interrupt (see
// requestInterrupt()) and if the calling thread dies.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ShellScript.h"

namespace velmora::qemu {

struct DriveFile {
  std::string path;             // on the FAT drive, '/'-separated
  std::filesystem::path source; // the host file copied there
};

enum class Architecture { IA32, X64, AARCH64 };

// "IA32", "X64" or "AARCH64", in any case.
std::optional<Architecture> parseArchitecture(std::string_view name);

struct Machine {
  std::string_view name;
  std::string_view qemu;
  std::string_view firmwareCode;
  std::string_view firmwareVariables;
  // The image the boot manager starts from a removable drive, before it
  // falls through to the shell.
  std::string_view removableBootPath;
  std::string_view packages; // the Debian packages that bring QEMU and the firmware
};

const Machine &machineFor(Architecture architecture);

struct GuestOptions {
  Architecture architecture = Architecture::IA32;
  // Empty: the machine's own.
  std::string qemu;
  std::filesystem::path firmwareCode;
  std::filesystem::path firmwareVariables;
  std::vector<DriveFile> files;
  // The shell lines startup.nsh runs, from the FAT drive's root, with echo
  // off; the runner adds the power off at the end. The lines of
  // statusReport() and statusReportOnOwnLine() report the status of the
  // line before them.
  std::vector<std::string> script;
  // A PNG of the firmware's graphics screen, taken as soon as the first
  // status report has been printed (the script waits for it meanwhile).
  std::optional<std::filesystem::path> screenshot;
  // Without a graphics card the serial terminal is the only console.
  bool graphics = true;
  // The whole boot, from start to power off.
  std::chrono::milliseconds timeout{90'000};
  // Called with each piece of serial output as it arrives, and the time
  // since runGuest() began.
  std::function<void(std::string_view bytes, std::chrono::steady_clock::duration since)> onSerial;
};

struct GuestResult {
  std::string serial;                // every byte the serial console sent
  std::vector<StatusReport> reports; // the script's status reports
  bool poweredOff = false;           // the guest switched the machine off
  bool timedOut = false;
  bool interrupted = false;
  std::string failure;    // why the boot did not go as planned
  std::string qemuErrors; // what QEMU wrote to its stderr
  std::chrono::duration<double> elapsed{};
  // Since the start: the shell's startup countdown appeared, the script's
  // first status report appeared.
  std::optional<std::chrono::duration<double>> countdownSeen;
  std::optional<std::chrono::duration<double>> firstReportSeen;
  pid_t qemuPid = -1;                  // for checking it is gone
  std::filesystem::path workDirectory; // removed before runGuest() returns

  bool ok() const { return failure.empty(); }
  std::vector<std::uint64_t> statuses() const;
  // The serial bytes before the Nth status report (all of them when there
  // is no such report).
  std::string_view serialBeforeReport(std::size_t index) const;
};

GuestResult runGuest(const GuestOptions &options);

// Makes every runGuest() in progress stop at once, as from a signal handler
// (it only sets a flag).
void requestInterrupt();

} // namespace velmora::qemu
