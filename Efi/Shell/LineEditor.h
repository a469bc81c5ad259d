// The prompt's line editing: the line typed so far, the cursor in it, and
// the lines entered before, as keys change them. What the screen shows is
// the caller's: after each key it draws Text from the line's start and puts
// the cursor at Cursor. Free of any firmware call: the host tests compile
// this very file.
#pragma once

#include <Protocol/SimpleTextIn.h>
#include <Uefi.h>

// The longest line the prompt takes, and how many lines it remembers.
constexpr UINTN SHELL_EDITOR_LINE = 256;
constexpr UINTN SHELL_EDITOR_HISTORY = 16;

struct SHELL_LINE_EDITOR {
  CHAR16 Text[SHELL_EDITOR_LINE];
  UINTN Length;
  UINTN Cursor;
  // The most characters the line takes: SHELL_EDITOR_LINE - 1, or fewer
  // for a program's smaller buffer (ShellEditorLimit).
  UINTN Limit;
  // The lines entered, oldest first; Browsing is the one shown by Up and
  // Down, HistoryCount when none is.
  CHAR16 History[SHELL_EDITOR_HISTORY][SHELL_EDITOR_LINE];
  UINTN HistoryCount;
  UINTN Browsing;
};

enum SHELL_EDIT_RESULT {
  ShellEditUnchanged, // a key the editor does not use
  ShellEditChanged,   // the line or the cursor moved: draw it again
  ShellEditEntered,   // Enter: Text is the line, and is in the history
};

// An empty line and no history.
VOID ShellEditorInit(OUT SHELL_LINE_EDITOR *Editor);
// An empty line for the next prompt; the history stays.
VOID ShellEditorNewLine(IN OUT SHELL_LINE_EDITOR *Editor);
// After ShellEditorNewLine: the line takes at most Limit characters (never
// more than SHELL_EDITOR_LINE - 1), a line from the history too.
VOID ShellEditorLimit(IN OUT SHELL_LINE_EDITOR *Editor, IN UINTN Limit);

// The characters a read of standard input into BufferSize bytes may
// return: one place of the buffer stays for the NUL after the line, so the
// caller can end it there; 0 when the buffer holds less than a character
// and that NUL (the read then answers EFI_BUFFER_TOO_SMALL and
// SHELL_EDITOR_SMALLEST_READ). Odd sizes count their whole characters only.
constexpr UINTN SHELL_EDITOR_SMALLEST_READ = 2 * sizeof(CHAR16);
UINTN ShellEditorReadLimit(IN UINTN BufferSize);

// Printable characters go in at the cursor; Backspace and Delete take out
// the character before and at it (Delete at the line's end the one before
// it, for serial terminals, whose Backspace arrives as Delete); Left, Right, Home and End move it;
// Up and Down show the lines entered before, newest first, and back; Esc empties the line; Enter
// ends it.
SHELL_EDIT_RESULT ShellEditorKey(IN OUT SHELL_LINE_EDITOR *Editor, IN EFI_INPUT_KEY Key);
