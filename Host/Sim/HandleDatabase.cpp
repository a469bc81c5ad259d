#include <Sim/HandleDatabase.h>

#include <algorithm>
#include <stdexcept>

namespace Sim {

EFI_HANDLE HandleDatabase::CreateHandle(std::string Name) {
  Handles.push_back(std::make_unique<HandleRecord>(HandleRecord{std::move(Name), {}}));
  return Handles.back().get();
}

void HandleDatabase::InstallProtocol(EFI_HANDLE Handle, const EFI_GUID &Protocol, VOID *Interface) {
  HandleRecord *Record = Find(Handle);
  if (Record == nullptr || Interface == nullptr || Find(Handle, Protocol) != nullptr) {
    throw std::logic_error("protocol installed on a bad handle, twice on one handle or as NULL");
  }
  Record->Protocols.push_back({Protocol, Interface, {}});
}

EFI_STATUS HandleDatabase::UninstallProtocol(EFI_HANDLE Handle, const EFI_GUID &Protocol,
                                             VOID *Interface) {
  HandleRecord *Record = Find(Handle);
  ProtocolEntry *Found = Find(Handle, Protocol);
  if (Found == nullptr || Found->Interface != Interface) {
    return EFI_NOT_FOUND;
  }
  for (const OpenRecord &Open : Found->Opens) {
    if ((Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) {
      return EFI_ACCESS_DENIED;
    }
  }
  std::erase_if(Record->Protocols, [Found](const ProtocolEntry &Each) { return &Each == Found; });
  if (Record->Protocols.empty()) {
    std::erase_if(Handles, [Record](const auto &Each) { return Each.get() == Record; });
  }
  return EFI_SUCCESS;
}

bool HandleDatabase::IsHandle(EFI_HANDLE Handle) const { return Find(Handle) != nullptr; }

std::string HandleDatabase::HandleName(EFI_HANDLE Handle) const {
  HandleRecord *Record = Find(Handle);
  return Record != nullptr ? Record->Name : "(not a handle)";
}

VOID *HandleDatabase::Interface(EFI_HANDLE Handle, const EFI_GUID &Protocol) const {
  ProtocolEntry *Found = Find(Handle, Protocol);
  return Found != nullptr ? Found->Interface : nullptr;
}

std::vector<EFI_HANDLE> HandleDatabase::HandlesWith(const EFI_GUID *Protocol) const {
  std::vector<EFI_HANDLE> Matching;
  for (const auto &Record : Handles) {
    if (Protocol == nullptr || Find(Record.get(), *Protocol) != nullptr) {
      Matching.push_back(Record.get());
    }
  }
  return Matching;
}

std::vector<HandleDatabase::OpenRecord> HandleDatabase::OpenRecords() const {
  std::vector<OpenRecord> Records;
  for (const auto &Handle : Handles) {
    for (const ProtocolEntry &Entry : Handle->Protocols) {
      Records.insert(Records.end(), Entry.Opens.begin(), Entry.Opens.end());
    }
  }
  return Records;
}

EFI_STATUS HandleDatabase::CheckOpen(EFI_HANDLE Handle, EFI_HANDLE Agent, EFI_HANDLE Controller,
                                     UINT32 Attributes) const {
  if (!IsHandle(Handle)) {
    return EFI_INVALID_PARAMETER;
  }
  bool Valid = false;
  switch (Attributes) {
  case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
    Valid = IsHandle(Agent) && IsHandle(Controller) && Handle != Controller;
    break;
  case EFI_OPEN_PROTOCOL_BY_DRIVER:
  case EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE:
    Valid = IsHandle(Agent) && IsHandle(Controller);
    break;
  case EFI_OPEN_PROTOCOL_EXCLUSIVE:
    Valid = IsHandle(Agent);
    break;
  case EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL:
  case EFI_OPEN_PROTOCOL_GET_PROTOCOL:
  case EFI_OPEN_PROTOCOL_TEST_PROTOCOL:
    Valid = true;
    break;
  default:
    break;
  }
  return Valid ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

EFI_STATUS HandleDatabase::Open(EFI_HANDLE Handle, const EFI_GUID &Protocol, VOID **Interface,
                                EFI_HANDLE Agent, EFI_HANDLE Controller, UINT32 Attributes) {
  ProtocolEntry *Found = Find(Handle, Protocol);
  if (Found == nullptr) {
    return EFI_UNSUPPORTED;
  }
  if (Attributes == EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
    return EFI_SUCCESS;
  }
  // Drivers and exclusive opens are not this machine's business beyond the
  // two refusals an image could run into.
  constexpr UINT32 ByDriver = EFI_OPEN_PROTOCOL_BY_DRIVER;
  for (const OpenRecord &Existing : Found->Opens) {
    if ((Existing.Attributes & EFI_OPEN_PROTOCOL_EXCLUSIVE) != 0 && Existing.Agent != Agent) {
      return EFI_ACCESS_DENIED;
    }
    if ((Attributes & ByDriver) != 0 && (Existing.Attributes & ByDriver) != 0) {
      *Interface = Found->Interface;
      return Existing.Agent == Agent ? EFI_ALREADY_STARTED : EFI_ACCESS_DENIED;
    }
  }
  auto Same = std::find_if(Found->Opens.begin(), Found->Opens.end(), [&](const OpenRecord &Each) {
    return Each.Agent == Agent && Each.Controller == Controller && Each.Attributes == Attributes;
  });
  if (Same != Found->Opens.end()) {
    Same->OpenCount++;
  } else {
    Found->Opens.push_back({Handle, Protocol, Agent, Controller, Attributes, 1});
  }
  *Interface = Found->Interface;
  return EFI_SUCCESS;
}

EFI_STATUS HandleDatabase::Close(EFI_HANDLE Handle, const EFI_GUID &Protocol, EFI_HANDLE Agent,
                                 EFI_HANDLE Controller) {
  ProtocolEntry *Found = Find(Handle, Protocol);
  if (Found == nullptr) {
    return EFI_NOT_FOUND;
  }
  UINTN Closed = std::erase_if(Found->Opens, [&](const OpenRecord &Each) {
    return Each.Agent == Agent && Each.Controller == Controller;
  });
  return Closed != 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
}

HandleDatabase::HandleRecord *HandleDatabase::Find(EFI_HANDLE Handle) const {
  for (const auto &Record : Handles) {
    if (Record.get() == Handle) {
      return Record.get();
    }
  }
  return nullptr;
}

HandleDatabase::ProtocolEntry *HandleDatabase::Find(EFI_HANDLE Handle,
                                                    const EFI_GUID &Protocol) const {
  HandleRecord *Record = Find(Handle);
  if (Record == nullptr) {
    return nullptr;
  }
  for (ProtocolEntry &Entry : Record->Protocols) {
    if (CompareGuid(&Entry.Guid, &Protocol)) {
      return &Entry;
    }
  }
  return nullptr;
}

} // namespace Sim
