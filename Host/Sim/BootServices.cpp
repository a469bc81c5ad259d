#include <Sim/BootServices.h>

#include <algorithm>
#include <cstring>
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

void BootServices::ServeImages(EFI_SYSTEM_TABLE *SystemTable,
                               std::vector<std::pair<EFI_HANDLE, Volume *>> TheVolumes,
                               std::vector<std::u16string> RefusedNames, Keyboard *Keyboard) {
  System = SystemTable;
  Volumes = std::move(TheVolumes);
  Refused = std::move(RefusedNames);
  Keys = Keyboard;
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

EFI_STATUS BootServices::FindFile(const UINT8 *DevicePath, EFI_HANDLE *Device, Volume **On,
                                  std::u16string *Path) const {
  constexpr UINT8 MediaType = 4;
  constexpr UINT8 FilePathSubType = 4;
  for (const auto &[Handle, Candidate] : Volumes) {
    const UINTN Prefix = Candidate->DevicePathSize();
    if (std::memcmp(DevicePath, Candidate->DevicePath(), Prefix) != 0) {
      continue;
    }
    // File-path nodes, each a piece of the path, up to the end.
    Path->clear();
    const UINT8 *Node = DevicePath + Prefix;
    while (Node[0] == MediaType && Node[1] == FilePathSubType) {
      const UINTN Length = Node[2] | (Node[3] << 8);
      if (Length < 6) {
        return EFI_INVALID_PARAMETER;
      }
      std::u16string Piece((Length - 4) / 2, u'\0');
      std::memcpy(Piece.data(), Node + 4, Piece.size() * 2);
      Piece.resize(std::char_traits<char16_t>::length(Piece.c_str()));
      *Path += Piece;
      Node += Length;
    }
    if (Node[0] != END_DEVICE_PATH_TYPE || Path->empty()) {
      return EFI_NOT_FOUND;
    }
    *Device = Handle;
    *On = Candidate;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

BootServices::LoadedProgram *BootServices::FindLoaded(EFI_HANDLE Handle) {
  for (auto &Program : Loaded) {
    if (Program->Handle == Handle) {
      return Program.get();
    }
  }
  return nullptr;
}

// As the firmware unloads an application: its loaded-image protocol goes,
// and with it the handle, unless something else is still on it.
void BootServices::Unload(LoadedProgram *Program) {
  Database.UninstallProtocol(Program->Handle, gEfiLoadedImageProtocolGuid, &Program->Info);
  Loaded.remove_if([Program](const auto &Each) { return Each.get() == Program; });
}

EFI_STATUS EFIAPI BootServices::LoadImage(BOOLEAN, EFI_HANDLE ParentImageHandle, VOID *DevicePath,
                                          VOID *SourceBuffer, UINTN, EFI_HANDLE *ImageHandle) {
  Call Details = Described(CallKind::LoadImage);
  // The parent as the agent, the image loaded (once it is) as the handle.
  Details.Agent = ParentImageHandle;
  BootServices &Self = Live();
  return Self.Serve(
      std::move(Details),
      [&] {
        if (ImageHandle == nullptr || !Self.Database.IsHandle(ParentImageHandle) ||
            (DevicePath == nullptr && SourceBuffer == nullptr)) {
          return EFI_INVALID_PARAMETER;
        }
        *ImageHandle = nullptr;
        return EFI_SUCCESS;
      },
      [&](Call &Entry) {
        // Only files of the volumes: the simulation has no loader of its own
        // for an image in memory.
        if (SourceBuffer != nullptr || DevicePath == nullptr) {
          return EFI_UNSUPPORTED;
        }
        EFI_HANDLE Device = nullptr;
        Volume *On = nullptr;
        std::u16string Path;
        EFI_STATUS Status =
            Self.FindFile(static_cast<const UINT8 *>(DevicePath), &Device, &On, &Path);
        if (EFI_ERROR(Status)) {
          return Status;
        }
        std::optional<std::filesystem::path> Host = On->Find(Path);
        if (!Host || std::filesystem::is_directory(*Host)) {
          return EFI_NOT_FOUND;
        }
        std::u16string Name = Host->filename().u16string();
        for (const std::u16string &Each : Self.Refused) {
          if (Each == Name) {
            return EFI_ACCESS_DENIED;
          }
        }
        auto Program = std::make_unique<LoadedProgram>();
        Program->Image = std::make_unique<HostImage>(Host->string());
        if (!Program->Image->Loaded()) {
          return EFI_LOAD_ERROR;
        }
        Program->Path = Path;
        const UINT8 *Bytes = static_cast<const UINT8 *>(DevicePath) + On->DevicePathSize();
        const UINT8 *End = Bytes;
        while (End[0] != END_DEVICE_PATH_TYPE) {
          End += End[2] | (End[3] << 8);
        }
        Program->FilePath.assign(Bytes, End + 4);
        Program->Handle = Self.Database.CreateHandle("Program");
        Program->Info = {};
        Program->Info.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
        Program->Info.ParentHandle = ParentImageHandle;
        Program->Info.SystemTable = Self.System;
        Program->Info.DeviceHandle = Device;
        Program->Info.FilePath = Program->FilePath.data();
        Program->Info.ImageBase = Program->Image->Base();
        Program->Info.ImageCodeType = EfiLoaderCode;
        Program->Info.ImageDataType = EfiLoaderData;
        Self.Database.InstallProtocol(Program->Handle, gEfiLoadedImageProtocolGuid, &Program->Info);
        *ImageHandle = Entry.Handle = Program->Handle;
        Self.Loaded.push_back(std::move(Program));
        return EFI_SUCCESS;
      });
}

EFI_STATUS EFIAPI BootServices::StartImage(EFI_HANDLE ImageHandle, UINTN *ExitDataSize,
                                           CHAR16 **ExitData) {
  Call Details = Described(CallKind::StartImage);
  Details.Handle = ImageHandle;
  BootServices &Self = Live();
  LoadedProgram *Program = Self.FindLoaded(ImageHandle);
  return Self.Serve(
      std::move(Details), [&] { return Program != nullptr ? EFI_SUCCESS : EFI_INVALID_PARAMETER; },
      [&](Call &) {
        if (ExitDataSize != nullptr) {
          *ExitDataSize = 0;
        }
        if (ExitData != nullptr) {
          *ExitData = nullptr;
        }
        EFI_STATUS Status = Program->Image->EntryPoint()(ImageHandle, Self.System);
        Self.StartedImages.push_back({Program->Path, Status});
        Self.Unload(Program);
        return Status;
      });
}

EFI_STATUS EFIAPI BootServices::UnloadImage(EFI_HANDLE ImageHandle) {
  Call Details = Described(CallKind::UnloadImage);
  Details.Handle = ImageHandle;
  BootServices &Self = Live();
  LoadedProgram *Program = Self.FindLoaded(ImageHandle);
  return Self.Serve(
      std::move(Details), [&] { return Program != nullptr ? EFI_SUCCESS : EFI_INVALID_PARAMETER; },
      [&](Call &) {
        Self.Unload(Program);
        return EFI_SUCCESS;
      });
}

} // namespace Sim
