// The protocol services: handles, their protocols, and who opened them.
#include "ServiceCall.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace Sim {

EFI_STATUS EFIAPI BootServices::HandleProtocol(EFI_HANDLE Handle, CONST EFI_GUID *Protocol,
                                               VOID **Interface) {
  Call Details = Described(CallKind::HandleProtocol, Protocol);
  Details.Handle = Handle;
  BootServices &Self = Live();
  return Self.Serve(
      std::move(Details),
      [&] {
        if (Protocol == nullptr || Interface == nullptr || !Self.Database.IsHandle(Handle)) {
          return EFI_INVALID_PARAMETER;
        }
        *Interface = nullptr;
        return EFI_SUCCESS;
      },
      [&](Call &) {
        *Interface = Self.Database.Interface(Handle, *Protocol);
        return *Interface != nullptr ? EFI_SUCCESS : EFI_UNSUPPORTED;
      });
}

EFI_STATUS EFIAPI BootServices::LocateHandle(EFI_LOCATE_SEARCH_TYPE SearchType,
                                             CONST EFI_GUID *Protocol, VOID *SearchKey,
                                             UINTN *BufferSize, EFI_HANDLE *Buffer) {
  Call Details = Described(CallKind::LocateHandle, Protocol);
  Details.Args = {static_cast<UINTN>(SearchType), BufferSize != nullptr ? *BufferSize : 0};
  BootServices &Self = Live();
  return Self.Serve(
      std::move(Details),
      [&] {
        bool Valid =
            BufferSize != nullptr &&
            (SearchType == AllHandles || (SearchType == ByProtocol && Protocol != nullptr) ||
             (SearchType == ByRegisterNotify && SearchKey != nullptr));
        return Valid ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
      },
      [&](Call &) {
        // Nothing can register a notification here, so no key finds anything.
        std::vector<EFI_HANDLE> Matching;
        if (SearchType != ByRegisterNotify) {
          Matching = Self.Database.HandlesWith(SearchType == ByProtocol ? Protocol : nullptr);
        }
        if (Matching.empty()) {
          return EFI_NOT_FOUND;
        }
        UINTN Needed = Matching.size() * sizeof(EFI_HANDLE);
        if (*BufferSize < Needed) {
          *BufferSize = Needed;
          return EFI_BUFFER_TOO_SMALL;
        }
        if (Buffer == nullptr) {
          return EFI_INVALID_PARAMETER;
        }
        std::copy(Matching.begin(), Matching.end(), Buffer);
        *BufferSize = Needed;
        return EFI_SUCCESS;
      });
}

EFI_STATUS EFIAPI BootServices::OpenProtocol(EFI_HANDLE Handle, CONST EFI_GUID *Protocol,
                                             VOID **Interface, EFI_HANDLE AgentHandle,
                                             EFI_HANDLE ControllerHandle, UINT32 Attributes) {
  Call Details = Described(CallKind::OpenProtocol, Protocol);
  Details.Handle = Handle;
  Details.Agent = AgentHandle;
  Details.Controller = ControllerHandle;
  Details.Args = {Attributes};
  BootServices &Self = Live();
  bool Testing = Attributes == EFI_OPEN_PROTOCOL_TEST_PROTOCOL;
  return Self.Serve(
      std::move(Details),
      [&] {
        if (Protocol == nullptr || (Interface == nullptr && !Testing)) {
          return EFI_INVALID_PARAMETER;
        }
        if (!Testing) {
          *Interface = nullptr;
        }
        return Self.Database.CheckOpen(Handle, AgentHandle, ControllerHandle, Attributes);
      },
      [&](Call &Entry) {
        EFI_STATUS Status = Self.Database.Open(Handle, *Protocol, Interface, AgentHandle,
                                               ControllerHandle, Attributes);
        if (!EFI_ERROR(Status) && !Testing) {
          Entry.Pointer = *Interface;
        }
        return Status;
      });
}

EFI_STATUS EFIAPI BootServices::CloseProtocol(EFI_HANDLE Handle, CONST EFI_GUID *Protocol,
                                              EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle) {
  Call Details = Described(CallKind::CloseProtocol, Protocol);
  Details.Handle = Handle;
  Details.Agent = AgentHandle;
  Details.Controller = ControllerHandle;
  BootServices &Self = Live();
  const HandleDatabase &Database = Self.Database;
  return Self.Serve(
      std::move(Details),
      [&] {
        bool Valid = Protocol != nullptr && Database.IsHandle(Handle) &&
                     Database.IsHandle(AgentHandle) &&
                     (ControllerHandle == nullptr || Database.IsHandle(ControllerHandle));
        return Valid ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
      },
      [&](Call &) {
        return Self.Database.Close(Handle, *Protocol, AgentHandle, ControllerHandle);
      });
}

EFI_STATUS EFIAPI BootServices::LocateProtocol(CONST EFI_GUID *Protocol, VOID *, VOID **Interface) {
  Call Details = Described(CallKind::LocateProtocol, Protocol);
  BootServices &Self = Live();
  return Self.Serve(
      std::move(Details),
      [&] {
        if (Protocol == nullptr || Interface == nullptr) {
          return EFI_INVALID_PARAMETER;
        }
        *Interface = nullptr;
        return EFI_SUCCESS;
      },
      [&](Call &Entry) {
        std::vector<EFI_HANDLE> Matching = Self.Database.HandlesWith(Protocol);
        if (Matching.empty()) {
          return EFI_NOT_FOUND;
        }
        Entry.Handle = Matching.front();
        *Interface = Entry.Pointer = Self.Database.Interface(Entry.Handle, *Protocol);
        return EFI_SUCCESS;
      });
}

EFI_STATUS EFIAPI BootServices::InstallProtocolInterface(EFI_HANDLE *Handle,
                                                         CONST EFI_GUID *Protocol,
                                                         EFI_INTERFACE_TYPE InterfaceType,
                                                         VOID *Interface) {
  Call Details = Described(CallKind::InstallProtocolInterface, Protocol);
  Details.Handle = Handle != nullptr ? *Handle : nullptr;
  Details.Pointer = Interface;
  BootServices &Self = Live();
  return Self.Serve(
      std::move(Details),
      [&] {
        bool Valid = Handle != nullptr && Protocol != nullptr &&
                     InterfaceType == EFI_NATIVE_INTERFACE &&
                     (*Handle == nullptr || Self.Database.IsHandle(*Handle)) &&
                     (*Handle == nullptr || Self.Database.Interface(*Handle, *Protocol) == nullptr);
        return Valid ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
      },
      [&](Call &Entry) {
        if (*Handle == nullptr) {
          *Handle = Self.Database.CreateHandle("Installed");
        }
        Entry.Handle = *Handle;
        // The database holds a NULL interface as no protocol; a real one
        // takes it: the simulation stands in for that with the handle.
        Self.Database.InstallProtocol(*Handle, *Protocol,
                                      Interface != nullptr ? Interface : *Handle);
        return EFI_SUCCESS;
      });
}

EFI_STATUS EFIAPI BootServices::UninstallProtocolInterface(EFI_HANDLE Handle,
                                                           CONST EFI_GUID *Protocol,
                                                           VOID *Interface) {
  Call Details = Described(CallKind::UninstallProtocolInterface, Protocol);
  Details.Handle = Handle;
  Details.Pointer = Interface;
  BootServices &Self = Live();
  return Self.Serve(
      std::move(Details),
      [&] {
        return Protocol != nullptr && Self.Database.IsHandle(Handle) ? EFI_SUCCESS
                                                                     : EFI_INVALID_PARAMETER;
      },
      [&](Call &) {
        return Self.Database.UninstallProtocol(Handle, *Protocol,
                                               Interface != nullptr ? Interface : Handle);
      });
}

} // namespace Sim
