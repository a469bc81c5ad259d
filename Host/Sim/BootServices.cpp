#include "ServiceCall.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace Sim {

namespace {

BootServices *LiveInstance = nullptr;

// What answers for the services no image run here needs. A firmware's table
// has no empty slot, so an application that calls one gets an answer here
// too, not a jump to NULL: EFI_UNSUPPORTED, or, for the services without a
// status, what a machine that never leaves TPL_APPLICATION does. None is
// logged or can be failed.
namespace Unprovided {

EFI_TPL EFIAPI RaiseTPL(EFI_TPL) { return TPL_APPLICATION; }
VOID EFIAPI RestoreTPL(EFI_TPL) {}
EFI_STATUS EFIAPI AllocatePages(EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN, EFI_PHYSICAL_ADDRESS *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI FreePages(EFI_PHYSICAL_ADDRESS, UINTN) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI GetMemoryMap(UINTN *, EFI_MEMORY_DESCRIPTOR *, UINTN *, UINTN *, UINT32 *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SetTimer(EFI_EVENT, EFI_TIMER_DELAY, UINT64) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI OfEvent(EFI_EVENT) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI ReinstallProtocolInterface(EFI_HANDLE, CONST EFI_GUID *, VOID *, VOID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI RegisterProtocolNotify(CONST EFI_GUID *, EFI_EVENT, VOID **) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI LocateDevicePath(CONST EFI_GUID *, EFI_DEVICE_PATH_PROTOCOL **, EFI_HANDLE *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI InstallConfigurationTable(CONST EFI_GUID *, VOID *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI Exit(EFI_HANDLE, EFI_STATUS, UINTN, CHAR16 *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI ExitBootServices(EFI_HANDLE, UINTN) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI GetNextMonotonicCount(UINT64 *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI Stall(UINTN) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI SetWatchdogTimer(UINTN, UINT64, UINTN, CHAR16 *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI ConnectController(EFI_HANDLE, EFI_HANDLE *, EFI_DEVICE_PATH_PROTOCOL *, BOOLEAN) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI DisconnectController(EFI_HANDLE, EFI_HANDLE, EFI_HANDLE) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI OpenProtocolInformation(EFI_HANDLE, CONST EFI_GUID *,
                                          EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **, UINTN *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI ProtocolsPerHandle(EFI_HANDLE, EFI_GUID ***, UINTN *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE, CONST EFI_GUID *, VOID *, UINTN *,
                                     EFI_HANDLE **) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI InstallMultipleProtocolInterfaces(EFI_HANDLE *, ...) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI UninstallMultipleProtocolInterfaces(EFI_HANDLE, ...) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI CalculateCrc32(VOID *, UINTN, UINT32 *) { return EFI_UNSUPPORTED; }
// The two without a status do their work: there is nothing to refuse.
VOID EFIAPI CopyMem(VOID *Destination, VOID *Source, UINTN Length) {
  std::memmove(Destination, Source, Length);
}
VOID EFIAPI SetMem(VOID *Buffer, UINTN Size, UINT8 Value) { std::memset(Buffer, Value, Size); }
EFI_STATUS EFIAPI CreateEventEx(UINT32, EFI_TPL, EFI_EVENT_NOTIFY, CONST VOID *, CONST EFI_GUID *,
                                EFI_EVENT *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI GetTime(EFI_TIME *, EFI_TIME_CAPABILITIES *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI SetTime(EFI_TIME *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI GetWakeupTime(BOOLEAN *, BOOLEAN *, EFI_TIME *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI SetWakeupTime(BOOLEAN, EFI_TIME *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI SetVirtualAddressMap(UINTN, UINTN, UINT32, EFI_MEMORY_DESCRIPTOR *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI ConvertPointer(UINTN, VOID **) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI GetVariable(CONST CHAR16 *, CONST EFI_GUID *, UINT32 *, UINTN *, VOID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI GetNextVariableName(UINTN *, CHAR16 *, EFI_GUID *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI SetVariable(CONST CHAR16 *, CONST EFI_GUID *, UINT32, UINTN, VOID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI GetNextHighMonotonicCount(UINT32 *) { return EFI_UNSUPPORTED; }
VOID EFIAPI ResetSystem(EFI_RESET_TYPE, EFI_STATUS, UINTN, VOID *) {}
EFI_STATUS EFIAPI UpdateCapsule(EFI_CAPSULE_HEADER **, UINTN, EFI_PHYSICAL_ADDRESS) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI QueryCapsuleCapabilities(EFI_CAPSULE_HEADER **, UINTN, UINT64 *,
                                           EFI_RESET_TYPE *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI QueryVariableInfo(UINT32, UINT64 *, UINT64 *, UINT64 *) {
  return EFI_UNSUPPORTED;
}

} // namespace Unprovided

// Sets Slot to Stand only when nothing serves it yet.
template <typename SERVICE> void Fill(SERVICE &Slot, SERVICE Stand) {
  if (Slot == nullptr) {
    Slot = Stand;
  }
}

} // namespace

void FillUnprovided(EFI_BOOT_SERVICES &Table) {
  using namespace Unprovided;
  Fill(Table.RaiseTPL, RaiseTPL);
  Fill(Table.RestoreTPL, RestoreTPL);
  Fill(Table.AllocatePages, AllocatePages);
  Fill(Table.FreePages, FreePages);
  Fill(Table.GetMemoryMap, GetMemoryMap);
  Fill(Table.SetTimer, SetTimer);
  Fill(Table.SignalEvent, OfEvent);
  Fill(Table.CheckEvent, OfEvent);
  Fill(Table.ReinstallProtocolInterface, ReinstallProtocolInterface);
  Fill(Table.RegisterProtocolNotify, RegisterProtocolNotify);
  Fill(Table.LocateDevicePath, LocateDevicePath);
  Fill(Table.InstallConfigurationTable, InstallConfigurationTable);
  Fill(Table.Exit, Exit);
  Fill(Table.ExitBootServices, ExitBootServices);
  Fill(Table.GetNextMonotonicCount, GetNextMonotonicCount);
  Fill(Table.Stall, Stall);
  Fill(Table.SetWatchdogTimer, SetWatchdogTimer);
  Fill(Table.ConnectController, ConnectController);
  Fill(Table.DisconnectController, DisconnectController);
  Fill(Table.OpenProtocolInformation, OpenProtocolInformation);
  Fill(Table.ProtocolsPerHandle, ProtocolsPerHandle);
  Fill(Table.LocateHandleBuffer, LocateHandleBuffer);
  Fill(Table.InstallMultipleProtocolInterfaces, InstallMultipleProtocolInterfaces);
  Fill(Table.UninstallMultipleProtocolInterfaces, UninstallMultipleProtocolInterfaces);
  Fill(Table.CalculateCrc32, CalculateCrc32);
  Fill(Table.CopyMem, CopyMem);
  Fill(Table.SetMem, SetMem);
  Fill(Table.CreateEventEx, CreateEventEx);
}

void FillUnprovided(EFI_RUNTIME_SERVICES &Table) {
  using namespace Unprovided;
  Fill(Table.GetTime, GetTime);
  Fill(Table.SetTime, SetTime);
  Fill(Table.GetWakeupTime, GetWakeupTime);
  Fill(Table.SetWakeupTime, SetWakeupTime);
  Fill(Table.SetVirtualAddressMap, SetVirtualAddressMap);
  Fill(Table.ConvertPointer, ConvertPointer);
  Fill(Table.GetVariable, GetVariable);
  Fill(Table.GetNextVariableName, GetNextVariableName);
  Fill(Table.SetVariable, SetVariable);
  Fill(Table.GetNextHighMonotonicCount, GetNextHighMonotonicCount);
  Fill(Table.ResetSystem, ResetSystem);
  Fill(Table.UpdateCapsule, UpdateCapsule);
  Fill(Table.QueryCapsuleCapabilities, QueryCapsuleCapabilities);
  Fill(Table.QueryVariableInfo, QueryVariableInfo);
}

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
  Services.InstallProtocolInterface = InstallProtocolInterface;
  Services.UninstallProtocolInterface = UninstallProtocolInterface;
  Services.CreateEvent = CreateEvent;
  Services.CloseEvent = CloseEvent;
  Services.WaitForEvent = WaitForEvent;
  Services.LoadImage = LoadImage;
  Services.StartImage = StartImage;
  Services.UnloadImage = UnloadImage;
  FillUnprovided(Services);
  SealTableHeader(Services.Hdr, EFI_BOOT_SERVICES_SIGNATURE, sizeof Services);
}

BootServices::~BootServices() {
  if (LiveInstance == this) {
    LiveInstance = nullptr;
  }
}

BootServices &BootServices::Live() { return *LiveInstance; }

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

EFI_STATUS EFIAPI BootServices::CreateEvent(UINT32 Type, EFI_TPL, EFI_EVENT_NOTIFY NotifyFunction,
                                            VOID *, EFI_EVENT *Event) {
  Call Details = Described(CallKind::CreateEvent);
  Details.Args = {Type};
  BootServices &Self = Live();
  return Self.Serve(
      std::move(Details),
      [&] {
        // Only plain events: nothing here signals one or calls a notification.
        if (Event == nullptr || Type != 0 || NotifyFunction != nullptr) {
          return Event != nullptr && Type == 0 ? EFI_UNSUPPORTED : EFI_INVALID_PARAMETER;
        }
        *Event = nullptr;
        return EFI_SUCCESS;
      },
      [&](Call &Entry) {
        Self.Events.push_back(std::make_unique<UINT8>(0));
        *Event = Entry.Pointer = Self.Events.back().get();
        return EFI_SUCCESS;
      });
}

EFI_STATUS EFIAPI BootServices::CloseEvent(EFI_EVENT Event) {
  Call Details = Described(CallKind::CloseEvent);
  Details.Pointer = Event;
  BootServices &Self = Live();
  auto Found = std::find_if(Self.Events.begin(), Self.Events.end(),
                            [Event](const auto &Each) { return Each.get() == Event; });
  return Self.Serve(
      std::move(Details),
      [&] { return Found != Self.Events.end() ? EFI_SUCCESS : EFI_INVALID_PARAMETER; },
      [&](Call &) {
        Self.Events.erase(Found);
        return EFI_SUCCESS;
      });
}

// Only the keyboard's event is ever signalled, by a key waiting. Once the
// run's keys are spent no key comes: EFI_NOT_READY, where a real machine
// would wait for ever.
EFI_STATUS EFIAPI BootServices::WaitForEvent(UINTN NumberOfEvents, EFI_EVENT *Event, UINTN *Index) {
  Call Details = Described(CallKind::WaitForEvent);
  Details.Args = {NumberOfEvents};
  BootServices &Self = Live();
  return Self.Serve(
      std::move(Details),
      [&] {
        return NumberOfEvents == 0 || Event == nullptr || Index == nullptr ? EFI_INVALID_PARAMETER
                                                                           : EFI_SUCCESS;
      },
      [&](Call &) {
        for (UINTN Each = 0; Each < NumberOfEvents; Each++) {
          if (Self.Keys != nullptr && Event[Each] == Self.Keys->WaitForKey() &&
              Self.Keys->HasKey()) {
            *Index = Each;
            return EFI_SUCCESS;
          }
        }
        return EFI_NOT_READY;
      });
}

} // namespace Sim
