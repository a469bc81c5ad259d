#include <Sim/Faults.h>

#include <stdexcept>

namespace Sim {

const char *CallKindName(CallKind Kind) {
  switch (Kind) {
  case CallKind::AllocatePool:
    return "AllocatePool";
  case CallKind::FreePool:
    return "FreePool";
  case CallKind::HandleProtocol:
    return "HandleProtocol";
  case CallKind::LocateHandle:
    return "LocateHandle";
  case CallKind::OpenProtocol:
    return "OpenProtocol";
  case CallKind::CloseProtocol:
    return "CloseProtocol";
  case CallKind::LocateProtocol:
    return "LocateProtocol";
  case CallKind::QueryMode:
    return "QueryMode";
  case CallKind::SetAttribute:
    return "SetAttribute";
  case CallKind::SetCursorPosition:
    return "SetCursorPosition";
  case CallKind::OutputString:
    return "OutputString";
  case CallKind::Write:
    return "Write";
  case CallKind::Execute:
    return "Execute";
  case CallKind::ClearScreen:
    return "ClearScreen";
  case CallKind::ReadKeyStroke:
    return "ReadKeyStroke";
  case CallKind::CreateEvent:
    return "CreateEvent";
  case CallKind::CloseEvent:
    return "CloseEvent";
  case CallKind::WaitForEvent:
    return "WaitForEvent";
  case CallKind::InstallProtocolInterface:
    return "InstallProtocolInterface";
  case CallKind::UninstallProtocolInterface:
    return "UninstallProtocolInterface";
  case CallKind::LoadImage:
    return "LoadImage";
  case CallKind::StartImage:
    return "StartImage";
  case CallKind::UnloadImage:
    return "UnloadImage";
  case CallKind::ResetSystem:
    return "ResetSystem";
  }
  return "?";
}

std::optional<CallKind> CallKindFromName(std::string_view Name) {
  for (CallKind Kind : AllCallKinds) {
    if (Name == CallKindName(Kind)) {
      return Kind;
    }
  }
  return std::nullopt;
}

void FaultPlan::FailCall(CallKind Kind, UINTN Number, EFI_STATUS Status) {
  if (!EFI_ERROR(Status)) {
    // A warning would be passed through as success and never fire.
    throw std::invalid_argument("a planned fault fails with an error status");
  }
  ByNumber[{Kind, Number}] = Status;
}

EFI_STATUS FaultPlan::Decide(CallKind Kind, UINTN Number) const {
  auto Found = ByNumber.find({Kind, Number});
  if (Found != ByNumber.end()) {
    return Found->second;
  }
  return RandomFaults ? RandomFaults(Kind, Number) : EFI_SUCCESS;
}

std::vector<FaultPlan::PlannedFault> FaultPlan::Planned() const {
  std::vector<PlannedFault> Faults;
  for (const auto &[Key, Status] : ByNumber) {
    Faults.push_back({Key.first, Key.second, Status});
  }
  return Faults;
}

EFI_STATUS FaultPlan::UsualFailure(CallKind Kind) {
  switch (Kind) {
  case CallKind::AllocatePool:
    return EFI_OUT_OF_RESOURCES;
  case CallKind::FreePool:
    return EFI_INVALID_PARAMETER;
  case CallKind::HandleProtocol:
  case CallKind::OpenProtocol:
  case CallKind::Execute:
    return EFI_UNSUPPORTED;
  case CallKind::LocateHandle:
  case CallKind::LocateProtocol:
  case CallKind::CloseProtocol:
    return EFI_NOT_FOUND;
  case CallKind::QueryMode:
  case CallKind::SetAttribute:
  case CallKind::SetCursorPosition:
  case CallKind::OutputString:
  case CallKind::Write:
  case CallKind::ClearScreen:
  case CallKind::ReadKeyStroke:
  case CallKind::ResetSystem:
    return EFI_DEVICE_ERROR;
  case CallKind::CreateEvent:
  case CallKind::InstallProtocolInterface:
  case CallKind::LoadImage:
    return EFI_OUT_OF_RESOURCES;
  case CallKind::CloseEvent:
  case CallKind::WaitForEvent:
  case CallKind::UninstallProtocolInterface:
  case CallKind::StartImage:
  case CallKind::UnloadImage:
    return EFI_INVALID_PARAMETER;
  }
  return EFI_DEVICE_ERROR;
}

} // namespace Sim
