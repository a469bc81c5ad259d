// The command-line splitter: a line's text into its arguments, by the
// shell's quoting rules. Blanks (space, tab) part arguments; a double quote
// starts or ends a quoted run, in which blanks are kept, and is itself
// dropped; '^' takes the character after it as it stands (a quote, a blank,
// '^', '%', '#', '>', '|'), inside quotes too, and at the line's end, with
// nothing to take, is dropped. Free of any firmware call:
// the host tests compile this very file.
#pragma once

#include <Uefi.h>

// The most arguments one line may carry, the program's name included.
constexpr UINTN SHELL_MAX_ARGUMENTS = 64;

// Whether Character parts arguments.
constexpr BOOLEAN ShellIsBlank(CHAR16 Character) { return Character == u' ' || Character == u'\t'; }

// Splits Line in place: each argument is unquoted and unescaped where it
// stands and ended with a NUL, and Argv[0..*Argc) point at them, with
// Argv[*Argc] NULL. EFI_INVALID_PARAMETER for a quote left open,
// EFI_BUFFER_TOO_SMALL for more than MaxArguments arguments (Argv holds
// MaxArguments + 1 pointers).
EFI_STATUS ShellSplitCommandLine(IN OUT CHAR16 *Line, OUT CHAR16 **Argv, IN UINTN MaxArguments,
                                 OUT UINTN *Argc);

// As ShellSplitCommandLine, but each argument keeps its double quotes, as a
// script's positional parameters do: `x.nsh "two words"` gives %1 as
// `"two words"`, which stays one argument wherever %1 is put. The '^'
// escapes are taken all the same (`a^ b` is %1 `a b`), as the firmware's
// shell takes them.
EFI_STATUS ShellSplitScriptArguments(IN OUT CHAR16 *Line, OUT CHAR16 **Argv, IN UINTN MaxArguments,
                                     OUT UINTN *Argc);

// Where the raw argument starting at Text (no blank there) ends: at the
// first blank outside quotes and not escaped, or the line's end. What it
// spans is what ShellSplitCommandLine makes one argument of.
CONST CHAR16 *ShellArgumentEnd(IN CONST CHAR16 *Text);

// Past the shell's own start options at the front of Line (`-nomap`,
// `-noversion`, `-nostartup`, `-startup`, `-noconsolein`, `-noconsoleout`,
// `-nointerrupt`, `-exit`, `-delay [n]`, in any case): what a program
// hands Execute may begin with them, as it would for a shell of its own.
// The rest of the line is the command.
CONST CHAR16 *ShellSkipStartOptions(IN CONST CHAR16 *Line);
