// The shell's side that programs see: EFI_SHELL_PROTOCOL, member by
// member in the table's order. Its file functions work on the standard
// streams and on files of the shell's file systems alike (every
// SHELL_FILE_HANDLE here is an EFI_FILE_PROTOCOL); the streams, the
// variables and the file systems are rooms of their own (ShellStreams.cpp,
// ShellVariables.cpp, ShellVolumes.cpp).
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>

#include "CommandLine.h"
#include "ShellInternal.h"

namespace {

// Variable attribute GetEnvEx reports: every variable here is volatile.
constexpr UINT32 SHELL_VARIABLE_VOLATILE = 0x00000002;

EFI_STATUS EFIAPI Execute(EFI_HANDLE *ParentImageHandle, CHAR16 *CommandLine, CHAR16 **Environment,
                          EFI_STATUS *StatusCode) {
  if (ParentImageHandle == NULL || CommandLine == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // A command's own environment would need the shell's variables saved and
  // restored around it.
  if (Environment != NULL) {
    return EFI_UNSUPPORTED;
  }
  EFI_HANDLE Parent = gShellParentImage;
  gShellParentImage = *ParentImageHandle;
  EFI_STATUS Status = ShellRunLine(ShellSkipStartOptions(CommandLine), NULL);
  gShellParentImage = Parent;
  if (StatusCode != NULL) {
    *StatusCode = Status;
  }
  return EFI_SUCCESS;
}

CONST CHAR16 *EFIAPI GetEnv(CONST CHAR16 *Name) {
  if (Name != NULL) {
    return ShellGetVariable(Name, StrLen(Name));
  }
  return ShellVariableNames();
}

CONST CHAR16 *EFIAPI GetEnvEx(CONST CHAR16 *Name, UINT32 *Attributes) {
  CONST CHAR16 *Value = GetEnv(Name);
  if (Attributes != NULL) {
    *Attributes = SHELL_VARIABLE_VOLATILE;
  }
  return Value;
}

// Non-volatile variables are kept in memory too: the shell writes no UEFI
// variable.
EFI_STATUS EFIAPI SetEnv(CONST CHAR16 *Name, CONST CHAR16 *Value, BOOLEAN) {
  if (Name == NULL || Value == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return ShellSetVariable(Name, Value);
}

CONST CHAR16 *EFIAPI GetAlias(CONST CHAR16 *, BOOLEAN *) { return NULL; }
EFI_STATUS EFIAPI SetAlias(CONST CHAR16 *, CONST CHAR16 *, BOOLEAN, BOOLEAN) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI GetHelpText(CONST CHAR16 *, CONST CHAR16 *, CHAR16 **HelpText) {
  if (HelpText != NULL) {
    *HelpText = NULL;
  }
  return EFI_UNSUPPORTED;
}

CONST EFI_DEVICE_PATH_PROTOCOL *EFIAPI GetDevicePathFromMap(CONST CHAR16 *Mapping) {
  UINTN Volume = SHELL_CURRENT_VOLUME;
  CONST CHAR16 *Rest = NULL;
  if (Mapping == NULL || EFI_ERROR(ShellSplitMapping(Mapping, &Volume, &Rest)) || *Rest != 0 ||
      Volume >= gShellVolumeCount) {
    return NULL;
  }
  return gShellVolumes[Volume].DevicePath;
}

CONST CHAR16 *EFIAPI GetMapFromDevicePath(EFI_DEVICE_PATH_PROTOCOL **) { return NULL; }

EFI_DEVICE_PATH_PROTOCOL *EFIAPI GetDevicePathFromFilePath(CONST CHAR16 *Text) {
  CHAR16 Path[SHELL_MAX_PATH];
  UINTN Volume = 0;
  if (Text == NULL || EFI_ERROR(ShellResolve(Text, &Volume, Path))) {
    return NULL;
  }
  return ShellFileDevicePath(Volume, Path);
}

CHAR16 *EFIAPI GetFilePathFromDevicePath(CONST EFI_DEVICE_PATH_PROTOCOL *) { return NULL; }
EFI_STATUS EFIAPI SetMap(CONST EFI_DEVICE_PATH_PROTOCOL *, CONST CHAR16 *) {
  return EFI_UNSUPPORTED;
}

CHAR16 mCurrentDirectoryText[SHELL_MAX_PATH + 8];

CONST CHAR16 *EFIAPI GetCurDir(CONST CHAR16 *FileSystemMapping) {
  UINTN Volume = gShellCurrentVolume;
  if (FileSystemMapping != NULL) {
    CONST CHAR16 *Rest = NULL;
    if (EFI_ERROR(ShellSplitMapping(FileSystemMapping, &Volume, &Rest))) {
      return NULL;
    }
    if (Volume == SHELL_CURRENT_VOLUME) {
      Volume = gShellCurrentVolume;
    }
  }
  if (Volume >= gShellVolumeCount) {
    return NULL;
  }
  ShellCurrentDirectoryText(Volume, mCurrentDirectoryText);
  return mCurrentDirectoryText;
}

EFI_STATUS EFIAPI SetCurDir(CONST CHAR16 *FileSystem, CONST CHAR16 *Dir) {
  if (Dir == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Volume = gShellCurrentVolume;
  CONST CHAR16 *Rest = Dir;
  if (FileSystem != NULL &&
      (EFI_ERROR(ShellSplitMapping(FileSystem, &Volume, &Rest)) || *Rest != 0)) {
    return EFI_NOT_FOUND;
  }
  UINTN DirVolume = SHELL_CURRENT_VOLUME;
  if (EFI_ERROR(ShellSplitMapping(Dir, &DirVolume, &Rest))) {
    return EFI_NOT_FOUND;
  }
  if (DirVolume != SHELL_CURRENT_VOLUME) {
    Volume = DirVolume;
  }
  if (Volume == SHELL_CURRENT_VOLUME || Volume >= gShellVolumeCount) {
    return EFI_NOT_FOUND;
  }
  CHAR16 Path[SHELL_MAX_PATH];
  EFI_STATUS Status = ShellJoinPath(gShellVolumes[Volume].Directory, Rest, Path, SHELL_MAX_PATH);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_FILE_PROTOCOL *File = NULL;
  Status = ShellOpenOn(Volume, Path, EFI_FILE_MODE_READ, 0, &File);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_FILE_INFO *Info = ShellFileInfo(File);
  BOOLEAN IsDirectory = Info != NULL && (Info->Attribute & EFI_FILE_DIRECTORY) != 0;
  FreePool(Info);
  File->Close(File);
  if (!IsDirectory) {
    return EFI_NOT_FOUND;
  }
  CopyMem(gShellVolumes[Volume].Directory, Path, (StrLen(Path) + 1) * sizeof(CHAR16));
  if (FileSystem == NULL) {
    gShellCurrentVolume = Volume;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OpenFileList(CHAR16 *, UINT64, EFI_SHELL_FILE_INFO **) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI FreeFileList(EFI_SHELL_FILE_INFO **) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI RemoveDupInFileList(EFI_SHELL_FILE_INFO **) { return EFI_UNSUPPORTED; }

BOOLEAN EFIAPI BatchIsActive() { return gShellScriptDepth > 0; }

BOOLEAN mRootShell = TRUE;
BOOLEAN EFIAPI IsRootShell() { return mRootShell; }

// The shell never pages its output.
VOID EFIAPI EnablePageBreak() {}
VOID EFIAPI DisablePageBreak() {}
BOOLEAN EFIAPI GetPageBreak() { return FALSE; }

EFI_STATUS EFIAPI GetDeviceName(EFI_HANDLE, EFI_SHELL_DEVICE_NAME_FLAGS, CHAR8 *,
                                CHAR16 **BestDeviceName) {
  if (BestDeviceName != NULL) {
    *BestDeviceName = NULL;
  }
  return EFI_UNSUPPORTED;
}

EFI_FILE_INFO *EFIAPI GetFileInfo(SHELL_FILE_HANDLE FileHandle) {
  return FileHandle == NULL ? NULL : ShellFileInfo(ShellFileOf(FileHandle));
}

EFI_STATUS EFIAPI SetFileInfo(SHELL_FILE_HANDLE FileHandle, CONST EFI_FILE_INFO *FileInfo) {
  // Its size is the program's word, and a 32-bit UINTN holds less.
  if (FileHandle == NULL || FileInfo == NULL || FileInfo->Size < SIZE_OF_EFI_FILE_INFO ||
      FileInfo->Size > SHELL_MAX_FILE_INFO) {
    return EFI_INVALID_PARAMETER;
  }
  return ShellFileOf(FileHandle)
      ->SetInfo(ShellFileOf(FileHandle), &gEfiFileInfoGuid, (UINTN)FileInfo->Size,
                (VOID *)FileInfo);
}

EFI_STATUS EFIAPI OpenFileByName(CONST CHAR16 *FileName, SHELL_FILE_HANDLE *FileHandle,
                                 UINT64 OpenMode) {
  if (FileName == NULL || FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *FileHandle = NULL;
  EFI_FILE_PROTOCOL *File = NULL;
  EFI_STATUS Status = ShellOpen(FileName, OpenMode, 0, &File);
  if (!EFI_ERROR(Status)) {
    *FileHandle = File;
  }
  return Status;
}

EFI_STATUS EFIAPI CloseFile(SHELL_FILE_HANDLE FileHandle) {
  if (FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return ShellFileOf(FileHandle)->Close(ShellFileOf(FileHandle));
}

EFI_STATUS EFIAPI CreateFile(CONST CHAR16 *FileName, UINT64 FileAttribs,
                             SHELL_FILE_HANDLE *FileHandle) {
  if (FileName == NULL || FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *FileHandle = NULL;
  EFI_FILE_PROTOCOL *File = NULL;
  EFI_STATUS Status =
      ShellOpen(FileName, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE,
                FileAttribs, &File);
  if (!EFI_ERROR(Status)) {
    *FileHandle = File;
  }
  return Status;
}

EFI_STATUS EFIAPI ReadFile(SHELL_FILE_HANDLE FileHandle, UINTN *ReadSize, VOID *Buffer) {
  if (FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return ShellFileOf(FileHandle)->Read(ShellFileOf(FileHandle), ReadSize, Buffer);
}

EFI_STATUS EFIAPI WriteFile(SHELL_FILE_HANDLE FileHandle, UINTN *BufferSize, VOID *Buffer) {
  if (FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return ShellFileOf(FileHandle)->Write(ShellFileOf(FileHandle), BufferSize, Buffer);
}

EFI_STATUS EFIAPI DeleteFile(SHELL_FILE_HANDLE FileHandle) {
  if (FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return ShellFileOf(FileHandle)->Delete(ShellFileOf(FileHandle));
}

EFI_STATUS EFIAPI DeleteFileByName(CONST CHAR16 *FileName) {
  SHELL_FILE_HANDLE Handle = NULL;
  EFI_STATUS Status = OpenFileByName(FileName, &Handle, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE);
  return EFI_ERROR(Status) ? Status : DeleteFile(Handle);
}

EFI_STATUS EFIAPI GetFilePosition(SHELL_FILE_HANDLE FileHandle, UINT64 *Position) {
  if (FileHandle == NULL || Position == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return ShellFileOf(FileHandle)->GetPosition(ShellFileOf(FileHandle), Position);
}

EFI_STATUS EFIAPI SetFilePosition(SHELL_FILE_HANDLE FileHandle, UINT64 Position) {
  if (FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return ShellFileOf(FileHandle)->SetPosition(ShellFileOf(FileHandle), Position);
}

EFI_STATUS EFIAPI FlushFile(SHELL_FILE_HANDLE FileHandle) {
  if (FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return ShellFileOf(FileHandle)->Flush(ShellFileOf(FileHandle));
}

EFI_STATUS EFIAPI FindFiles(CONST CHAR16 *, EFI_SHELL_FILE_INFO **FileList) {
  if (FileList != NULL) {
    *FileList = NULL;
  }
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI FindFilesInDir(SHELL_FILE_HANDLE, EFI_SHELL_FILE_INFO **FileList) {
  if (FileList != NULL) {
    *FileList = NULL;
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI GetFileSize(SHELL_FILE_HANDLE FileHandle, UINT64 *Size) {
  if (FileHandle == NULL || Size == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_FILE_INFO *Info = ShellFileInfo(ShellFileOf(FileHandle));
  if (Info == NULL) {
    return EFI_UNSUPPORTED;
  }
  *Size = Info->FileSize;
  FreePool(Info);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OpenRoot(EFI_DEVICE_PATH_PROTOCOL *, SHELL_FILE_HANDLE *FileHandle) {
  if (FileHandle != NULL) {
    *FileHandle = NULL;
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI RegisterGuidName(CONST EFI_GUID *, CONST CHAR16 *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI GetGuidName(CONST EFI_GUID *, CONST CHAR16 **GuidName) {
  if (GuidName != NULL) {
    *GuidName = NULL;
  }
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI GetGuidFromName(CONST CHAR16 *, EFI_GUID *) { return EFI_UNSUPPORTED; }

} // namespace

EFI_SHELL_PROTOCOL gShellProtocol = {
    Execute,
    GetEnv,
    SetEnv,
    GetAlias,
    SetAlias,
    GetHelpText,
    GetDevicePathFromMap,
    GetMapFromDevicePath,
    GetDevicePathFromFilePath,
    GetFilePathFromDevicePath,
    SetMap,
    GetCurDir,
    SetCurDir,
    OpenFileList,
    FreeFileList,
    RemoveDupInFileList,
    BatchIsActive,
    IsRootShell,
    EnablePageBreak,
    DisablePageBreak,
    GetPageBreak,
    GetDeviceName,
    GetFileInfo,
    SetFileInfo,
    OpenFileByName,
    CloseFile,
    CreateFile,
    ReadFile,
    WriteFile,
    DeleteFile,
    DeleteFileByName,
    GetFilePosition,
    SetFilePosition,
    FlushFile,
    FindFiles,
    FindFilesInDir,
    GetFileSize,
    OpenRoot,
    ShellOpenRootByHandle,
    NULL, // ExecutionBreak, made at the start
    2,
    2,
    RegisterGuidName,
    GetGuidName,
    GetGuidFromName,
    GetEnvEx,
};

VOID ShellSetRootShell(IN BOOLEAN Root) { mRootShell = Root; }
