#include <Sim/BootServices.h>

#include <algorithm>
#include <stdexcept>

namespace Sim {

namespace {

BootServices *LiveInstance = nullptr;

// A boot-service call as the log records it, before it is numbered.
Call Described(CallKind Kind, CONST EFI_GUID *Protocol = nullptr) {
  Call Details{.Kind = Kind};
  if (Protocol != nullptr) {
    Details.Protocol = *Protocol;
    Details.HasProtocol = true;
  }
  return Details;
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
  Services.OpenProtocol = OpenProtocol;
  Services.CloseProtocol = CloseProtocol;
  Services.LocateProtocol = LocateProtocol;
  SealTableHeader(Services.Hdr, EFI_BOOT_SERVICES_SIGNATURE, sizeof Services);
}

BootServices::~BootServices() {
  if (LiveInstance == this) {
    LiveInstance = nullptr;
  }
}

BootServices &BootServices::Live() { return *LiveInstance; }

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

EFI_STATUS EFIAPI BootServices::AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
  Call Details = Described(CallKind::AllocatePool);
  Details.Args = {static_cast<UINTN>(PoolType), Size};
  BootServices &Self = Live();
  return Self.Serve(
      std::move(Details),
      [&] {
        if (Buffer == nullptr || !Pool::IsPoolType(PoolType)) {
          return EFI_INVALID_PARAMETER;
        }
        *Buffer = nullptr;
        return EFI_SUCCESS;
      },
      [&](Call &Entry) {
        *Buffer = Entry.Pointer = Self.Heap.Allocate(PoolType, Size);
        return *Buffer != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
      });
}

EFI_STATUS EFIAPI BootServices::FreePool(VOID *Buffer) {
  Call Details = Described(CallKind::FreePool);
  Details.Pointer = Buffer;
  BootServices &Self = Live();
  return Self.Serve(
      std::move(Details),
      [&] { return Self.Heap.AcceptsFree(Buffer) ? EFI_SUCCESS : EFI_INVALID_PARAMETER; },
      [&](Call &) {
        Self.Heap.Free(Buffer);
        return EFI_SUCCESS;
      });
}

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

} // namespace Sim
