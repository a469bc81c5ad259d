// The script reader: a script's bytes into lines, and a line made ready for
// the splitter: its comment cut off, its %variables% put in, and its
// redirections (`>`, `>>`, `2>`, ...) taken out with their targets. Free of
// any firmware call: the host tests compile this very file.
#pragma once

#include <Uefi.h>

#include "CommandLine.h"

// The longest line, in characters, the shell reads or expands.
constexpr UINTN SHELL_MAX_LINE = 1024;

// What a UCS-2 (little-endian) file starts with: a script, `type`'s text,
// a file a redirection writes.
constexpr UINT8 UCS2_BYTE_ORDER_MARK[] = {0xFF, 0xFE};

// The largest script, in bytes, the shell reads: far above any script a
// person writes, and a block every firmware's pool gives, on every
// architecture. A file that claims more is refused before it is read.
constexpr UINTN SHELL_MAX_SCRIPT_SIZE = 1024 * 1024;

// The next line of a script from *Offset on, without its CR LF (or LF),
// into Line; *Offset moves past it. A script that starts with the UCS-2
// little-endian byte-order mark is read as UCS-2, any other as ASCII.
// EFI_END_OF_FILE when nothing is left; EFI_BUFFER_TOO_SMALL for a line
// longer than LineChars - 1, which is skipped whole.
EFI_STATUS ShellReadScriptLine(IN CONST UINT8 *Script, IN UINTN Size, IN OUT UINTN *Offset,
                               OUT CHAR16 *Line, IN UINTN LineChars);

// A variable's value by name (Length characters at Name, not NUL-ended):
// "lasterror", "cwd", a name `set` gave, or a script's argument "0".."9".
// NULL for none: a %name% then expands to nothing, and a %n stays as it is
// written (outside a script there are no positional parameters).
typedef CONST CHAR16 *(*SHELL_VARIABLE_LOOKUP)(IN CONST CHAR16 *Name, IN UINTN Length,
                                               IN VOID *Context);

// What %<Index> of a script run with Argc arguments Argv (Argv[0] its
// path) stands for: the argument as it was given, quotes and all; "\"\"",
// an empty argument, for one the script was not given; NULL where no
// script runs (Argv NULL).
CONST CHAR16 *ShellPositionalParameter(IN UINTN Index, IN UINTN Argc, IN CHAR16 *CONST *Argv);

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

// Whether a redirection's Target is NUL (in any case), whose output is
// thrown away rather than written to a file of that name.
BOOLEAN ShellIsNulTarget(IN CONST CHAR16 *Target);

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

// The commands of the firmware's shell's scripts that choose which line
// runs next (`if`, `else`, `endif`, `for`, `endfor`, `goto`, `shift`), in
// any case. This shell runs none of them: a script that has one is not run
// at all, as every line between them would run.
BOOLEAN ShellIsFlowCommand(IN CONST CHAR16 *Name);

// Room to read a script's lines in, to see which command each names.
struct SHELL_FLOW_SCAN {
  CHAR16 Line[SHELL_MAX_LINE];
  CHAR16 Text[SHELL_MAX_LINE];
  SHELL_REDIRECTION Redirections[SHELL_MAX_REDIRECTIONS];
  CHAR16 *Argv[SHELL_MAX_ARGUMENTS + 1];
};

// The number (from 1) of the first line of Script whose command is a flow
// command, with Scan->Argv[0] that command as written; 0 for none. Each
// line is read as a line is run: blanks and an '@' before it, its comment,
// its redirections, its quotes and escapes taken away, with every
// %variable% as nothing and %0..%9 as they are written, since none has its
// value before the script runs. A line too long to run, or one that does
// not read, is passed over as the shell would never run its command.
UINTN ShellFindFlowLine(IN CONST UINT8 *Script, IN UINTN Size, OUT SHELL_FLOW_SCAN *Scan);
