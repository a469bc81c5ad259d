// A simulated file system: a folder of the host as
// EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, with its files and folders as
// EFI_FILE_PROTOCOL, names found in any case as on FAT. Its calls are
// neither counted nor logged: they are the disk's, not the firmware's
// services an application's output depends on.
#pragma once

#include <Protocol/DevicePath.h>
#include <Protocol/SimpleFileSystem.h>

#include <filesystem>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Sim {

class Volume {
public:
  // Index tells the volume's device path from the others'.
  Volume(std::filesystem::path Root, UINTN Index);
  ~Volume();
  Volume(const Volume &) = delete;
  Volume &operator=(const Volume &) = delete;

  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Protocol() { return &Binding.Protocol; }
  // A vendor media node and the end: what LoadImage is given is this path
  // with a file-path node before the end.
  EFI_DEVICE_PATH_PROTOCOL *DevicePath() {
    return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data());
  }
  UINTN DevicePathSize() const { return Path.size() - sizeof(EFI_DEVICE_PATH_PROTOCOL); }
  const std::filesystem::path &Root() const { return RootFolder; }
  // The host file of a path from the volume's root ("\EFI\x.efi"), found in
  // any case; none when it is not there.
  std::optional<std::filesystem::path> Find(std::u16string_view Name) const;
  // Files and folders open now: a run must close all it opened.
  UINTN OpenFiles() const { return Files.size(); }
  // A disk whose directory lies: GetInfo says the file at Name (a path from
  // the root, in any case) has FileSize bytes, while Read still gives what
  // the file holds, as a FAT driver reads an entry whose size was altered.
  // PastItsClusters: a Read past what it holds, while the claim is more,
  // answers EFI_VOLUME_CORRUPTED, as FAT does where the chain ends early.
  void ClaimSize(std::u16string_view Name, UINT64 FileSize, bool PastItsClusters = false);
  // A disk nearly full: from now on its files may grow by Bytes in all; a
  // Write past that writes what fits and answers EFI_VOLUME_FULL.
  void LeaveRoom(UINT64 Bytes) { RoomLeft = Bytes; }
  // SetInfo renames no file from now on: EFI_UNSUPPORTED, as a FAT driver
  // that renames nothing.
  void RefuseRenames() { Renames = false; }

private:
  struct FileBinding;
  struct VolumeBinding {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL Protocol;
    Volume *Owner;
  };

  static EFI_STATUS EFIAPI OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This,
                                      EFI_FILE_PROTOCOL **Root);
  static EFI_STATUS EFIAPI Open(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle,
                                CONST CHAR16 *FileName, UINT64 OpenMode, UINT64 Attributes);
  static EFI_STATUS EFIAPI Close(EFI_FILE_PROTOCOL *This);
  static EFI_STATUS EFIAPI Delete(EFI_FILE_PROTOCOL *This);
  static EFI_STATUS EFIAPI Read(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
  static EFI_STATUS EFIAPI Write(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
  static EFI_STATUS EFIAPI GetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position);
  static EFI_STATUS EFIAPI SetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position);
  static EFI_STATUS EFIAPI GetInfo(EFI_FILE_PROTOCOL *This, CONST EFI_GUID *Type, UINTN *BufferSize,
                                   VOID *Buffer);
  static EFI_STATUS EFIAPI SetInfo(EFI_FILE_PROTOCOL *This, CONST EFI_GUID *Type, UINTN BufferSize,
                                   VOID *Buffer);
  static EFI_STATUS EFIAPI Flush(EFI_FILE_PROTOCOL *This);

  FileBinding *OpenHost(std::filesystem::path Host, UINT64 Mode);
  void Forget(FileBinding *File);

  std::filesystem::path RootFolder;
  std::vector<UINT8> Path;
  VolumeBinding Binding = {};
  std::list<std::unique_ptr<FileBinding>> Files;
  struct Claim {
    std::filesystem::path Host;
    UINT64 FileSize;
    bool PastItsClusters;
  };
  std::vector<Claim> Claims;
  std::optional<UINT64> RoomLeft;
  bool Renames = true;
};

} // namespace Sim
