// Paths as the shell's user writes them: `fs1:\efi\x.efi`, `\x.efi`,
// `..\x.efi`, `sub/x.efi`, made into a file system's number and a path
// from its root. Free of any firmware call: the host tests compile this very
// file.
#pragma once

#include <Uefi.h>

// Character in lower case, for what the shell reads in either case:
// mappings, extensions, names of commands and variables.
inline CHAR16 ShellLowerCase(CHAR16 Character) {
  return Character >= u'A' && Character <= u'Z' ? (CHAR16)(Character - u'A' + u'a') : Character;
}

// The longest path, in characters, the shell makes.
constexpr UINTN SHELL_MAX_PATH = 260;

// No file system named: the current one.
constexpr UINTN SHELL_CURRENT_VOLUME = ~(UINTN)0;

// Splits a leading mapping off Text: `fs2:rest` gives *Volume 2 and *Rest
// "rest"; text with no ':' in its first element gives SHELL_CURRENT_VOLUME
// and all of it. EFI_NOT_FOUND for a mapping that is not `fs<number>:`
// (`blk0:`, `foo:`), in any case.
EFI_STATUS ShellSplitMapping(IN CONST CHAR16 *Text, OUT UINTN *Volume, OUT CONST CHAR16 **Rest);

// Path (no mapping) taken from Directory (a path from the root, "\" or
// "\a\b"), into Out as a path from the root: '/' read as '\', "." and
// empty elements dropped, ".." going up (never above the root), no '\' at
// the end but for the root itself. EFI_BUFFER_TOO_SMALL when it would not
// fit OutChars.
EFI_STATUS ShellJoinPath(IN CONST CHAR16 *Directory, IN CONST CHAR16 *Path, OUT CHAR16 *Out,
                         IN UINTN OutChars);

// Whether the last element of Path has a '.' in it (after its first
// character): `x.efi`, `a.b\c.nsh`, not `x` or `.hidden`.
BOOLEAN ShellHasExtension(IN CONST CHAR16 *Path);

// Whether Path ends with Extension (".nsh"), in any case.
BOOLEAN ShellEndsWith(IN CONST CHAR16 *Path, IN CONST CHAR16 *Extension);
