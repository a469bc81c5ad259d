// What the simulated firmware can be told to get wrong, and the names of the
// calls it counts.
#pragma once

#include <Uefi.h>

#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace Sim {

// Every firmware and shell entry that the image can call through the tables
// the machine hands it. Each one is counted and logged; any can be failed.
enum class CallKind {
  AllocatePool,
  FreePool,
  HandleProtocol,
  LocateHandle,
  OpenProtocol,
  CloseProtocol,
  LocateProtocol,
  QueryMode,
  SetAttribute,
  SetCursorPosition,
  OutputString,
  Write,
  Execute,
  // What a shell calls that Velmora does not: the keyboard, events, the
  // screen's clearing, protocols installed, images loaded and started, and
  // the reset.
  ClearScreen,
  ReadKeyStroke,
  CreateEvent,
  CloseEvent,
  WaitForEvent,
  InstallProtocolInterface,
  UninstallProtocolInterface,
  LoadImage,
  StartImage,
  UnloadImage,
  ResetSystem,
};

inline constexpr CallKind AllCallKinds[] = {
    CallKind::AllocatePool,
    CallKind::FreePool,
    CallKind::HandleProtocol,
    CallKind::LocateHandle,
    CallKind::OpenProtocol,
    CallKind::CloseProtocol,
    CallKind::LocateProtocol,
    CallKind::QueryMode,
    CallKind::SetAttribute,
    CallKind::SetCursorPosition,
    CallKind::OutputString,
    CallKind::Write,
    CallKind::Execute,
    CallKind::ClearScreen,
    CallKind::ReadKeyStroke,
    CallKind::CreateEvent,
    CallKind::CloseEvent,
    CallKind::WaitForEvent,
    CallKind::InstallProtocolInterface,
    CallKind::UninstallProtocolInterface,
    CallKind::LoadImage,
    CallKind::StartImage,
    CallKind::UnloadImage,
    CallKind::ResetSystem,
};

// The name a call has in the trace and on the command line ("QueryMode").
const char *CallKindName(CallKind Kind);
std::optional<CallKind> CallKindFromName(std::string_view Name);

// A plan of failures. Calls are numbered from 1 per kind, in the order the
// image makes them, so "the 3rd QueryMode" means the same thing in every run
// that takes the same path; a sweep learns the numbers from a clean run.
//
// Every service takes a planned fault at the same point, in this order:
//   1. the call is numbered (a call with bad arguments counts too) and
//      logged; a console or file call on no stream of this machine's is
//      neither, as there is nothing to count it against;
//   2. its arguments are checked: what the service refuses from them alone,
//      a NULL it needs, something that is not a handle, a type or attribute
//      it does not know, is answered with EFI_INVALID_PARAMETER as it would
//      be anyway, and the outputs it clears on failure are cleared;
//   3. the planned fault, if any, is the answer, and the service does
//      nothing more: no block, no open, no text;
//   4. otherwise the service does its work, with its own answers (not found,
//      buffer too small, unsupported position).
// So a fault fails a call the firmware had accepted, which is the failure an
// image must survive; a fault planned for a call that step 2 refuses does
// not fire, and the run reports it among the faults that never fired.
class FaultPlan {
public:
  // Consulted for every counted call that no planned failure claims. It
  // returns EFI_SUCCESS to let the call through or the status to fail it
  // with; meant for randomised runs.
  using Hook = std::function<EFI_STATUS(CallKind Kind, UINTN Number)>;

  // The Number-th call of Kind fails with the kind's usual failure.
  void FailCall(CallKind Kind, UINTN Number) { FailCall(Kind, Number, UsualFailure(Kind)); }
  // Status must be an error (std::invalid_argument otherwise).
  void FailCall(CallKind Kind, UINTN Number, EFI_STATUS Status);
  void SetHook(Hook NewHook) { RandomFaults = std::move(NewHook); }

  // EFI_SUCCESS, or the status the Number-th call of Kind is to fail with.
  EFI_STATUS Decide(CallKind Kind, UINTN Number) const;

  struct PlannedFault {
    CallKind Kind;
    UINTN Number;
    EFI_STATUS Status;
  };
  // The failures planned by number, by kind and then number.
  std::vector<PlannedFault> Planned() const;

  // What a real machine answers when that service gives up: no memory for a
  // pool allocation, a missing protocol for the handle services, and a
  // device error for the console and the shell's output.
  static EFI_STATUS UsualFailure(CallKind Kind);

private:
  std::map<std::pair<CallKind, UINTN>, EFI_STATUS> ByNumber;
  Hook RandomFaults;
};

} // namespace Sim
