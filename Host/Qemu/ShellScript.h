// The shell's side of a guest run: the startup.nsh the runner writes, and
// reading back what it reported.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::qemu {

// The line the shell prints for a status report, before the status.
inline constexpr std::string_view kStatusMarker = "VELMORA-EXIT ";

// The script line that reports the status of the command before it (the
// shell's %lasterror%: "0x0", "0x80000003", ...), printed where the cursor
// stands.
std::string statusReport();

// The same report on a line of its own, below whatever the command left on
// the cursor's row (the status is kept in a shell variable meanwhile).
std::vector<std::string> statusReportOnOwnLine();

// Whether a script line prints a status report.
bool isStatusReport(std::string_view line);

// The line each status report of Script reports on, in order: the last one
// before it that is not a report's own (statusReportOnOwnLine()).
std::vector<std::string> reportedLines(const std::vector<std::string> &script);

// A shell command line running Program with Arguments, each quoted or
// escaped as the shell needs, so that the program gets them as given.
// Throws std::invalid_argument for an argument the shell can't carry (a
// control character).
std::string commandLine(std::string_view program, const std::vector<std::string> &arguments);

// The whole startup.nsh: echo off, then the lines run from the FAT drive's
// root, then power off (or, without PowerOff, the shell's prompt). With
// PauseAfterFirstReport the script waits for a key after its first status
// report, so that the screen can be looked at.
std::string startupScript(const std::vector<std::string> &lines, bool pauseAfterFirstReport,
                          bool powerOff = true);

struct StatusReport {
  std::size_t offset; // where the marker starts in the serial bytes
  std::uint64_t status;
  // False when %lasterror% was empty: the shell had kept no status yet (the
  // firmware's shell keeps none for echo and the like before its first
  // command), and Status is 0 only as a placeholder.
  bool kept = true;
};

// Each complete status report in Serial, in order: the marker at the start of
// a line's output, then "0x" and hex digits, or nothing (a status not kept).
// The shell's echo of the report's own script line (echo -on) is no report.
std::vector<StatusReport> statusReports(std::string_view serial);

// A shell status's name ("SHELL_INVALID_PARAMETER"), from the kit's list;
// empty for a value without one.
std::string shellStatusName(std::uint64_t status);

// Whether the status a script line leaves in %lasterror% is the shell's own
// (a SHELL_STATUS) rather than an application's EFI_STATUS: the line is one
// of the shell's commands or a script, or asks the shell for help (-?),
// which the shell answers in the application's place.
bool setsShellStatus(std::string_view line);

// The status for a person: the value in hex and what it means, as the
// shell's status after a shell command, as an EFI status after an
// application (with the shell's meaning beside it where the value has one,
// as the shell itself may have failed to start it).
std::string describeStatus(std::uint64_t status, std::string_view line);

// A status as the firmware names it ("EFI_SUCCESS", "EFI_UNSUPPORTED", ...),
// 32 bits wide (IA32, ARM) or 64 (X64, AARCH64), from the kit's table; empty for
// one without a name.
std::string statusName(std::uint64_t status);

} // namespace velmora::qemu
