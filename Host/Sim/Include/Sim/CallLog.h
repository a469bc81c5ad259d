// The record of every call the image makes into the machine, and the trace
// printed from it.
#pragma once

#include <Sim/Faults.h>

#include <array>
#include <string>
#include <vector>

namespace Sim {

// Where a console or shell-output call went. Only the system table's
// console output and the shell's standard output are counted and can be
// failed: they are the streams the application's output depends on. The
// others are still logged, so a stray write to them shows up in the trace.
enum class Device {
  Firmware,    // boot services and the shell protocol's own services
  ConOut,      // the system table's console output
  StdErr,      // the system table's standard error console
  ShellStdOut, // the shell's standard output (console or redirect file)
  ShellStdErr, // the shell's standard error
  ShellStdIn,  // the shell's standard input, which refuses writes
};

struct Call {
  CallKind Kind = CallKind::AllocatePool;
  Device Stream = Device::Firmware;
  // 1 for the first counted call of its kind, 0 for an uncounted one.
  UINTN Number = 0;
  // The numeric arguments as the trace shows them: the mode number, column
  // and row, attribute, or pool type and size.
  std::vector<UINTN> Args = {};
  // The protocol, handles and pointer of the boot-service calls.
  EFI_GUID Protocol = {};
  bool HasProtocol = false;
  EFI_HANDLE Handle = nullptr;
  EFI_HANDLE Agent = nullptr;
  EFI_HANDLE Controller = nullptr;
  VOID *Pointer = nullptr;
  // The text written by OutputString and Write.
  std::u16string Text = {};
  // The failure the fault plan chose for this call, EFI_SUCCESS for none,
  // and whether it was the call's answer (see the order in Faults.h).
  EFI_STATUS Injected = EFI_SUCCESS;
  bool FaultFired = false;
  EFI_STATUS Status = EFI_SUCCESS;

  // A service calls this at the one point where a planned fault replaces
  // its work: it returns the fault (EFI_SUCCESS for none) and notes that it
  // fired.
  EFI_STATUS FireFault() {
    FaultFired = EFI_ERROR(Injected);
    return Injected;
  }
};

// Console and shell-output calls are what the trace shows; the boot-service
// calls are in the log for tests to look at but would drown the trace.
bool IsTraced(const Call &Entry);
// The trace line of a traced call: `SetCursorPosition 4 4 -> Success`.
std::string FormatCall(const Call &Entry);

class CallLog {
public:
  explicit CallLog(const FaultPlan &Faults) : Faults(Faults) {}

  // Starts a call: numbers it if its stream is counted and asks the fault
  // plan whether it is to fail. The caller fills in the rest and ends it.
  Call Begin(Call Details);
  Call Begin(CallKind Kind, Device Stream = Device::Firmware) {
    return Begin(Call{.Kind = Kind, .Stream = Stream});
  }
  // Stores the call with its status and returns that status.
  EFI_STATUS End(Call Entry, EFI_STATUS Status);

  const std::vector<Call> &Calls() const { return Entries; }
  std::vector<Call> Of(CallKind Kind) const;
  // Counted calls of a kind made so far (failed ones included).
  UINTN Count(CallKind Kind) const { return Counts[static_cast<size_t>(Kind)]; }
  // The traced calls' lines; with WithPool the pool calls' too, each with
  // its number and FreePool with the allocation of the block it got:
  // `AllocatePool #3 24 bytes -> Success`, `FreePool #2 block #3 -> Success`.
  std::vector<std::string> TraceLines(bool WithPool = false) const;

private:
  const FaultPlan &Faults;
  std::vector<Call> Entries;
  std::array<UINTN, std::size(AllCallKinds)> Counts = {};
};

} // namespace Sim
