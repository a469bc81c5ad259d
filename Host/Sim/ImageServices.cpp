// The image services: images loaded from the machine's volumes, started
// and unloaded as the firmware does.
#include "ServiceCall.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace Sim {

void BootServices::ServeImages(EFI_SYSTEM_TABLE *SystemTable,
                               std::vector<std::pair<EFI_HANDLE, Volume *>> TheVolumes,
                               std::vector<std::u16string> RefusedNames, Keyboard *Keyboard) {
  System = SystemTable;
  Volumes = std::move(TheVolumes);
  Refused = std::move(RefusedNames);
  Keys = Keyboard;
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

EFI_STATUS EFIAPI BootServices::LoadImage(BOOLEAN, EFI_HANDLE ParentImageHandle,
                                          EFI_DEVICE_PATH_PROTOCOL *DevicePath, VOID *SourceBuffer,
                                          UINTN, EFI_HANDLE *ImageHandle) {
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
            Self.FindFile(reinterpret_cast<const UINT8 *>(DevicePath), &Device, &On, &Path);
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
        const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(DevicePath) + On->DevicePathSize();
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
        // A path is bytes packed node by node: its header type has no alignment.
        Program->Info.FilePath =
            reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Program->FilePath.data());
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
