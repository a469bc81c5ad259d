// What the simulated firmware can be told to get wrong, and the names of the
// calls it counts.
#pragma once

#include <Uefi.h>

#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

namespace Sim {

// Every firmware and shell entry that the image can call through the tables
// the machine hands it. Each one is counted and logged; any can be failed.
enum class CallKind {
  AllocatePool,
  FreePool,
  HandleProtocol,
  LocateHandle,
  LoadImage,
  StartImage,
  OpenProtocol,
  CloseProtocol,
  LocateProtocol,
  QueryMode,
  SetAttribute,
  SetCursorPosition,
  OutputString,
  Write,
  Execute,
};

inline constexpr CallKind AllCallKinds[] = {
    CallKind::AllocatePool, CallKind::FreePool,      CallKind::HandleProtocol,
    CallKind::LocateHandle, CallKind::LoadImage,     CallKind::StartImage,
    CallKind::OpenProtocol, CallKind::CloseProtocol, CallKind::LocateProtocol,
    CallKind::QueryMode,    CallKind::SetAttribute,  CallKind::SetCursorPosition,
    CallKind::OutputString, CallKind::Write,         CallKind::Execute,
};

// The name a call has in the trace and on the command line ("QueryMode").
const char *CallKindName(CallKind Kind);
std::optional<CallKind> CallKindFromName(std::string_view Name);

// A plan of failures. Calls are numbered from 1 per kind, in the order the
// image makes them, so "the 3rd QueryMode" means the same thing in every run
// that takes the same path; a sweep learns the numbers from a clean run.
class FaultPlan {
public:
  // Consulted for every counted call that no planned failure claims. It
  // returns EFI_SUCCESS to let the call through or the status to fail it
  // with; meant for randomised runs.
  using Hook = std::function<EFI_STATUS(CallKind Kind, UINTN Number)>;

  // The Number-th call of Kind fails with the kind's usual failure.
  void FailCall(CallKind Kind, UINTN Number) { FailCall(Kind, Number, UsualFailure(Kind)); }
  void FailCall(CallKind Kind, UINTN Number, EFI_STATUS Status);
  void SetHook(Hook NewHook) { RandomFaults = std::move(NewHook); }

  // EFI_SUCCESS, or the status the Number-th call of Kind is to fail with.
  EFI_STATUS Decide(CallKind Kind, UINTN Number) const;

  // What a real machine answers when that service gives up: no memory for a
  // pool allocation, a missing protocol for the handle services, and a
  // device error for the console and the shell's output.
  static EFI_STATUS UsualFailure(CallKind Kind);

private:
  std::map<std::pair<CallKind, UINTN>, EFI_STATUS> Planned;
  Hook RandomFaults;
};

} // namespace Sim
