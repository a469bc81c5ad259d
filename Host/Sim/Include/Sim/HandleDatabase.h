// The simulated handle database: handles with their protocols, and who
// holds each protocol open, with the driver-model rules of OpenProtocol.
#pragma once

#include <Uefi.h>

#include <memory>
#include <string>
#include <vector>

namespace Sim {

class HandleDatabase {
public:
  // Who holds a protocol open, as OpenProtocol recorded it.
  struct OpenRecord {
    EFI_HANDLE Handle;
    EFI_GUID Protocol;
    EFI_HANDLE Agent;
    EFI_HANDLE Controller;
    UINT32 Attributes;
    UINTN OpenCount;
  };

  // The machine's own set-up: not a service, so neither counted nor logged.
  EFI_HANDLE CreateHandle(std::string Name);
  // Throws std::logic_error for a bad handle, a second install of one
  // protocol on a handle, or a NULL interface.
  void InstallProtocol(EFI_HANDLE Handle, const EFI_GUID &Protocol, VOID *Interface);

  // Takes Interface off the handle: EFI_NOT_FOUND when it is not there,
  // EFI_ACCESS_DENIED while a driver holds it open. A handle left with no
  // protocol is gone.
  EFI_STATUS UninstallProtocol(EFI_HANDLE Handle, const EFI_GUID &Protocol, VOID *Interface);

  bool IsHandle(EFI_HANDLE Handle) const;
  std::string HandleName(EFI_HANDLE Handle) const;
  // The protocol's interface on Handle, NULL when it is not there.
  VOID *Interface(EFI_HANDLE Handle, const EFI_GUID &Protocol) const;
  // In creation order, which is the order a firmware's LocateHandle
  // reports; every handle when Protocol is NULL.
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID *Protocol) const;
  std::vector<OpenRecord> OpenRecords() const;

  // EFI_INVALID_PARAMETER when the handles do not fit the attributes, as
  // OpenProtocol checks them before it looks at the protocol.
  EFI_STATUS CheckOpen(EFI_HANDLE Handle, EFI_HANDLE Agent, EFI_HANDLE Controller,
                       UINT32 Attributes) const;
  // The open itself, on arguments CheckOpen accepted; Interface may be NULL
  // only to test for the protocol.
  EFI_STATUS Open(EFI_HANDLE Handle, const EFI_GUID &Protocol, VOID **Interface, EFI_HANDLE Agent,
                  EFI_HANDLE Controller, UINT32 Attributes);
  // Ends every open of the protocol by Agent for Controller.
  EFI_STATUS Close(EFI_HANDLE Handle, const EFI_GUID &Protocol, EFI_HANDLE Agent,
                   EFI_HANDLE Controller);

private:
  struct ProtocolEntry {
    EFI_GUID Guid;
    VOID *Interface;
    std::vector<OpenRecord> Opens;
  };
  struct HandleRecord {
    std::string Name;
    std::vector<ProtocolEntry> Protocols;
  };

  HandleRecord *Find(EFI_HANDLE Handle) const;
  ProtocolEntry *Find(EFI_HANDLE Handle, const EFI_GUID &Protocol) const;

  std::vector<std::unique_ptr<HandleRecord>> Handles;
};

} // namespace Sim
