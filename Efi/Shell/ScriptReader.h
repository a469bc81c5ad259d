// The script reader: a script's bytes into lines, and a line made ready for
// the splitter: its comment cut off, its %variables% put in, and its
// redirections (`>`, `>>`, `2>`, ...) taken out with their targets. Free of
// any firmware call: the host tests compile this very file.
#pragma once

#include <Uefi.h>

// The longest line, in characters, the shell reads or expands.
constexpr UINTN SHELL_MAX_LINE = 1024;

// The next line of a script from *Offset on, without its CR LF (or LF),
// into Line; *Offset moves past it. A script that starts with the UCS-2
// little-endian byte-order mark is read as UCS-2, any other as ASCII.
// EFI_END_OF_FILE when nothing is left; EFI_BUFFER_TOO_SMALL for a line
// longer than LineChars - 1, which is skipped whole.
EFI_STATUS ShellReadScriptLine(IN CONST UINT8 *Script, IN UINTN Size, IN OUT UINTN *Offset,
                               OUT CHAR16 *Line, IN UINTN LineChars);

// A variable's value by name (Length characters at Name, not NUL-ended):
// "lasterror", "cwd", a name `set` gave, or a script's argument "0".."9".
// NULL for none, which expands to nothing.
typedef CONST CHAR16 *(*SHELL_VARIABLE_LOOKUP)(IN CONST CHAR16 *Name, IN UINTN Length,
                                               IN VOID *Context);

// Copies Line to Out with each %name% and %0..%9 replaced by its value,
// up to an unescaped '#', where the comment starts. Escapes stay for the
// splitter ("^%" is a percent sign, not a variable); a '%' with no name
// after it stays as it is. EFI_BUFFER_TOO_SMALL when the result would not
// fit OutChars (with its NUL).
EFI_STATUS ShellExpandLine(IN CONST CHAR16 *Line, OUT CHAR16 *Out, IN UINTN OutChars,
                           IN SHELL_VARIABLE_LOOKUP Lookup, IN VOID *Context);

// The longest redirection target, in characters.
constexpr UINTN SHELL_MAX_TARGET = 260;

enum SHELL_STREAM : UINT8 {
  ShellStreamOutput = 1,
  ShellStreamError = 2,
};

struct SHELL_REDIRECTION {
  SHELL_STREAM Stream;
  BOOLEAN Append; // `>>`: added to the file's end, not in its place
  BOOLEAN Ascii;  // `>a`: one byte a character, not UCS-2
  CHAR16 Target[SHELL_MAX_TARGET];
};

// One redirection of each stream at most.
constexpr UINTN SHELL_MAX_REDIRECTIONS = 2;

// Takes the redirections out of Line, in place: each operator argument
// (`>`, `>>`, `1>`, `1>>`, `2>`, `2>>`, each also with `a` after it)
// and the argument after it, the target, unquoted and unescaped, become
// blanks. EFI_INVALID_PARAMETER for an operator without a target, a second
// redirection of one stream, or a bare '>' inside another argument;
// EFI_UNSUPPORTED for a pipe ('|') or an input redirection ('<');
// EFI_BUFFER_TOO_SMALL for a target longer than SHELL_MAX_TARGET - 1.
EFI_STATUS ShellTakeRedirections(IN OUT CHAR16 *Line, OUT SHELL_REDIRECTION *Redirections,
                                 OUT UINTN *Count);
