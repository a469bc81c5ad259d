#include "ScriptReader.h"

#include <Library/BaseLib.h>

#include "CommandLine.h"

namespace {

BOOLEAN IsVariableNameCharacter(CHAR16 Character) {
  return (Character >= u'a' && Character <= u'z') || (Character >= u'A' && Character <= u'Z') ||
         (Character >= u'0' && Character <= u'9') || Character == u'_';
}

BOOLEAN IsDigit(CHAR16 Character) { return Character >= u'0' && Character <= u'9'; }

// Appends Length characters of Text to Out at *Used, keeping room for the NUL.
BOOLEAN Append(CHAR16 *Out, UINTN OutChars, UINTN *Used, CONST CHAR16 *Text, UINTN Length) {
  if (*Used >= OutChars || Length >= OutChars - *Used) {
    return FALSE;
  }
  for (UINTN Index = 0; Index < Length; Index++) {
    Out[(*Used)++] = Text[Index];
  }
  return TRUE;
}

// The operator at Start (Length characters, one whole argument), or FALSE.
BOOLEAN ReadOperator(CONST CHAR16 *Start, UINTN Length, SHELL_REDIRECTION *Redirection) {
  UINTN At = 0;
  Redirection->Stream = ShellStreamOutput;
  if (At < Length && (Start[At] == u'1' || Start[At] == u'2')) {
    Redirection->Stream = Start[At] == u'2' ? ShellStreamError : ShellStreamOutput;
    At++;
  }
  if (At == Length || Start[At] != u'>') {
    return FALSE;
  }
  At++;
  Redirection->Append = At < Length && Start[At] == u'>';
  if (Redirection->Append) {
    At++;
  }
  Redirection->Ascii = At < Length && (Start[At] == u'a' || Start[At] == u'A');
  if (Redirection->Ascii) {
    At++;
  }
  return At == Length;
}

// Whether the raw argument has an unquoted, unescaped Character.
BOOLEAN HasBare(CONST CHAR16 *Start, CONST CHAR16 *End, CHAR16 Character) {
  BOOLEAN Quoted = FALSE;
  for (CONST CHAR16 *At = Start; At < End; At++) {
    if (*At == u'^' && At + 1 < End) {
      At++;
    } else if (*At == u'"') {
      Quoted = !Quoted;
    } else if (!Quoted && *At == Character) {
      return TRUE;
    }
  }
  return FALSE;
}

VOID Blank(CHAR16 *Start, CONST CHAR16 *End) {
  while (Start < End) {
    *Start++ = u' ';
  }
}

} // namespace

EFI_STATUS ShellReadScriptLine(IN CONST UINT8 *Script, IN UINTN Size, IN OUT UINTN *Offset,
                               OUT CHAR16 *Line, IN UINTN LineChars) {
  BOOLEAN Wide =
      Size >= 2 && Script[0] == UCS2_BYTE_ORDER_MARK[0] && Script[1] == UCS2_BYTE_ORDER_MARK[1];
  UINTN Step = Wide ? 2 : 1;
  if (Wide && *Offset == 0) {
    *Offset = 2;
  }
  if (*Offset + Step > Size) {
    return EFI_END_OF_FILE;
  }
  UINTN Used = 0;
  BOOLEAN Fits = TRUE;
  while (*Offset + Step <= Size) {
    CHAR16 Character =
        Wide ? (CHAR16)(Script[*Offset] | (Script[*Offset + 1] << 8)) : (CHAR16)Script[*Offset];
    *Offset += Step;
    if (Character == u'\n') {
      break;
    }
    if (Used + 1 < LineChars) {
      Line[Used++] = Character;
    } else {
      Fits = FALSE;
    }
  }
  if (Used > 0 && Line[Used - 1] == u'\r') {
    Used--;
  }
  if (LineChars > 0) {
    Line[Used] = 0;
  }
  return Fits ? EFI_SUCCESS : EFI_BUFFER_TOO_SMALL;
}

CONST CHAR16 *ShellPositionalParameter(IN UINTN Index, IN UINTN Argc, IN CHAR16 *CONST *Argv) {
  if (Argv == NULL) {
    return NULL;
  }
  return Index < Argc ? Argv[Index] : u"\"\"";
}

BOOLEAN ShellIsNulTarget(IN CONST CHAR16 *Target) {
  CONST CHAR16 *Name = u"nul";
  for (; *Name != 0; Name++, Target++) {
    CHAR16 Character = *Target;
    if (Character >= u'A' && Character <= u'Z') {
      Character = (CHAR16)(Character - u'A' + u'a');
    }
    if (Character != *Name) {
      return FALSE;
    }
  }
  return *Target == 0;
}

EFI_STATUS ShellExpandLine(IN CONST CHAR16 *Line, OUT CHAR16 *Out, IN UINTN OutChars,
                           IN SHELL_VARIABLE_LOOKUP Lookup, IN VOID *Context) {
  UINTN Used = 0;
  if (OutChars == 0) {
    return EFI_BUFFER_TOO_SMALL;
  }
  for (CONST CHAR16 *At = Line; *At != 0 && *At != u'#';) {
    if (*At == u'^' && At[1] != 0) {
      if (!Append(Out, OutChars, &Used, At, 2)) {
        return EFI_BUFFER_TOO_SMALL;
      }
      At += 2;
      continue;
    }
    if (*At == u'%') {
      CONST CHAR16 *Name = At + 1;
      UINTN NameLength = 0;
      CONST CHAR16 *Next = NULL;
      if (IsDigit(*Name)) {
        NameLength = 1;
        Next = Name + 1;
      } else {
        while (IsVariableNameCharacter(Name[NameLength])) {
          NameLength++;
        }
        if (NameLength > 0 && Name[NameLength] == u'%') {
          Next = Name + NameLength + 1;
        }
      }
      CONST CHAR16 *Value = Next != NULL ? Lookup(Name, NameLength, Context) : NULL;
      // A %n without a value is no positional parameter: it stays below.
      if (Next != NULL && (Value != NULL || !IsDigit(*Name))) {
        if (Value != NULL && !Append(Out, OutChars, &Used, Value, StrLen(Value))) {
          return EFI_BUFFER_TOO_SMALL;
        }
        At = Next;
        continue;
      }
    }
    if (!Append(Out, OutChars, &Used, At, 1)) {
      return EFI_BUFFER_TOO_SMALL;
    }
    At++;
  }
  Out[Used] = 0;
  return EFI_SUCCESS;
}

EFI_STATUS ShellTakeRedirections(IN OUT CHAR16 *Line, OUT SHELL_REDIRECTION *Redirections,
                                 OUT UINTN *Count) {
  *Count = 0;
  CHAR16 *At = Line;
  while (TRUE) {
    while (ShellIsBlank(*At)) {
      At++;
    }
    if (*At == 0) {
      return EFI_SUCCESS;
    }
    CHAR16 *End = (CHAR16 *)ShellArgumentEnd(At);
    if (HasBare(At, End, u'|') || HasBare(At, End, u'<')) {
      return EFI_UNSUPPORTED;
    }
    SHELL_REDIRECTION Found;
    if (!ReadOperator(At, (UINTN)(End - At), &Found)) {
      if (HasBare(At, End, u'>')) {
        return EFI_INVALID_PARAMETER;
      }
      At = End;
      continue;
    }
    for (UINTN Index = 0; Index < *Count; Index++) {
      if (Redirections[Index].Stream == Found.Stream) {
        return EFI_INVALID_PARAMETER;
      }
    }
    CHAR16 *Target = End;
    while (ShellIsBlank(*Target)) {
      Target++;
    }
    CHAR16 *TargetEnd = (CHAR16 *)ShellArgumentEnd(Target);
    if (Target == TargetEnd || (UINTN)(TargetEnd - Target) >= SHELL_MAX_TARGET) {
      return Target == TargetEnd ? EFI_INVALID_PARAMETER : EFI_BUFFER_TOO_SMALL;
    }
    // The target is split on its own copy: unquoted, unescaped, and never
    // longer than its raw text.
    for (UINTN Index = 0; Index < (UINTN)(TargetEnd - Target); Index++) {
      Found.Target[Index] = Target[Index];
    }
    Found.Target[TargetEnd - Target] = 0;
    CHAR16 *Words[2];
    UINTN WordCount = 0;
    EFI_STATUS Status = ShellSplitCommandLine(Found.Target, Words, 1, &WordCount);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (WordCount != 1 || Words[0][0] == 0 || HasBare(Target, TargetEnd, u'>')) {
      return EFI_INVALID_PARAMETER;
    }
    // Words[0] is Found.Target itself: the split wrote it over its own start.
    Redirections[(*Count)++] = Found;
    Blank(At, TargetEnd);
    At = TargetEnd;
  }
}

BOOLEAN ShellIsFlowCommand(IN CONST CHAR16 *Name) {
  static CONST CHAR16 *CONST Flow[] = {u"if",     u"else", u"endif", u"for",
                                       u"endfor", u"goto", u"shift"};
  for (CONST CHAR16 *Word : Flow) {
    CONST CHAR16 *At = Name;
    CONST CHAR16 *Letter = Word;
    while (*Letter != 0 && (*At == *Letter || *At == (CHAR16)(*Letter - u'a' + u'A'))) {
      At++;
      Letter++;
    }
    if (*Letter == 0 && *At == 0) {
      return TRUE;
    }
  }
  return FALSE;
}

namespace {

// No variable has its value before the script runs.
CONST CHAR16 *NoValue(CONST CHAR16 *, UINTN, VOID *) { return NULL; }

} // namespace

UINTN ShellFindFlowLine(IN CONST UINT8 *Script, IN UINTN Size, OUT SHELL_FLOW_SCAN *Scan) {
  UINTN Offset = 0;
  for (UINTN Number = 1;; Number++) {
    EFI_STATUS Status = ShellReadScriptLine(Script, Size, &Offset, Scan->Line, SHELL_MAX_LINE);
    if (Status == EFI_END_OF_FILE) {
      return 0;
    }
    if (EFI_ERROR(Status)) {
      continue;
    }
    CONST CHAR16 *Start = Scan->Line;
    while (ShellIsBlank(*Start)) {
      Start++;
    }
    if (*Start == u'@') {
      Start++;
    }
    UINTN Count = 0;
    UINTN Argc = 0;
    if (EFI_ERROR(ShellExpandLine(Start, Scan->Text, SHELL_MAX_LINE, NoValue, NULL)) ||
        EFI_ERROR(ShellTakeRedirections(Scan->Text, Scan->Redirections, &Count)) ||
        EFI_ERROR(ShellSplitCommandLine(Scan->Text, Scan->Argv, SHELL_MAX_ARGUMENTS, &Argc))) {
      continue;
    }
    if (Argc > 0 && ShellIsFlowCommand(Scan->Argv[0])) {
      return Number;
    }
  }
}
