#include <Sim/BootServices.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace Sim {

namespace {

BootServices *LiveInstance = nullptr;

// New pool blocks are filled with this rather than zeroes: firmware pool is
// not cleared, and an image that reads memory it never wrote should show
// it in a test on the host, not first on a real machine.
constexpr UINT8 FreshPoolFill = 0xAF;
// Freed blocks are overwritten before they go back to the host heap, so a
// use after free reads garbage even where no sanitizer is watching.
constexpr UINT8 FreedPoolFill = 0xDF;

bool IsPoolType(EFI_MEMORY_TYPE Type) {
  // Types from EfiMaxMemoryType up to the OEM range are reserved, and
  // persistent memory (14) can't come from pool.
  constexpr UINT32 EfiPersistentMemory = 14;
  constexpr UINT32 EfiMaxMemoryType = 16;
  constexpr UINT32 FirstOemType = 0x70000000;
  UINT32 Value = static_cast<UINT32>(Type);
  return Value != EfiPersistentMemory && (Value < EfiMaxMemoryType || Value >= FirstOemType);
}

} // namespace

void SealTableHeader(EFI_TABLE_HEADER &Header, UINT64 Signature, UINT32 Size) {
  Header.Signature = Signature;
  Header.Revision = UefiRevision;
  Header.HeaderSize = Size;
  // CRC-32 (IEEE 802.3) of the whole table with the CRC field zeroed.
  Header.CRC32 = 0;
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(&Header);
  UINT32 Crc = 0xFFFFFFFF;
  for (UINT32 Index = 0; Index < Size; Index++) {
    Crc ^= Bytes[Index];
    for (int Bit = 0; Bit < 8; Bit++) {
      Crc = (Crc >> 1) ^ (0xEDB88320 & (0u - (Crc & 1)));
    }
  }
  Header.CRC32 = ~Crc;
}

BootServices::BootServices(CallLog &Log) : Log(Log) {
  if (LiveInstance != nullptr) {
    throw std::logic_error("only one simulated machine can exist at a time");
  }
  LiveInstance = this;
  Services.AllocatePool = AllocatePool;
  Services.FreePool = FreePool;
  Services.HandleProtocol = HandleProtocol;
  Services.LocateHandle = LocateHandle;
  Services.LoadImage = LoadImage;
  Services.StartImage = StartImage;
  Services.OpenProtocol = OpenProtocol;
  Services.CloseProtocol = CloseProtocol;
  Services.LocateProtocol = LocateProtocol;
  SealTableHeader(Services.Hdr, EFI_BOOT_SERVICES_SIGNATURE, sizeof Services);
}

BootServices::~BootServices() {
  // What the image left behind has been reported by now; give it back so
  // that the sim itself never shows up as a leak.
  for (auto &[Address, Details] : Blocks) {
    ::operator delete(Address);
  }
  if (LiveInstance == this) {
    LiveInstance = nullptr;
  }
}

BootServices &BootServices::Live() { return *LiveInstance; }

EFI_HANDLE BootServices::CreateHandle(std::string Name) {
  Handles.push_back(std::make_unique<HandleRecord>(HandleRecord{std::move(Name), {}}));
  return Handles.back().get();
}

void BootServices::InstallProtocol(EFI_HANDLE Handle, const EFI_GUID &Protocol, VOID *Interface) {
  HandleRecord *Record = Find(Handle);
  if (Record == nullptr || Find(Handle, Protocol) != nullptr) {
    throw std::logic_error("protocol installed on a bad handle or twice on one handle");
  }
  Record->Protocols.push_back({Protocol, Interface, {}});
}

void BootServices::RemoveProtocol(EFI_HANDLE Handle, const EFI_GUID &Protocol) {
  if (HandleRecord *Record = Find(Handle)) {
    std::erase_if(Record->Protocols,
                  [&](const ProtocolEntry &Entry) { return CompareGuid(&Entry.Guid, &Protocol); });
  }
}

bool BootServices::IsHandle(EFI_HANDLE Handle) const { return Find(Handle) != nullptr; }

std::string BootServices::HandleName(EFI_HANDLE Handle) const {
  HandleRecord *Record = Find(Handle);
  return Record != nullptr ? Record->Name : "(not a handle)";
}

std::vector<BootServices::OpenRecord> BootServices::OpenRecords() const {
  std::vector<OpenRecord> Records;
  for (const auto &Handle : Handles) {
    for (const ProtocolEntry &Entry : Handle->Protocols) {
      Records.insert(Records.end(), Entry.Opens.begin(), Entry.Opens.end());
    }
  }
  return Records;
}

UINTN BootServices::BytesOutstanding() const {
  UINTN Bytes = 0;
  for (const auto &[Address, Details] : Blocks) {
    Bytes += Details.Size;
  }
  return Bytes;
}

BootServices::HandleRecord *BootServices::Find(EFI_HANDLE Handle) const {
  for (const auto &Record : Handles) {
    if (Record.get() == Handle) {
      return Record.get();
    }
  }
  return nullptr;
}

BootServices::ProtocolEntry *BootServices::Find(EFI_HANDLE Handle, const EFI_GUID &Protocol) const {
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

// In creation order, which is the order a firmware's LocateHandle reports.
std::vector<EFI_HANDLE> BootServices::HandlesWith(const EFI_GUID *Protocol) const {
  std::vector<EFI_HANDLE> Matching;
  for (const auto &Record : Handles) {
    if (Protocol == nullptr || Find(Record.get(), *Protocol) != nullptr) {
      Matching.push_back(Record.get());
    }
  }
  return Matching;
}

EFI_STATUS EFIAPI BootServices::AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
  BootServices &Self = Live();
  Call Entry = Self.Log.Begin(CallKind::AllocatePool);
  Entry.Args = {static_cast<UINTN>(PoolType), Size};
  EFI_STATUS Status = Self.DoAllocatePool(Entry, PoolType, Size, Buffer);
  return Self.Log.End(std::move(Entry), Status);
}

EFI_STATUS BootServices::DoAllocatePool(Call &Entry, EFI_MEMORY_TYPE PoolType, UINTN Size,
                                        VOID **Buffer) {
  if (Buffer == nullptr || !IsPoolType(PoolType)) {
    return EFI_INVALID_PARAMETER;
  }
  *Buffer = nullptr;
  if (EFI_ERROR(Entry.Injected)) {
    return Entry.Injected;
  }
  if (Size > MaxAllocation) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Exactly Size bytes, so that the sanitizers catch a write one past the
  // end; operator new gives a distinct block even for a size of 0.
  VOID *Block = ::operator new(Size, std::nothrow);
  if (Block == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::memset(Block, FreshPoolFill, Size);
  Blocks[Block] = {Size, PoolType};
  *Buffer = Block;
  Entry.Pointer = Block;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BootServices::FreePool(VOID *Buffer) {
  BootServices &Self = Live();
  Call Entry = Self.Log.Begin(CallKind::FreePool);
  Entry.Pointer = Buffer;
  EFI_STATUS Status = Self.DoFreePool(Entry, Buffer);
  return Self.Log.End(std::move(Entry), Status);
}

EFI_STATUS BootServices::DoFreePool(Call &Entry, VOID *Buffer) {
  auto Found = Blocks.find(Buffer);
  if (Found == Blocks.end()) {
    BadFrees++;
    return EFI_INVALID_PARAMETER;
  }
  if (EFI_ERROR(Entry.Injected)) {
    return Entry.Injected;
  }
  std::memset(Buffer, FreedPoolFill, Found->second.Size);
  ::operator delete(Buffer);
  Blocks.erase(Found);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BootServices::HandleProtocol(EFI_HANDLE Handle, CONST EFI_GUID *Protocol,
                                               VOID **Interface) {
  BootServices &Self = Live();
  Call Entry = Self.Log.Begin(CallKind::HandleProtocol);
  Entry.Handle = Handle;
  Entry.HasProtocol = Protocol != nullptr;
  if (Protocol != nullptr) {
    Entry.Protocol = *Protocol;
  }
  if (Protocol == nullptr || Interface == nullptr || !Self.IsHandle(Handle)) {
    return Self.Log.End(std::move(Entry), EFI_INVALID_PARAMETER);
  }
  *Interface = nullptr;
  if (EFI_STATUS Injected = Entry.Injected; EFI_ERROR(Injected)) {
    return Self.Log.End(std::move(Entry), Injected);
  }
  ProtocolEntry *Found = Self.Find(Handle, *Protocol);
  if (Found == nullptr) {
    return Self.Log.End(std::move(Entry), EFI_UNSUPPORTED);
  }
  *Interface = Found->Interface;
  return Self.Log.End(std::move(Entry), EFI_SUCCESS);
}

EFI_STATUS EFIAPI BootServices::LocateHandle(EFI_LOCATE_SEARCH_TYPE SearchType,
                                             CONST EFI_GUID *Protocol, VOID *SearchKey,
                                             UINTN *BufferSize, EFI_HANDLE *Buffer) {
  BootServices &Self = Live();
  Call Entry = Self.Log.Begin(CallKind::LocateHandle);
  Entry.Args = {static_cast<UINTN>(SearchType), BufferSize != nullptr ? *BufferSize : 0};
  Entry.HasProtocol = Protocol != nullptr;
  if (Protocol != nullptr) {
    Entry.Protocol = *Protocol;
  }
  EFI_STATUS Status =
      EFI_ERROR(Entry.Injected)
          ? Entry.Injected
          : Self.DoLocateHandle(SearchType, Protocol, SearchKey, BufferSize, Buffer);
  return Self.Log.End(std::move(Entry), Status);
}

EFI_STATUS BootServices::DoLocateHandle(EFI_LOCATE_SEARCH_TYPE SearchType, CONST EFI_GUID *Protocol,
                                        VOID *SearchKey, UINTN *BufferSize, EFI_HANDLE *Buffer) {
  if (BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_HANDLE> Matching;
  switch (SearchType) {
  case AllHandles:
    Matching = HandlesWith(nullptr);
    break;
  case ByProtocol:
    if (Protocol == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Matching = HandlesWith(Protocol);
    break;
  case ByRegisterNotify:
    // Nothing can register a notification here, so no key is valid.
    return SearchKey == nullptr ? EFI_INVALID_PARAMETER : EFI_NOT_FOUND;
  default:
    return EFI_INVALID_PARAMETER;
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
}

// The machine loads its one image itself; an image that tries to start
// another is told the service is not there.
EFI_STATUS EFIAPI BootServices::LoadImage(BOOLEAN, EFI_HANDLE, VOID *, VOID *, UINTN,
                                          EFI_HANDLE *ImageHandle) {
  BootServices &Self = Live();
  Call Entry = Self.Log.Begin(CallKind::LoadImage);
  if (ImageHandle != nullptr) {
    *ImageHandle = nullptr;
  }
  return Self.Log.End(std::move(Entry), EFI_UNSUPPORTED);
}

EFI_STATUS EFIAPI BootServices::StartImage(EFI_HANDLE ImageHandle, UINTN *, CHAR16 **) {
  BootServices &Self = Live();
  Call Entry = Self.Log.Begin(CallKind::StartImage);
  Entry.Handle = ImageHandle;
  return Self.Log.End(std::move(Entry),
                      Self.IsHandle(ImageHandle) ? EFI_UNSUPPORTED : EFI_INVALID_PARAMETER);
}

EFI_STATUS EFIAPI BootServices::OpenProtocol(EFI_HANDLE Handle, CONST EFI_GUID *Protocol,
                                             VOID **Interface, EFI_HANDLE AgentHandle,
                                             EFI_HANDLE ControllerHandle, UINT32 Attributes) {
  BootServices &Self = Live();
  Call Entry = Self.Log.Begin(CallKind::OpenProtocol);
  Entry.Handle = Handle;
  Entry.Agent = AgentHandle;
  Entry.Args = {Attributes};
  Entry.HasProtocol = Protocol != nullptr;
  if (Protocol != nullptr) {
    Entry.Protocol = *Protocol;
  }
  EFI_STATUS Status = EFI_INVALID_PARAMETER;
  if (EFI_ERROR(Entry.Injected)) {
    if (Interface != nullptr && Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
      *Interface = nullptr;
    }
    Status = Entry.Injected;
  } else {
    Status =
        Self.DoOpenProtocol(Handle, Protocol, Interface, AgentHandle, ControllerHandle, Attributes);
  }
  if (!EFI_ERROR(Status) && Interface != nullptr) {
    Entry.Pointer = *Interface;
  }
  return Self.Log.End(std::move(Entry), Status);
}

EFI_STATUS BootServices::DoOpenProtocol(EFI_HANDLE Handle, CONST EFI_GUID *Protocol,
                                        VOID **Interface, EFI_HANDLE AgentHandle,
                                        EFI_HANDLE ControllerHandle, UINT32 Attributes) {
  if (Protocol == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  bool Testing = Attributes == EFI_OPEN_PROTOCOL_TEST_PROTOCOL;
  if (Interface == nullptr && !Testing) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Testing) {
    *Interface = nullptr;
  }
  if (!IsHandle(Handle)) {
    return EFI_INVALID_PARAMETER;
  }
  switch (Attributes) {
  case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
    if (!IsHandle(AgentHandle) || !IsHandle(ControllerHandle) || Handle == ControllerHandle) {
      return EFI_INVALID_PARAMETER;
    }
    break;
  case EFI_OPEN_PROTOCOL_BY_DRIVER:
  case EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE:
    if (!IsHandle(AgentHandle) || !IsHandle(ControllerHandle)) {
      return EFI_INVALID_PARAMETER;
    }
    break;
  case EFI_OPEN_PROTOCOL_EXCLUSIVE:
    if (!IsHandle(AgentHandle)) {
      return EFI_INVALID_PARAMETER;
    }
    break;
  case EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL:
  case EFI_OPEN_PROTOCOL_GET_PROTOCOL:
  case EFI_OPEN_PROTOCOL_TEST_PROTOCOL:
    break;
  default:
    return EFI_INVALID_PARAMETER;
  }
  ProtocolEntry *Found = Find(Handle, *Protocol);
  if (Found == nullptr) {
    return EFI_UNSUPPORTED;
  }
  if (Testing) {
    return EFI_SUCCESS;
  }
  // Drivers and exclusive opens are not this machine's business beyond the
  // two refusals an image could run into.
  constexpr UINT32 ByDriver = EFI_OPEN_PROTOCOL_BY_DRIVER;
  for (const OpenRecord &Open : Found->Opens) {
    if ((Open.Attributes & EFI_OPEN_PROTOCOL_EXCLUSIVE) != 0 && Open.Agent != AgentHandle) {
      return EFI_ACCESS_DENIED;
    }
    if ((Attributes & ByDriver) != 0 && (Open.Attributes & ByDriver) != 0) {
      *Interface = Found->Interface;
      return Open.Agent == AgentHandle ? EFI_ALREADY_STARTED : EFI_ACCESS_DENIED;
    }
  }
  auto Same = std::find_if(Found->Opens.begin(), Found->Opens.end(), [&](const OpenRecord &Open) {
    return Open.Agent == AgentHandle && Open.Controller == ControllerHandle &&
           Open.Attributes == Attributes;
  });
  if (Same != Found->Opens.end()) {
    Same->OpenCount++;
  } else {
    Found->Opens.push_back({Handle, *Protocol, AgentHandle, ControllerHandle, Attributes, 1});
  }
  *Interface = Found->Interface;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BootServices::CloseProtocol(EFI_HANDLE Handle, CONST EFI_GUID *Protocol,
                                              EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle) {
  BootServices &Self = Live();
  Call Entry = Self.Log.Begin(CallKind::CloseProtocol);
  Entry.Handle = Handle;
  Entry.Agent = AgentHandle;
  Entry.HasProtocol = Protocol != nullptr;
  if (Protocol != nullptr) {
    Entry.Protocol = *Protocol;
  }
  EFI_STATUS Status = EFI_ERROR(Entry.Injected)
                          ? Entry.Injected
                          : Self.DoCloseProtocol(Handle, Protocol, AgentHandle, ControllerHandle);
  return Self.Log.End(std::move(Entry), Status);
}

EFI_STATUS BootServices::DoCloseProtocol(EFI_HANDLE Handle, CONST EFI_GUID *Protocol,
                                         EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle) {
  if (Protocol == nullptr || !IsHandle(Handle) || !IsHandle(AgentHandle) ||
      (ControllerHandle != nullptr && !IsHandle(ControllerHandle))) {
    return EFI_INVALID_PARAMETER;
  }
  ProtocolEntry *Found = Find(Handle, *Protocol);
  if (Found == nullptr) {
    return EFI_NOT_FOUND;
  }
  UINTN Closed = std::erase_if(Found->Opens, [&](const OpenRecord &Open) {
    return Open.Agent == AgentHandle && Open.Controller == ControllerHandle;
  });
  return Closed != 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI BootServices::LocateProtocol(CONST EFI_GUID *Protocol, VOID *, VOID **Interface) {
  BootServices &Self = Live();
  Call Entry = Self.Log.Begin(CallKind::LocateProtocol);
  Entry.HasProtocol = Protocol != nullptr;
  if (Protocol != nullptr) {
    Entry.Protocol = *Protocol;
  }
  if (Protocol == nullptr || Interface == nullptr) {
    return Self.Log.End(std::move(Entry), EFI_INVALID_PARAMETER);
  }
  *Interface = nullptr;
  if (EFI_STATUS Injected = Entry.Injected; EFI_ERROR(Injected)) {
    return Self.Log.End(std::move(Entry), Injected);
  }
  std::vector<EFI_HANDLE> Matching = Self.HandlesWith(Protocol);
  if (Matching.empty()) {
    return Self.Log.End(std::move(Entry), EFI_NOT_FOUND);
  }
  *Interface = Self.Find(Matching.front(), *Protocol)->Interface;
  Entry.Pointer = *Interface;
  Entry.Handle = Matching.front();
  return Self.Log.End(std::move(Entry), EFI_SUCCESS);
}

} // namespace Sim
