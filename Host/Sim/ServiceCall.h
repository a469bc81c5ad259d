// What every boot service of BootServices.cpp, ProtocolServices.cpp and
// ImageServices.cpp shares: the call as the log records it, and Serve, the
// one shape of every service.
#pragma once

#include <Sim/BootServices.h>

namespace Sim {

// A boot-service call as the log records it, before it is numbered.
inline Call Described(CallKind Kind, CONST EFI_GUID *Protocol = nullptr) {
  Call Details{.Kind = Kind};
  if (Protocol != nullptr) {
    Details.Protocol = *Protocol;
    Details.HasProtocol = true;
  }
  return Details;
}

// The one shape of every service: the call is numbered and logged, its
// arguments are checked (which also clears what it returns through them),
// then a planned fault stands in for the work, and the call ends with its
// status. Faults.h says why the fault comes after the checks.
template <typename Check, typename Work>
EFI_STATUS BootServices::Serve(Call Details, Check &&CheckArguments, Work &&DoWork) {
  Call Entry = Log.Begin(std::move(Details));
  EFI_STATUS Status = CheckArguments();
  if (Status == EFI_SUCCESS) {
    Status = Entry.FireFault();
  }
  if (Status == EFI_SUCCESS) {
    Status = DoWork(Entry);
  }
  return Log.End(std::move(Entry), Status);
}

} // namespace Sim
