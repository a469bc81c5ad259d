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

namespace {

// The split of both kinds: KeepQuotes leaves the double quotes in each
// argument, where a script's positional parameters want them.
EFI_STATUS Split(CHAR16 *Line, CHAR16 **Argv, UINTN MaxArguments, UINTN *Argc, BOOLEAN KeepQuotes) {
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
      if (*Read == u'^') {
        // A '^' with nothing after it escapes nothing and is dropped.
        if (Read[1] != 0) {
          *Write++ = Read[1];
          Read++;
        }
        Read++;
      } else if (*Read == u'"') {
        Quoted = !Quoted;
        if (KeepQuotes) {
          *Write++ = *Read;
        }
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

} // namespace

EFI_STATUS ShellSplitCommandLine(IN OUT CHAR16 *Line, OUT CHAR16 **Argv, IN UINTN MaxArguments,
                                 OUT UINTN *Argc) {
  return Split(Line, Argv, MaxArguments, Argc, FALSE);
}

EFI_STATUS ShellSplitScriptArguments(IN OUT CHAR16 *Line, OUT CHAR16 **Argv, IN UINTN MaxArguments,
                                     OUT UINTN *Argc) {
  return Split(Line, Argv, MaxArguments, Argc, TRUE);
}

namespace {

constexpr CONST CHAR16 *START_OPTIONS[] = {
    u"-nomap",        u"-noversion",   u"-nostartup", u"-startup", u"-noconsolein",
    u"-noconsoleout", u"-nointerrupt", u"-exit",      u"-delay",
};

// Whether the Length characters at Text are Option, in any case.
BOOLEAN IsOption(CONST CHAR16 *Text, UINTN Length, CONST CHAR16 *Option) {
  UINTN Index = 0;
  for (; Index < Length && Option[Index] != 0; Index++) {
    CHAR16 Character = Text[Index];
    if (Character >= u'A' && Character <= u'Z') {
      Character = (CHAR16)(Character - u'A' + u'a');
    }
    if (Character != Option[Index]) {
      return FALSE;
    }
  }
  return Index == Length && Option[Index] == 0;
}

} // namespace

CONST CHAR16 *ShellSkipStartOptions(IN CONST CHAR16 *Line) {
  while (TRUE) {
    CONST CHAR16 *Start = Line;
    while (ShellIsBlank(*Start)) {
      Start++;
    }
    CONST CHAR16 *End = ShellArgumentEnd(Start);
    BOOLEAN Known = FALSE;
    for (CONST CHAR16 *Option : START_OPTIONS) {
      Known = Known || IsOption(Start, (UINTN)(End - Start), Option);
    }
    if (!Known) {
      return Start;
    }
    Line = End;
    // -delay takes a number of seconds after it, which is not waited here.
    if (IsOption(Start, (UINTN)(End - Start), u"-delay")) {
      CONST CHAR16 *Number = End;
      while (ShellIsBlank(*Number)) {
        Number++;
      }
      CONST CHAR16 *NumberEnd = Number;
      while (*NumberEnd >= u'0' && *NumberEnd <= u'9') {
        NumberEnd++;
      }
      if (NumberEnd != Number && (*NumberEnd == 0 || ShellIsBlank(*NumberEnd))) {
        Line = NumberEnd;
      }
    }
  }
}
