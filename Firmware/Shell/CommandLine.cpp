#include "CommandLine.h"

CONST CHAR16 *ShellArgumentEnd(IN CONST CHAR16 *Text) {
  BOOLEAN Quoted = FALSE;
  while (*Text != 0 && (Quoted || !ShellIsBlank(*Text))) {
    if (*Text == u'^' && Text[1] != 0) {
      Text++;
    } else if (*Text == u'"') {
      Quoted = !Quoted;
    }
    Text++;
  }
  return Text;
}

EFI_STATUS ShellSplitCommandLine(IN OUT CHAR16 *Line, OUT CHAR16 **Argv, IN UINTN MaxArguments,
                                 OUT UINTN *Argc) {
  // What an argument keeps is never longer than its raw text, so it is
  // written over that text from the front, behind the reading.
  CHAR16 *Read = Line;
  CHAR16 *Write = Line;
  UINTN Count = 0;
  Argv[0] = NULL;
  *Argc = 0;
  while (TRUE) {
    while (ShellIsBlank(*Read)) {
      Read++;
    }
    if (*Read == 0) {
      break;
    }
    if (Count == MaxArguments) {
      return EFI_BUFFER_TOO_SMALL;
    }
    Argv[Count++] = Write;
    BOOLEAN Quoted = FALSE;
    while (*Read != 0 && (Quoted || !ShellIsBlank(*Read))) {
      if (*Read == u'^' && Read[1] != 0) {
        *Write++ = Read[1];
        Read += 2;
      } else if (*Read == u'"') {
        Quoted = !Quoted;
        Read++;
      } else {
        *Write++ = *Read++;
      }
    }
    if (Quoted) {
      return EFI_INVALID_PARAMETER;
    }
    if (*Read != 0) {
      Read++;
    }
    *Write++ = 0;
  }
  Argv[Count] = NULL;
  *Argc = Count;
  return EFI_SUCCESS;
}
