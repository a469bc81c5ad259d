// The shell's standard streams as files, the same calls as a file of a
// file system: input reads a line from the console, output and error
// write to it, and a redirection's file writes to its file (or, for NUL,
// nowhere). And the shell's own writing to a stream.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>

#include "ShellInternal.h"

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *gShellConsole;

namespace {

// What Text writes at a time to the console, which wants NUL-ended text.
constexpr UINTN CONSOLE_CHUNK = 128;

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
    // Revision 1: none of the asynchronous members.
    NULL,
    NULL,
    NULL,
    NULL,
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
    // Revision 1: none of the asynchronous members.
    NULL,
    NULL,
    NULL,
    NULL,
};

// ---------------------------------------------------------------------------
// A redirection's file.

constexpr UINT64 READ_WRITE = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;

// Whether Path names a file there (a directory too).
BOOLEAN Exists(UINTN Volume, CONST CHAR16 *Path) {
  EFI_FILE_PROTOCOL *File = NULL;
  if (EFI_ERROR(ShellOpenOn(Volume, Path, EFI_FILE_MODE_READ, 0, &File))) {
    return FALSE;
  }
  File->Close(File);
  return TRUE;
}

// Opens Path for writing, made if it is not there, refusing a directory;
// an empty UCS-2 file gets its byte-order mark, and `>>` writes at the end.
EFI_STATUS OpenForWriting(SHELL_REDIRECT_FILE *Redirect, CONST CHAR16 *Path,
                          EFI_FILE_PROTOCOL **Opened) {
  *Opened = NULL;
  EFI_FILE_PROTOCOL *File = NULL;
  EFI_STATUS Status =
      ShellOpenOn(Redirect->Volume, Path, READ_WRITE | EFI_FILE_MODE_CREATE, 0, &File);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_FILE_INFO *Info = ShellFileInfo(File);
  BOOLEAN Empty = Info != NULL && Info->FileSize == 0;
  BOOLEAN IsFile = Info != NULL && (Info->Attribute & EFI_FILE_DIRECTORY) == 0;
  FreePool(Info);
  // `>` writes only a file it made: never over another's text from its
  // start, should a file be there after all.
  Status = IsFile && (Redirect->Append || Empty) ? EFI_SUCCESS : EFI_ACCESS_DENIED;
  if (!EFI_ERROR(Status) && Redirect->Append) {
    Status = File->SetPosition(File, EFI_FILE_POSITION_END);
  }
  // A UCS-2 file starts with its byte-order mark.
  if (!EFI_ERROR(Status) && Empty && !Redirect->Ascii) {
    UINTN Size = sizeof UCS2_BYTE_ORDER_MARK;
    Status = File->Write(File, &Size, (VOID *)UCS2_BYTE_ORDER_MARK);
  }
  if (EFI_ERROR(Status)) {
    // A file `>` made and could not start (no room for the byte-order
    // mark) goes again; any other stays as it was.
    if (IsFile && Empty && !Redirect->Append) {
      File->Delete(File);
    } else {
      File->Close(File);
    }
    return Status;
  }
  *Opened = File;
  return EFI_SUCCESS;
}

// The command runs: `>>` writes to the target, `>` to a new file, beside
// the target when there is one, under a name no file has yet.
EFI_STATUS Begin(SHELL_REDIRECT_FILE *Redirect) {
  Redirect->Begun = TRUE;
  Redirect->Beside[0] = 0;
  CONST CHAR16 *Path = Redirect->Path;
  if (!Redirect->Append && Exists(Redirect->Volume, Redirect->Path)) {
    UINTN Length = StrLen(Redirect->Path);
    for (CHAR16 Digit = u'0'; Digit <= u'9' && Redirect->Beside[0] == 0; Digit++) {
      CopyMem(Redirect->Beside, Redirect->Path, Length * sizeof(CHAR16));
      CopyMem(Redirect->Beside + Length, u"~new", 4 * sizeof(CHAR16));
      Redirect->Beside[Length + 4] = Digit;
      Redirect->Beside[Length + 5] = 0;
      if (Exists(Redirect->Volume, Redirect->Beside)) {
        Redirect->Beside[0] = 0;
      }
    }
    if (Redirect->Beside[0] == 0) {
      Redirect->Failed = EFI_ACCESS_DENIED;
      return Redirect->Failed;
    }
    Path = Redirect->Beside;
  }
  EFI_STATUS Status = OpenForWriting(Redirect, Path, &Redirect->File);
  if (EFI_ERROR(Status)) {
    Redirect->Beside[0] = 0;
    Redirect->Failed = Status;
  }
  return Status;
}

// What is written goes to the file, narrowed to one byte a character for
// `>a`; for NUL nowhere. The first failure holds for every write after it.
EFI_STATUS WriteOn(SHELL_REDIRECT_FILE *Redirect, UINTN *BufferSize, VOID *Buffer) {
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
      *BufferSize = (Done + Size) * sizeof(CHAR16);
      return Status;
    }
    Done += Count;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RedirectWrite(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  auto *Redirect = (SHELL_REDIRECT_FILE *)This;
  if (BufferSize == NULL || (Buffer == NULL && *BufferSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Redirect->Nul) {
    return EFI_SUCCESS;
  }
  if (!Redirect->Begun) {
    Begin(Redirect);
  }
  if (EFI_ERROR(Redirect->Failed)) {
    *BufferSize = 0;
    return Redirect->Failed;
  }
  EFI_STATUS Status = WriteOn(Redirect, BufferSize, Buffer);
  if (EFI_ERROR(Status)) {
    Redirect->Failed = Status;
  }
  return Status;
}

EFI_STATUS EFIAPI RedirectFlush(EFI_FILE_PROTOCOL *This) {
  auto *Redirect = (SHELL_REDIRECT_FILE *)This;
  return Redirect->File != NULL ? Redirect->File->Flush(Redirect->File) : EFI_SUCCESS;
}

// Whether File, which it closes, is a directory (or has no information).
BOOLEAN IsDirectory(EFI_FILE_PROTOCOL *File) {
  EFI_FILE_INFO *Info = ShellFileInfo(File);
  BOOLEAN Directory = Info == NULL || (Info->Attribute & EFI_FILE_DIRECTORY) != 0;
  FreePool(Info);
  File->Close(File);
  return Directory;
}

// The part of Path after its last '\'.
CONST CHAR16 *LastName(CONST CHAR16 *Path) {
  CONST CHAR16 *Name = Path;
  for (; *Path != 0; Path++) {
    if (*Path == u'\\') {
      Name = Path + 1;
    }
  }
  return Name;
}

// File, the new text beside the target, named as the target (whose old
// file is gone already): EFI_FILE_INFO's name changed through SetInfo.
EFI_STATUS Rename(EFI_FILE_PROTOCOL *File, CONST CHAR16 *Name) {
  EFI_FILE_INFO *Info = ShellFileInfo(File);
  if (Info == NULL) {
    return EFI_DEVICE_ERROR;
  }
  UINTN NameSize = (StrLen(Name) + 1) * sizeof(CHAR16);
  UINTN Size = SIZE_OF_EFI_FILE_INFO + NameSize;
  auto *Renamed = (EFI_FILE_INFO *)AllocatePool(Size);
  EFI_STATUS Status = EFI_OUT_OF_RESOURCES;
  if (Renamed != NULL) {
    CopyMem(Renamed, Info, SIZE_OF_EFI_FILE_INFO);
    Renamed->Size = Size;
    CopyMem(Renamed->FileName, Name, NameSize);
    Status = File->SetInfo(File, &gEfiFileInfoGuid, Size, Renamed);
    FreePool(Renamed);
  }
  FreePool(Info);
  return Status;
}

// Where a file system renames no file: the new text copied into a new file
// of the target's name, then the one beside it deleted.
EFI_STATUS CopyInto(SHELL_REDIRECT_FILE *Redirect) {
  EFI_FILE_PROTOCOL *Target = NULL;
  EFI_STATUS Status =
      ShellOpenOn(Redirect->Volume, Redirect->Path, READ_WRITE | EFI_FILE_MODE_CREATE, 0, &Target);
  if (!EFI_ERROR(Status)) {
    Status = Redirect->File->SetPosition(Redirect->File, 0);
  }
  UINT8 Bytes[512];
  while (!EFI_ERROR(Status)) {
    UINTN Size = sizeof Bytes;
    Status = Redirect->File->Read(Redirect->File, &Size, Bytes);
    if (!EFI_ERROR(Status) && Size > sizeof Bytes) {
      Status = EFI_DEVICE_ERROR;
    }
    if (EFI_ERROR(Status) || Size == 0) {
      break;
    }
    Status = Target->Write(Target, &Size, Bytes);
  }
  if (Target != NULL) {
    Target->Close(Target);
  }
  if (!EFI_ERROR(Status)) {
    Redirect->File->Delete(Redirect->File);
    Redirect->File = NULL;
  }
  return Status;
}

// The new text takes the old file's place: the old one deleted, the new
// one renamed (or copied) to its name. Until the delete the old file is
// whole; after it the new text is whole, beside it if not yet in its place
// (*OldGone says so).
EFI_STATUS Replace(SHELL_REDIRECT_FILE *Redirect, BOOLEAN *OldGone) {
  *OldGone = FALSE;
  EFI_FILE_PROTOCOL *Old = NULL;
  EFI_STATUS Status = ShellOpenOn(Redirect->Volume, Redirect->Path, READ_WRITE, 0, &Old);
  if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) {
    return Status;
  }
  // Only a file: a directory made there meanwhile stays. Delete answers a
  // warning when it could not.
  if (Old != NULL) {
    EFI_FILE_INFO *Info = ShellFileInfo(Old);
    BOOLEAN IsFile = Info != NULL && (Info->Attribute & EFI_FILE_DIRECTORY) == 0;
    FreePool(Info);
    if (!IsFile) {
      Old->Close(Old);
      return EFI_ACCESS_DENIED;
    }
    if (Old->Delete(Old) != EFI_SUCCESS) {
      return EFI_ACCESS_DENIED;
    }
  }
  *OldGone = TRUE;
  if (!EFI_ERROR(Rename(Redirect->File, LastName(Redirect->Path)))) {
    return EFI_SUCCESS;
  }
  return CopyInto(Redirect);
}

} // namespace

EFI_STATUS ShellPrepareRedirect(OUT SHELL_REDIRECT_FILE *Redirect,
                                IN CONST SHELL_REDIRECTION *Redirection) {
  SetMem(Redirect, sizeof *Redirect, 0);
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
      NULL,
      NULL,
      NULL,
      NULL,
  };
  Redirect->Ascii = Redirection->Ascii;
  Redirect->Append = Redirection->Append;
  Redirect->Failed = EFI_SUCCESS;
  // NUL takes the output and keeps none of it: no file of that name.
  if (ShellIsNulTarget(Redirection->Target)) {
    Redirect->Nul = TRUE;
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = ShellResolve(Redirection->Target, &Redirect->Volume, Redirect->Path);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Never a directory of that name; a new file only in a directory that
  // is there, so that a line whose file can't be made does not run.
  EFI_FILE_PROTOCOL *File = NULL;
  if (!EFI_ERROR(ShellOpenOn(Redirect->Volume, Redirect->Path, EFI_FILE_MODE_READ, 0, &File))) {
    return IsDirectory(File) ? EFI_ACCESS_DENIED : EFI_SUCCESS;
  }
  CHAR16 Folder[SHELL_MAX_PATH];
  CopyMem(Folder, Redirect->Path, sizeof Folder);
  CHAR16 *Name = (CHAR16 *)LastName(Folder);
  Name[Name - Folder > 1 ? -1 : 0] = 0;
  if (EFI_ERROR(ShellOpenOn(Redirect->Volume, Folder, EFI_FILE_MODE_READ, 0, &File)) ||
      !IsDirectory(File)) {
    return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

namespace {

// A character as FAT's collation compares it: Latin letters in any case.
CHAR16 Folded(CHAR16 Character) {
  if (Character >= 0xC0 && Character <= 0xDE && Character != 0xD7) {
    return (CHAR16)(Character + 0x20);
  }
  return ShellLowerCase(Character);
}

} // namespace

BOOLEAN ShellSameRedirectFile(IN CONST SHELL_REDIRECT_FILE *A, IN CONST SHELL_REDIRECT_FILE *B) {
  if (A->Nul || B->Nul || A->Volume != B->Volume) {
    return FALSE;
  }
  UINTN Index = 0;
  while (A->Path[Index] != 0 && Folded(A->Path[Index]) == Folded(B->Path[Index])) {
    Index++;
  }
  return A->Path[Index] == 0 && B->Path[Index] == 0;
}

EFI_STATUS ShellEndRedirect(IN OUT SHELL_REDIRECT_FILE *Redirect, IN BOOLEAN Ran) {
  if (Redirect->Nul) {
    return EFI_SUCCESS;
  }
  if (!Redirect->Begun) {
    if (!Ran) {
      return EFI_SUCCESS;
    }
    Begin(Redirect);
  }
  if (Redirect->File == NULL) {
    return Redirect->Failed;
  }
  EFI_STATUS Status = Redirect->Failed;
  if (!EFI_ERROR(Status)) {
    Status = Redirect->File->Flush(Redirect->File);
  }
  if (Redirect->Beside[0] != 0) {
    // A failed write leaves the old file as it was, and the new text goes;
    // once the old file is gone, the new text stays where it is whole.
    BOOLEAN OldGone = FALSE;
    Status = EFI_ERROR(Status) ? Status : Replace(Redirect, &OldGone);
    if (EFI_ERROR(Status) && !OldGone) {
      Redirect->File->Delete(Redirect->File);
      Redirect->File = NULL;
    }
    if (!EFI_ERROR(Status) || !OldGone) {
      Redirect->Beside[0] = 0;
    }
  }
  if (Redirect->File != NULL) {
    Redirect->File->Close(Redirect->File);
    Redirect->File = NULL;
  }
  return Status;
}

SHELL_FILE_HANDLE ShellConsoleIn() { return &mConsoleIn; }
SHELL_FILE_HANDLE ShellConsoleOut() { return &mConsoleOut; }

EFI_STATUS ShellWrite(IN SHELL_FILE_HANDLE Stream, IN CONST CHAR16 *Text) {
  UINTN Size = StrLen(Text) * sizeof(CHAR16);
  return ShellFileOf(Stream)->Write(ShellFileOf(Stream), &Size, (VOID *)Text);
}

EFI_STATUS ShellPrint(IN SHELL_FILE_HANDLE Stream, IN CONST CHAR16 *Format, ...) {
  CHAR16 Text[SHELL_MAX_LINE];
  VA_LIST Marker;
  VA_START(Marker, Format);
  UnicodeVSPrint(Text, sizeof Text, Format, Marker);
  VA_END(Marker);
  return ShellWrite(Stream, Text);
}
