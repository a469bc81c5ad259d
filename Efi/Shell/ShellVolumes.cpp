// The file systems as the shell names them (fs0:, fs1:, ...) and where it
// stands on each: a name made a path on one, a file opened, its
// information and its bytes read with every size they claim checked, and
// a file's device path for LoadImage.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/SimpleFileSystem.h>

#include "ShellInternal.h"

SHELL_VOLUME *gShellVolumes;
UINTN gShellVolumeCount;
UINTN gShellCurrentVolume = SHELL_CURRENT_VOLUME;

EFI_STATUS EFIAPI ShellOpenRootByHandle(IN EFI_HANDLE DeviceHandle,
                                        OUT SHELL_FILE_HANDLE *FileHandle) {
  if (FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *FileHandle = NULL;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = NULL;
  EFI_STATUS Status =
      gBS->HandleProtocol(DeviceHandle, &gEfiSimpleFileSystemProtocolGuid, (VOID **)&FileSystem);
  if (EFI_ERROR(Status)) {
    return EFI_NOT_FOUND;
  }
  EFI_FILE_PROTOCOL *Root = NULL;
  Status = FileSystem->OpenVolume(FileSystem, &Root);
  if (!EFI_ERROR(Status)) {
    *FileHandle = Root;
  }
  return Status;
}
EFI_STATUS ShellResolve(IN CONST CHAR16 *Text, OUT UINTN *Volume, OUT CHAR16 *Path) {
  CONST CHAR16 *Rest = NULL;
  EFI_STATUS Status = ShellSplitMapping(Text, Volume, &Rest);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (*Volume == SHELL_CURRENT_VOLUME) {
    *Volume = gShellCurrentVolume;
  }
  if (*Volume >= gShellVolumeCount) {
    return EFI_NOT_FOUND;
  }
  return ShellJoinPath(gShellVolumes[*Volume].Directory, Rest, Path, SHELL_MAX_PATH);
}

EFI_STATUS ShellOpenOn(IN UINTN Volume, IN CONST CHAR16 *Path, IN UINT64 Mode, IN UINT64 Attributes,
                       OUT EFI_FILE_PROTOCOL **File) {
  *File = NULL;
  EFI_FILE_PROTOCOL *Root = NULL;
  EFI_STATUS Status =
      ShellOpenRootByHandle(gShellVolumes[Volume].Handle, (SHELL_FILE_HANDLE *)&Root);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The root opens as itself: "\" is not a name a file system must know.
  if (Path[0] == u'\\' && Path[1] == 0) {
    *File = Root;
    return EFI_SUCCESS;
  }
  Status = Root->Open(Root, File, Path, Mode, Attributes);
  Root->Close(Root);
  return Status;
}

EFI_STATUS ShellOpen(IN CONST CHAR16 *Text, IN UINT64 Mode, IN UINT64 Attributes,
                     OUT EFI_FILE_PROTOCOL **File) {
  *File = NULL;
  CHAR16 Path[SHELL_MAX_PATH];
  UINTN Volume = 0;
  EFI_STATUS Status = ShellResolve(Text, &Volume, Path);
  return EFI_ERROR(Status) ? Status : ShellOpenOn(Volume, Path, Mode, Attributes, File);
}

EFI_FILE_INFO *ShellFileInfo(IN EFI_FILE_PROTOCOL *File) {
  UINTN Size = 0;
  EFI_STATUS Status = File->GetInfo(File, &gEfiFileInfoGuid, &Size, NULL);
  if (Status != EFI_BUFFER_TOO_SMALL || Size < SIZE_OF_EFI_FILE_INFO ||
      Size > SHELL_MAX_FILE_INFO) {
    return NULL;
  }
  // Room for a NUL after what the file system writes, at either byte.
  UINTN Capacity = Size;
  auto *Info = (EFI_FILE_INFO *)AllocatePool(Capacity + FILE_INFO_END);
  if (Info == NULL) {
    return NULL;
  }
  Status = File->GetInfo(File, &gEfiFileInfoGuid, &Size, Info);
  if (EFI_ERROR(Status) || Size < SIZE_OF_EFI_FILE_INFO || Size > Capacity) {
    FreePool(Info);
    return NULL;
  }
  ShellEndFileInfo(Info, Size);
  return Info;
}

VOID ShellEndFileInfo(IN OUT EFI_FILE_INFO *Info, IN UINTN Size) {
  SetMem((UINT8 *)Info + Size, FILE_INFO_END, 0);
}

EFI_STATUS ShellReadFileBytes(IN EFI_FILE_PROTOCOL *File, IN UINTN Limit, OUT UINT8 **Bytes,
                              OUT UINTN *Size, OUT UINT64 *Claimed) {
  *Bytes = NULL;
  *Size = 0;
  *Claimed = 0;
  EFI_FILE_INFO *Info = ShellFileInfo(File);
  if (Info == NULL) {
    return EFI_DEVICE_ERROR;
  }
  *Claimed = Info->FileSize;
  FreePool(Info);
  // Compared as read, in 64 bits: only then is it a size of this machine's.
  if (*Claimed > (UINT64)Limit) {
    return EFI_BAD_BUFFER_SIZE;
  }
  UINTN Capacity = (UINTN)*Claimed;
  // One byte more, so that an empty file is a block too.
  auto *Buffer = (UINT8 *)AllocatePool(Capacity + 1);
  if (Buffer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Got = 0;
  while (Got < Capacity) {
    UINTN Piece = Capacity - Got;
    EFI_STATUS Status = File->Read(File, &Piece, Buffer + Got);
    if (!EFI_ERROR(Status) && Piece > Capacity - Got) {
      Status = EFI_DEVICE_ERROR;
    }
    if (EFI_ERROR(Status)) {
      FreePool(Buffer);
      return Status;
    }
    if (Piece == 0) {
      break;
    }
    Got += Piece;
  }
  *Bytes = Buffer;
  *Size = Got;
  return EFI_SUCCESS;
}

EFI_DEVICE_PATH_PROTOCOL *ShellFileDevicePath(IN UINTN Volume, IN CONST CHAR16 *Path) {
  // The volume's path up to its end node, a file-path node, a new end.
  constexpr UINT8 MEDIA_DEVICE_PATH = 0x04;
  constexpr UINT8 MEDIA_FILEPATH_DP = 0x04;
  // No device path a firmware makes comes near the walk's limit; one that
  // does is not walked on past it.
  constexpr UINTN MAX_DEVICE_PATH = 0x10000;
  CONST UINT8 *Device = (CONST UINT8 *)gShellVolumes[Volume].DevicePath;
  UINTN DeviceSize = 0;
  while (Device != NULL && Device[DeviceSize] != END_DEVICE_PATH_TYPE) {
    UINTN NodeLength = (UINTN)(Device[DeviceSize + 2] | (Device[DeviceSize + 3] << 8));
    if (NodeLength < sizeof(EFI_DEVICE_PATH_PROTOCOL) ||
        NodeLength > MAX_DEVICE_PATH - DeviceSize) {
      return NULL;
    }
    DeviceSize += NodeLength;
  }
  UINTN NameSize = (StrLen(Path) + 1) * sizeof(CHAR16);
  UINTN NodeSize = sizeof(EFI_DEVICE_PATH_PROTOCOL) + NameSize;
  if (NodeSize > 0xFFFF) {
    return NULL;
  }
  auto *Whole = (UINT8 *)AllocatePool(DeviceSize + NodeSize + sizeof(EFI_DEVICE_PATH_PROTOCOL));
  if (Whole == NULL) {
    return NULL;
  }
  CopyMem(Whole, Device, DeviceSize);
  UINT8 *Node = Whole + DeviceSize;
  Node[0] = MEDIA_DEVICE_PATH;
  Node[1] = MEDIA_FILEPATH_DP;
  Node[2] = (UINT8)NodeSize;
  Node[3] = (UINT8)(NodeSize >> 8);
  CopyMem(Node + 4, Path, NameSize);
  UINT8 *End = Node + NodeSize;
  End[0] = END_DEVICE_PATH_TYPE;
  End[1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  End[2] = sizeof(EFI_DEVICE_PATH_PROTOCOL);
  End[3] = 0;
  return (EFI_DEVICE_PATH_PROTOCOL *)Whole;
}

VOID ShellCurrentDirectoryText(IN UINTN Volume, OUT CHAR16 *Out) {
  UnicodeSPrint(Out, (SHELL_MAX_PATH + 8) * sizeof(CHAR16), u"FS%u:%s", (UINT32)Volume,
                gShellVolumes[Volume].Directory);
}
