// The console's input: keys from the firmware's ConIn, and lines edited
// with echo, for the prompt and for the programs that read standard input.
// A program that reads keys calls ConIn itself; nothing here changes it.
#include <Library/BaseMemoryLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/SimpleTextIn.h>

#include "ShellInternal.h"

namespace {

// The lines programs read, with a history of their own: the prompt's
// line may be the very command that is running while a program reads.
SHELL_LINE_EDITOR mInputEditor;

VOID ScreenSize(OUT UINTN *Columns, OUT UINTN *Rows) {
  *Columns = 80;
  *Rows = 25;
  if (EFI_ERROR(gShellConsole->QueryMode(gShellConsole, (UINTN)gShellConsole->Mode->Mode, Columns,
                                         Rows)) ||
      *Columns == 0 || *Rows == 0) {
    *Columns = 80;
    *Rows = 25;
  }
}

// Where the line's character Offset stands, from the line's start.
VOID MoveTo(UINTN StartColumn, UINTN StartRow, UINTN Offset) {
  UINTN Columns = 0;
  UINTN Rows = 0;
  ScreenSize(&Columns, &Rows);
  UINTN Cell = StartColumn + Offset;
  gShellConsole->SetCursorPosition(gShellConsole, Cell % Columns, StartRow + Cell / Columns);
}

} // namespace

EFI_STATUS ShellReadKey(OUT EFI_INPUT_KEY *Key) {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn = gST->ConIn;
  while (TRUE) {
    EFI_STATUS Status = ConIn->ReadKeyStroke(ConIn, Key);
    if (Status != EFI_NOT_READY) {
      return Status;
    }
    UINTN Index = 0;
    Status = gBS->WaitForEvent(1, &ConIn->WaitForKey, &Index);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
}

// The console shows the line as it changes. A key typed at the line's end
// is only printed; anything else draws the line again from its start,
// blanking what it no longer holds. Enter ends the line on the screen.
EFI_STATUS ShellReadLine(IN OUT SHELL_LINE_EDITOR *Editor) {
  // A console that says its cursor is nowhere (-1) has it at its start.
  INT32 CursorColumn = gShellConsole->Mode->CursorColumn;
  INT32 CursorRow = gShellConsole->Mode->CursorRow;
  UINTN StartColumn = CursorColumn > 0 ? (UINTN)CursorColumn : 0;
  UINTN StartRow = CursorRow > 0 ? (UINTN)CursorRow : 0;
  while (TRUE) {
    EFI_INPUT_KEY Key;
    EFI_STATUS Status = ShellReadKey(&Key);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    UINTN OldLength = Editor->Length;
    UINTN OldCursor = Editor->Cursor;
    SHELL_EDIT_RESULT Result = ShellEditorKey(Editor, Key);
    if (Result == ShellEditEntered) {
      ShellWrite(ShellConsoleOut(), u"\r\n");
      return EFI_SUCCESS;
    }
    if (Result == ShellEditUnchanged) {
      continue;
    }
    if (OldCursor == OldLength && Editor->Length == OldLength + 1 &&
        Editor->Cursor == Editor->Length) {
      CHAR16 Typed[2] = {Editor->Text[OldLength], 0};
      ShellWrite(ShellConsoleOut(), Typed);
      continue;
    }
    MoveTo(StartColumn, StartRow, 0);
    ShellWrite(ShellConsoleOut(), Editor->Text);
    for (UINTN Index = Editor->Length; Index < OldLength; Index++) {
      ShellWrite(ShellConsoleOut(), u" ");
    }
    // Output that reached the screen's last row scrolled it: the line's
    // start moved up with it.
    UINTN Drawn = Editor->Length > OldLength ? Editor->Length : OldLength;
    UINTN Columns = 0;
    UINTN Rows = 0;
    ScreenSize(&Columns, &Rows);
    UINTN EndRow = StartRow + (StartColumn + Drawn) / Columns;
    if (EndRow >= Rows) {
      StartRow -= EndRow - (Rows - 1) <= StartRow ? EndRow - (Rows - 1) : StartRow;
    }
    MoveTo(StartColumn, StartRow, Editor->Cursor);
  }
}

EFI_STATUS ShellReadInput(IN OUT UINTN *BufferSize, OUT VOID *Buffer) {
  if (BufferSize == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Limit = ShellEditorReadLimit(*BufferSize);
  if (Limit == 0) {
    *BufferSize = SHELL_EDITOR_SMALLEST_READ;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  ShellEditorNewLine(&mInputEditor);
  ShellEditorLimit(&mInputEditor, Limit);
  EFI_STATUS Status = ShellReadLine(&mInputEditor);
  if (EFI_ERROR(Status)) {
    *BufferSize = 0;
    return Status;
  }
  // The line and a NUL after it, which Limit left room for; no line end.
  UINTN Size = mInputEditor.Length * sizeof(CHAR16);
  CopyMem(Buffer, mInputEditor.Text, Size + sizeof(CHAR16));
  *BufferSize = Size;
  return EFI_SUCCESS;
}

VOID ShellInitInput() { ShellEditorInit(&mInputEditor); }
