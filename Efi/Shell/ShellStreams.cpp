// The shell's standard streams as files, the same calls as a file of a
// file system: input reads a line from the console, output and error
// write to it, and a redirection's file writes to its file (or, for NUL,
// nowhere). And the shell's own writing to a stream.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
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

} // namespace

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
      NULL,
      NULL,
      NULL,
      NULL,
  };
  Redirect->File = File;
  Redirect->Ascii = Ascii;
}

VOID ShellWrite(IN SHELL_FILE_HANDLE Stream, IN CONST CHAR16 *Text) {
  UINTN Size = StrLen(Text) * sizeof(CHAR16);
  ShellFileOf(Stream)->Write(ShellFileOf(Stream), &Size, (VOID *)Text);
}

VOID ShellPrint(IN SHELL_FILE_HANDLE Stream, IN CONST CHAR16 *Format, ...) {
  CHAR16 Text[SHELL_MAX_LINE];
  VA_LIST Marker;
  VA_START(Marker, Format);
  UnicodeVSPrint(Text, sizeof Text, Format, Marker);
  VA_END(Marker);
  ShellWrite(Stream, Text);
}
