// The shell's side that programs see: EFI_SHELL_PROTOCOL, whose file
// functions work on the standard streams and on files of the shell's file
// systems alike (every SHELL_FILE_HANDLE here is an EFI_FILE_PROTOCOL), the
// standard streams themselves, and the shell's variables, which live in
// memory only.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/SimpleTextIn.h>

#include "CommandLine.h"
#include "ShellInternal.h"

SHELL_VOLUME *gShellVolumes;
UINTN gShellVolumeCount;
UINTN gShellCurrentVolume = SHELL_CURRENT_VOLUME;
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *gShellConsole;

namespace {

// Variable attribute GetEnvEx reports: every variable here is volatile.
constexpr UINT32 SHELL_VARIABLE_VOLATILE = 0x00000002;
// What Text writes at a time to the console, which wants NUL-ended text.
constexpr UINTN CONSOLE_CHUNK = 128;

BOOLEAN SameName(CONST CHAR16 *A, CONST CHAR16 *B, UINTN BLength) {
  for (UINTN Index = 0; Index < BLength; Index++) {
    if (A[Index] == 0 || ShellLowerCase(A[Index]) != ShellLowerCase(B[Index])) {
      return FALSE;
    }
  }
  return A[BLength] == 0;
}

CHAR16 *Duplicate(CONST CHAR16 *Text, UINTN Count) {
  auto *Copy = (CHAR16 *)AllocatePool((Count + 1) * sizeof(CHAR16));
  if (Copy != NULL) {
    CopyMem(Copy, Text, Count * sizeof(CHAR16));
    Copy[Count] = 0;
  }
  return Copy;
}

// ---------------------------------------------------------------------------
// The standard streams.

EFI_STATUS EFIAPI StreamOpen(EFI_FILE_PROTOCOL *, EFI_FILE_PROTOCOL **NewHandle, CONST CHAR16 *,
                             UINT64, UINT64) {
  if (NewHandle != NULL) {
    *NewHandle = NULL;
  }
  return EFI_UNSUPPORTED;
}
// A program closing its standard stream leaves it to the shell.
EFI_STATUS EFIAPI StreamClose(EFI_FILE_PROTOCOL *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI StreamDelete(EFI_FILE_PROTOCOL *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI StreamGetPosition(EFI_FILE_PROTOCOL *, UINT64 *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI StreamSetPosition(EFI_FILE_PROTOCOL *, UINT64) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI StreamGetInfo(EFI_FILE_PROTOCOL *, CONST EFI_GUID *, UINTN *, VOID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI StreamSetInfo(EFI_FILE_PROTOCOL *, CONST EFI_GUID *, UINTN, VOID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI StreamFlush(EFI_FILE_PROTOCOL *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI StreamNoRead(EFI_FILE_PROTOCOL *, UINTN *BufferSize, VOID *) {
  if (BufferSize != NULL) {
    *BufferSize = 0;
  }
  return EFI_ACCESS_DENIED;
}
EFI_STATUS EFIAPI StreamNoWrite(EFI_FILE_PROTOCOL *, UINTN *BufferSize, VOID *) {
  if (BufferSize != NULL) {
    *BufferSize = 0;
  }
  return EFI_ACCESS_DENIED;
}

// Standard input: a line at a time from the console, as typed and edited.
EFI_STATUS EFIAPI ConsoleRead(EFI_FILE_PROTOCOL *, UINTN *BufferSize, VOID *Buffer) {
  return ShellReadInput(BufferSize, Buffer);
}

// Standard output and error: the console. The text need not be aligned or
// ended, so it goes in pieces through a buffer of its own.
EFI_STATUS EFIAPI ConsoleWrite(EFI_FILE_PROTOCOL *, UINTN *BufferSize, VOID *Buffer) {
  if (BufferSize == NULL || (Buffer == NULL && *BufferSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  CONST UINT8 *Bytes = (CONST UINT8 *)Buffer;
  UINTN Characters = *BufferSize / sizeof(CHAR16);
  CHAR16 Piece[CONSOLE_CHUNK + 1];
  for (UINTN Done = 0; Done < Characters;) {
    UINTN Count = Characters - Done < CONSOLE_CHUNK ? Characters - Done : CONSOLE_CHUNK;
    CopyMem(Piece, Bytes + Done * sizeof(CHAR16), Count * sizeof(CHAR16));
    Piece[Count] = 0;
    EFI_STATUS Status = gShellConsole->OutputString(gShellConsole, Piece);
    if (EFI_ERROR(Status)) {
      *BufferSize = Done * sizeof(CHAR16);
      return Status;
    }
    Done += Count;
  }
  return EFI_SUCCESS;
}

EFI_FILE_PROTOCOL mConsoleIn = {
    EFI_FILE_PROTOCOL_REVISION,
    StreamOpen,
    StreamClose,
    StreamDelete,
    ConsoleRead,
    StreamNoWrite,
    StreamGetPosition,
    StreamSetPosition,
    StreamGetInfo,
    StreamSetInfo,
    StreamFlush,
};
EFI_FILE_PROTOCOL mConsoleOut = {
    EFI_FILE_PROTOCOL_REVISION,
    StreamOpen,
    StreamClose,
    StreamDelete,
    StreamNoRead,
    ConsoleWrite,
    StreamGetPosition,
    StreamSetPosition,
    StreamGetInfo,
    StreamSetInfo,
    StreamFlush,
};

// A redirection's file: what is written goes to the file, narrowed to one
// byte a character for `>a`; without a file (NUL) nowhere.
EFI_STATUS EFIAPI RedirectWrite(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  auto *Redirect = (SHELL_REDIRECT_FILE *)This;
  if (BufferSize == NULL || (Buffer == NULL && *BufferSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Redirect->File == NULL) {
    return EFI_SUCCESS;
  }
  if (!Redirect->Ascii) {
    return Redirect->File->Write(Redirect->File, BufferSize, Buffer);
  }
  CONST UINT8 *Bytes = (CONST UINT8 *)Buffer;
  UINTN Characters = *BufferSize / sizeof(CHAR16);
  CHAR8 Piece[CONSOLE_CHUNK];
  for (UINTN Done = 0; Done < Characters;) {
    UINTN Count = Characters - Done < CONSOLE_CHUNK ? Characters - Done : CONSOLE_CHUNK;
    for (UINTN Index = 0; Index < Count; Index++) {
      CHAR16 Character = (CHAR16)(Bytes[(Done + Index) * 2] | (Bytes[(Done + Index) * 2 + 1] << 8));
      Piece[Index] = Character < 0x80 ? (CHAR8)Character : '?';
    }
    UINTN Size = Count;
    EFI_STATUS Status = Redirect->File->Write(Redirect->File, &Size, Piece);
    if (EFI_ERROR(Status)) {
      *BufferSize = Done * sizeof(CHAR16);
      return Status;
    }
    Done += Count;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RedirectFlush(EFI_FILE_PROTOCOL *This) {
  auto *Redirect = (SHELL_REDIRECT_FILE *)This;
  return Redirect->File != NULL ? Redirect->File->Flush(Redirect->File) : EFI_SUCCESS;
}

// ---------------------------------------------------------------------------
// The variables.

struct SHELL_VARIABLE {
  SHELL_VARIABLE *Next;
  CHAR16 *Name;
  CHAR16 *Value;
};

SHELL_VARIABLE *mVariables;
UINTN mLastError;
CHAR16 mLastErrorText[2 + sizeof(UINTN) * 2 + 1];
// GetEnv(NULL)'s list of names, kept until the next such call.
CHAR16 *mNameList;

SHELL_VARIABLE **FindVariable(CONST CHAR16 *Name, UINTN NameLength) {
  SHELL_VARIABLE **Link = &mVariables;
  while (*Link != NULL && !SameName((*Link)->Name, Name, NameLength)) {
    Link = &(*Link)->Next;
  }
  return Link;
}

BOOLEAN IsLastError(CONST CHAR16 *Name, UINTN NameLength) {
  return SameName(u"lasterror", Name, NameLength);
}

// ---------------------------------------------------------------------------
// EFI_SHELL_PROTOCOL.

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
  // Every name, each NUL-ended, and one more NUL after the last.
  FreePool(mNameList);
  UINTN Size = StrLen(u"lasterror") + 2;
  for (SHELL_VARIABLE *Variable = mVariables; Variable != NULL; Variable = Variable->Next) {
    Size += StrLen(Variable->Name) + 1;
  }
  mNameList = (CHAR16 *)AllocatePool(Size * sizeof(CHAR16));
  if (mNameList == NULL) {
    return NULL;
  }
  CHAR16 *At = mNameList;
  CopyMem(At, u"lasterror", sizeof(u"lasterror"));
  At += StrLen(u"lasterror") + 1;
  for (SHELL_VARIABLE *Variable = mVariables; Variable != NULL; Variable = Variable->Next) {
    UINTN NameLength = StrLen(Variable->Name);
    CopyMem(At, Variable->Name, (NameLength + 1) * sizeof(CHAR16));
    At += NameLength + 1;
  }
  *At = 0;
  return mNameList;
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

EFI_FILE_PROTOCOL *FileOf(SHELL_FILE_HANDLE Handle) { return (EFI_FILE_PROTOCOL *)Handle; }

EFI_FILE_INFO *EFIAPI GetFileInfo(SHELL_FILE_HANDLE FileHandle) {
  return FileHandle == NULL ? NULL : ShellFileInfo(FileOf(FileHandle));
}

EFI_STATUS EFIAPI SetFileInfo(SHELL_FILE_HANDLE FileHandle, CONST EFI_FILE_INFO *FileInfo) {
  // Its size is the program's word, and a 32-bit UINTN holds less.
  if (FileHandle == NULL || FileInfo == NULL || FileInfo->Size < SIZE_OF_EFI_FILE_INFO ||
      FileInfo->Size > SHELL_MAX_FILE_INFO) {
    return EFI_INVALID_PARAMETER;
  }
  return FileOf(FileHandle)
      ->SetInfo(FileOf(FileHandle), &gEfiFileInfoGuid, (UINTN)FileInfo->Size, (VOID *)FileInfo);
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
  return FileOf(FileHandle)->Close(FileOf(FileHandle));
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
  return FileOf(FileHandle)->Read(FileOf(FileHandle), ReadSize, Buffer);
}

EFI_STATUS EFIAPI WriteFile(SHELL_FILE_HANDLE FileHandle, UINTN *BufferSize, VOID *Buffer) {
  if (FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return FileOf(FileHandle)->Write(FileOf(FileHandle), BufferSize, Buffer);
}

EFI_STATUS EFIAPI DeleteFile(SHELL_FILE_HANDLE FileHandle) {
  if (FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return FileOf(FileHandle)->Delete(FileOf(FileHandle));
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
  return FileOf(FileHandle)->GetPosition(FileOf(FileHandle), Position);
}

EFI_STATUS EFIAPI SetFilePosition(SHELL_FILE_HANDLE FileHandle, UINT64 Position) {
  if (FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return FileOf(FileHandle)->SetPosition(FileOf(FileHandle), Position);
}

EFI_STATUS EFIAPI FlushFile(SHELL_FILE_HANDLE FileHandle) {
  if (FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return FileOf(FileHandle)->Flush(FileOf(FileHandle));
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
  EFI_FILE_INFO *Info = ShellFileInfo(FileOf(FileHandle));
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

EFI_STATUS EFIAPI OpenRootByHandle(EFI_HANDLE DeviceHandle, SHELL_FILE_HANDLE *FileHandle) {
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
    OpenRootByHandle,
    NULL, // ExecutionBreak, made at the start
    2,
    2,
    RegisterGuidName,
    GetGuidName,
    GetGuidFromName,
    GetEnvEx,
};

VOID ShellSetRootShell(IN BOOLEAN Root) { mRootShell = Root; }

SHELL_FILE_HANDLE ShellConsoleIn() { return &mConsoleIn; }
SHELL_FILE_HANDLE ShellConsoleOut() { return &mConsoleOut; }

VOID ShellInitRedirectFile(OUT SHELL_REDIRECT_FILE *Redirect, IN EFI_FILE_PROTOCOL *File,
                           IN BOOLEAN Ascii) {
  Redirect->Protocol = {
      EFI_FILE_PROTOCOL_REVISION,
      StreamOpen,
      StreamClose,
      StreamDelete,
      StreamNoRead,
      RedirectWrite,
      StreamGetPosition,
      StreamSetPosition,
      StreamGetInfo,
      StreamSetInfo,
      RedirectFlush,
  };
  Redirect->File = File;
  Redirect->Ascii = Ascii;
}

VOID ShellWrite(IN SHELL_FILE_HANDLE Stream, IN CONST CHAR16 *Text) {
  UINTN Size = StrLen(Text) * sizeof(CHAR16);
  FileOf(Stream)->Write(FileOf(Stream), &Size, (VOID *)Text);
}

VOID ShellPrint(IN SHELL_FILE_HANDLE Stream, IN CONST CHAR16 *Format, ...) {
  CHAR16 Text[SHELL_MAX_LINE];
  VA_LIST Marker;
  VA_START(Marker, Format);
  UnicodeVSPrint(Text, sizeof Text, Format, Marker);
  VA_END(Marker);
  ShellWrite(Stream, Text);
}

CONST CHAR16 *ShellGetVariable(IN CONST CHAR16 *Name, IN UINTN NameLength) {
  if (IsLastError(Name, NameLength)) {
    UnicodeSPrint(mLastErrorText, sizeof mLastErrorText, u"0x%lX", (UINT64)mLastError);
    return mLastErrorText;
  }
  SHELL_VARIABLE *Variable = *FindVariable(Name, NameLength);
  return Variable != NULL ? Variable->Value : NULL;
}

EFI_STATUS ShellSetVariable(IN CONST CHAR16 *Name, IN CONST CHAR16 *Value) {
  UINTN NameLength = StrLen(Name);
  if (NameLength == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // %lasterror% is the shell's to set.
  if (IsLastError(Name, NameLength)) {
    return EFI_ACCESS_DENIED;
  }
  SHELL_VARIABLE **Link = FindVariable(Name, NameLength);
  if (*Value == 0) {
    // An empty value deletes the variable.
    SHELL_VARIABLE *Old = *Link;
    if (Old == NULL) {
      return EFI_NOT_FOUND;
    }
    *Link = Old->Next;
    FreePool(Old->Name);
    FreePool(Old->Value);
    FreePool(Old);
    return EFI_SUCCESS;
  }
  CHAR16 *Copy = Duplicate(Value, StrLen(Value));
  if (Copy == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (*Link != NULL) {
    FreePool((*Link)->Value);
    (*Link)->Value = Copy;
    return EFI_SUCCESS;
  }
  auto *Variable = (SHELL_VARIABLE *)AllocatePool(sizeof(SHELL_VARIABLE));
  CHAR16 *NameCopy = Duplicate(Name, NameLength);
  if (Variable == NULL || NameCopy == NULL) {
    FreePool(Variable);
    FreePool(NameCopy);
    FreePool(Copy);
    return EFI_OUT_OF_RESOURCES;
  }
  *Variable = {NULL, NameCopy, Copy};
  *Link = Variable;
  return EFI_SUCCESS;
}

VOID ShellListVariables(IN SHELL_FILE_HANDLE Stream) {
  for (SHELL_VARIABLE *Variable = mVariables; Variable != NULL; Variable = Variable->Next) {
    ShellWrite(Stream, Variable->Name);
    ShellWrite(Stream, u" = ");
    ShellWrite(Stream, Variable->Value);
    ShellWrite(Stream, u"\r\n");
  }
}

VOID ShellFreeVariables() {
  while (mVariables != NULL) {
    SHELL_VARIABLE *Next = mVariables->Next;
    FreePool(mVariables->Name);
    FreePool(mVariables->Value);
    FreePool(mVariables);
    mVariables = Next;
  }
  FreePool(mNameList);
  mNameList = NULL;
}

VOID ShellSetLastError(IN UINTN Status) { mLastError = Status; }
UINTN ShellLastError() { return mLastError; }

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
  EFI_STATUS Status = OpenRootByHandle(gShellVolumes[Volume].Handle, (SHELL_FILE_HANDLE *)&Root);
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
