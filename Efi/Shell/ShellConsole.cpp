// The console a program sees while its standard output goes to a file: the
// system table's ConOut becomes one that writes the program's text to that
// file and keeps its cursor moves and colours to itself, so that nothing of
// the program reaches the screen. The screen's own console comes back
// once the program returns.
#include <Library/UefiBootServicesTableLib.h>

#include "ShellInternal.h"

namespace {

SHELL_FILE_CONSOLE *Of(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) { return (SHELL_FILE_CONSOLE *)This; }

EFI_STATUS EFIAPI FileReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, BOOLEAN) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI FileOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CONST CHAR16 *String) {
  if (This == NULL || String == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Length = 0;
  while (String[Length] != 0) {
    Length++;
  }
  UINTN Size = Length * sizeof(CHAR16);
  auto *Out = (EFI_FILE_PROTOCOL *)Of(This)->Out;
  return Out->Write(Out, &Size, (VOID *)String);
}

EFI_STATUS EFIAPI FileTestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, CONST CHAR16 *String) {
  return String == NULL ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

// The modes are the screen's: a program sizes its output by them.
EFI_STATUS EFIAPI FileQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN ModeNumber, UINTN *Columns,
                                UINTN *Rows) {
  return gShellConsole->QueryMode(gShellConsole, ModeNumber, Columns, Rows);
}

EFI_STATUS EFIAPI FileSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber) {
  return ModeNumber == (UINTN)Of(This)->Mode.Mode ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI FileSetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute) {
  if (Attribute > 0x7F) {
    return EFI_UNSUPPORTED;
  }
  Of(This)->Mode.Attribute = (INT32)Attribute;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  Of(This)->Mode.CursorColumn = 0;
  Of(This)->Mode.CursorRow = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileSetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Column,
                                        UINTN Row) {
  UINTN Columns = 0;
  UINTN Rows = 0;
  EFI_STATUS Status =
      gShellConsole->QueryMode(gShellConsole, (UINTN)Of(This)->Mode.Mode, &Columns, &Rows);
  if (EFI_ERROR(Status) || Column >= Columns || Row >= Rows) {
    return EFI_UNSUPPORTED;
  }
  Of(This)->Mode.CursorColumn = (INT32)Column;
  Of(This)->Mode.CursorRow = (INT32)Row;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileEnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Visible) {
  Of(This)->Mode.CursorVisible = Visible;
  return EFI_SUCCESS;
}

// The system table's CRC-32 (IEEE 802.3) over its header's size, with the
// CRC field itself 0, as after any change to the table.
VOID Reseal() {
  gST->Hdr.CRC32 = 0;
  CONST UINT8 *Bytes = (CONST UINT8 *)gST;
  UINT32 Crc = 0xFFFFFFFF;
  for (UINT32 Index = 0; Index < gST->Hdr.HeaderSize; Index++) {
    Crc ^= Bytes[Index];
    for (UINTN Bit = 0; Bit < 8; Bit++) {
      Crc = (Crc >> 1) ^ (0xEDB88320 & (0u - (Crc & 1)));
    }
  }
  gST->Hdr.CRC32 = ~Crc;
}

} // namespace

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ShellConsoleToFile(OUT SHELL_FILE_CONSOLE *Console,
                                                    IN SHELL_FILE_HANDLE Out) {
  Console->Protocol = {FileReset,        FileOutputString, FileTestString,  FileQueryMode,
                       FileSetMode,      FileSetAttribute, FileClearScreen, FileSetCursorPosition,
                       FileEnableCursor, &Console->Mode};
  Console->Mode = *gST->ConOut->Mode;
  Console->Out = Out;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Previous = gST->ConOut;
  gST->ConOut = &Console->Protocol;
  Reseal();
  return Previous;
}

VOID ShellConsoleBack(IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Previous) {
  gST->ConOut = Previous;
  Reseal();
}
