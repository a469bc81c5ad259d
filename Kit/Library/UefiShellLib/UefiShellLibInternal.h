// Shared between the parts of the shell library.
#pragma once

#include <Library/ShellLib.h>

// Writes Length characters of Text to the shell's standard output. Text
// must be writable for one character past Length.
EFI_STATUS ShellWriteStandardOutput(IN CHAR16 *Text, IN UINTN Length);
