#include "ServiceCall.h"

#include <algorithm>
#include <stdexcept>

namespace Sim {

namespace {

BootServices *LiveInstance = nullptr;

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
  Services.InstallProtocolInterface = InstallProtocolInterface;
  Services.UninstallProtocolInterface = UninstallProtocolInterface;
  Services.CreateEvent = CreateEvent;
  Services.CloseEvent = CloseEvent;
  Services.WaitForEvent = WaitForEvent;
  Services.LoadImage = LoadImage;
  Services.StartImage = StartImage;
  Services.UnloadImage = UnloadImage;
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
