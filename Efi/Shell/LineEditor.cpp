#include "LineEditor.h"

namespace {

VOID Show(SHELL_LINE_EDITOR *Editor, CONST CHAR16 *Text) {
  UINTN Length = 0;
  while (Text[Length] != 0 && Length < Editor->Limit && Length + 1 < SHELL_EDITOR_LINE) {
    Editor->Text[Length] = Text[Length];
    Length++;
  }
  Editor->Text[Length] = 0;
  Editor->Length = Length;
  Editor->Cursor = Length;
}

BOOLEAN SameText(CONST CHAR16 *A, CONST CHAR16 *B) {
  while (*A != 0 && *A == *B) {
    A++;
    B++;
  }
  return *A == *B;
}

// The line just entered goes to the history's end unless it is empty or
// the same as the last one; the oldest makes room.
VOID Remember(SHELL_LINE_EDITOR *Editor) {
  if (Editor->Length == 0 || (Editor->HistoryCount > 0 &&
                              SameText(Editor->History[Editor->HistoryCount - 1], Editor->Text))) {
    return;
  }
  if (Editor->HistoryCount == SHELL_EDITOR_HISTORY) {
    for (UINTN Index = 1; Index < SHELL_EDITOR_HISTORY; Index++) {
      for (UINTN Char = 0; Char < SHELL_EDITOR_LINE; Char++) {
        Editor->History[Index - 1][Char] = Editor->History[Index][Char];
      }
    }
    Editor->HistoryCount--;
  }
  for (UINTN Char = 0; Char <= Editor->Length; Char++) {
    Editor->History[Editor->HistoryCount][Char] = Editor->Text[Char];
  }
  Editor->HistoryCount++;
}

VOID RemoveAt(SHELL_LINE_EDITOR *Editor, UINTN Position) {
  for (UINTN Index = Position; Index < Editor->Length; Index++) {
    Editor->Text[Index] = Editor->Text[Index + 1];
  }
  Editor->Length--;
}

} // namespace

VOID ShellEditorInit(OUT SHELL_LINE_EDITOR *Editor) {
  Editor->HistoryCount = 0;
  ShellEditorNewLine(Editor);
}

VOID ShellEditorNewLine(IN OUT SHELL_LINE_EDITOR *Editor) {
  Editor->Text[0] = 0;
  Editor->Length = 0;
  Editor->Cursor = 0;
  Editor->Limit = SHELL_EDITOR_LINE - 1;
  Editor->Browsing = Editor->HistoryCount;
}

VOID ShellEditorLimit(IN OUT SHELL_LINE_EDITOR *Editor, IN UINTN Limit) {
  Editor->Limit = Limit < SHELL_EDITOR_LINE - 1 ? Limit : SHELL_EDITOR_LINE - 1;
}

UINTN ShellEditorReadLimit(IN UINTN BufferSize) {
  // Divided first: no size, however large, wraps.
  UINTN Characters = BufferSize / sizeof(CHAR16);
  if (Characters < SHELL_EDITOR_SMALLEST_READ / sizeof(CHAR16)) {
    return 0;
  }
  return Characters - 1 < SHELL_EDITOR_LINE - 1 ? Characters - 1 : SHELL_EDITOR_LINE - 1;
}

SHELL_EDIT_RESULT ShellEditorKey(IN OUT SHELL_LINE_EDITOR *Editor, IN EFI_INPUT_KEY Key) {
  CHAR16 Character = Key.UnicodeChar;
  if (Key.ScanCode == SCAN_NULL) {
    if (Character == CHAR_CARRIAGE_RETURN || Character == CHAR_LINEFEED) {
      Remember(Editor);
      Editor->Browsing = Editor->HistoryCount;
      return ShellEditEntered;
    }
    if (Character == CHAR_BACKSPACE) {
      if (Editor->Cursor == 0) {
        return ShellEditUnchanged;
      }
      Editor->Cursor--;
      RemoveAt(Editor, Editor->Cursor);
      return ShellEditChanged;
    }
    if (Character < u' ' || Character == 0x7F || Editor->Length >= Editor->Limit ||
        Editor->Length + 1 >= SHELL_EDITOR_LINE) {
      return ShellEditUnchanged;
    }
    for (UINTN Index = Editor->Length + 1; Index > Editor->Cursor; Index--) {
      Editor->Text[Index] = Editor->Text[Index - 1];
    }
    Editor->Text[Editor->Cursor++] = Character;
    Editor->Length++;
    return ShellEditChanged;
  }
  switch (Key.ScanCode) {
  case SCAN_LEFT:
    if (Editor->Cursor == 0) {
      return ShellEditUnchanged;
    }
    Editor->Cursor--;
    return ShellEditChanged;
  case SCAN_RIGHT:
    if (Editor->Cursor == Editor->Length) {
      return ShellEditUnchanged;
    }
    Editor->Cursor++;
    return ShellEditChanged;
  case SCAN_HOME:
    Editor->Cursor = 0;
    return ShellEditChanged;
  case SCAN_END:
    Editor->Cursor = Editor->Length;
    return ShellEditChanged;
  case SCAN_DELETE:
    // A serial terminal's Backspace sends DEL, which the firmware reads as
    // Delete: at the line's end, where Delete has nothing to take, it takes
    // the character before, as Backspace does.
    if (Editor->Cursor == Editor->Length) {
      if (Editor->Cursor == 0) {
        return ShellEditUnchanged;
      }
      Editor->Cursor--;
    }
    RemoveAt(Editor, Editor->Cursor);
    return ShellEditChanged;
  case SCAN_UP:
    if (Editor->Browsing == 0) {
      return ShellEditUnchanged;
    }
    Editor->Browsing--;
    Show(Editor, Editor->History[Editor->Browsing]);
    return ShellEditChanged;
  case SCAN_DOWN:
    if (Editor->Browsing >= Editor->HistoryCount) {
      return ShellEditUnchanged;
    }
    Editor->Browsing++;
    Show(Editor, Editor->Browsing < Editor->HistoryCount ? Editor->History[Editor->Browsing] : u"");
    return ShellEditChanged;
  case SCAN_ESC:
    Show(Editor, u"");
    Editor->Browsing = Editor->HistoryCount;
    return ShellEditChanged;
  default:
    return ShellEditUnchanged;
  }
}
