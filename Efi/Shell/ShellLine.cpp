// Running a line: it is expanded, its redirections taken out and opened,
// it is split, and then one of the shell's commands runs
// (ShellCommands.cpp), a mapping is gone to, a script runs
// (ShellScript.cpp) or a program is started (ShellProgram.cpp).
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>

#include "CommandLine.h"
#include "ShellInternal.h"

namespace {

CONST CHAR16 *LookUp(CONST CHAR16 *Name, UINTN NameLength, VOID *Context) {
  auto *Script = (SHELL_SCRIPT *)Context;
  if (NameLength == 1 && Name[0] >= u'0' && Name[0] <= u'9') {
    if (Script != NULL && Name[0] == u'0') {
      return Script->Name;
    }
    return Script != NULL
               ? ShellPositionalParameter((UINTN)(Name[0] - u'0'), Script->Argc, Script->Argv)
               : NULL;
  }
  return ShellGetVariable(Name, NameLength);
}

// ---------------------------------------------------------------------------
// Redirections.

// ---------------------------------------------------------------------------
// What a line runs.

BOOLEAN IsMapping(CONST CHAR16 *Word, UINTN *Volume) {
  CONST CHAR16 *Rest = NULL;
  UINTN WordLength = StrLen(Word);
  return WordLength > 0 && Word[WordLength - 1] == u':' &&
         !EFI_ERROR(ShellSplitMapping(Word, Volume, &Rest)) && *Rest == 0 &&
         *Volume != SHELL_CURRENT_VOLUME;
}

// How the line's status goes into %lasterror%.
enum LAST_ERROR_KIND { LastErrorCode, LastErrorImages, LastErrorKept };

// A script named on a line, with its arguments split again from the line's
// text (CommandText), keeping their quotes, into Arguments.
EFI_STATUS RunScriptNamed(UINTN Volume, CONST CHAR16 *Path, CHAR16 *CommandText,
                          SHELL_STREAMS *Streams, CHAR16 **Arguments, LAST_ERROR_KIND *Kind,
                          BOOLEAN *Ran) {
  // It read once already: the split with quotes kept fails no other way.
  UINTN Count = 0;
  EFI_STATUS Status =
      ShellSplitScriptArguments(CommandText, Arguments, SHELL_MAX_ARGUMENTS, &Count);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The script's lines set %lasterror% as they ran, and the line that ran
  // it leaves it so (a script of echo lines keeps the one before it), as
  // in the firmware's shell; a script that could not run sets it.
  Status = ShellRunScript(Volume, Path, Count, Arguments, Streams, Ran);
  *Kind = *Ran ? LastErrorKept : LastErrorCode;
  return Status;
}

// A program named on a line, unless programs started by shells already nest
// as deep as they may here.
EFI_STATUS RunProgramNamed(UINTN Volume, CONST CHAR16 *Path, UINTN Argc, CHAR16 **Argv,
                           CHAR16 *CommandText, SHELL_STREAMS *Streams, LAST_ERROR_KIND *Kind,
                           BOOLEAN *Ran) {
  if (ShellNestedUnderShells(gShellParentImage) >= SHELL_MAX_NESTING) {
    ShellPrint(Streams->Err,
               u"'%s' is not started: programs started by shells nest %u deep at most.\r\n",
               Argv[0], (UINT32)SHELL_MAX_NESTING);
    return EFI_OUT_OF_RESOURCES;
  }
  BOOLEAN Loaded = FALSE;
  EFI_STATUS Status = ShellStartProgram(Volume, Path, Argc, Argv, CommandText, Streams, &Loaded);
  *Ran = Loaded;
  if (!Loaded) {
    ShellPrint(Streams->Err, u"Command Error Status: %r\r\n", Status);
  }
  *Kind = LastErrorImages;
  return Status;
}

// What the line runs, once split; CommandText is its text before the split
// (a script's arguments are split from it again, keeping their quotes).
// *Kind says whether the result is a program's own status (kept as it is),
// a command's code, or nothing for %lasterror%; *Ran whether a command, a
// script's lines or a program the firmware took ran at all.
EFI_STATUS Dispatch(UINTN Argc, CHAR16 **Argv, CHAR16 *CommandText, SHELL_SCRIPT *Script,
                    SHELL_STREAMS *Streams, LAST_ERROR_KIND *Kind, CHAR16 *Path, CHAR16 **Arguments,
                    BOOLEAN *Ran) {
  *Kind = LastErrorCode;
  *Ran = FALSE;
  if (ShellIsFlowCommand(Argv[0])) {
    return ShellRefuseFlowCommand(Argv[0], Script, Streams);
  }
  CONST SHELL_COMMAND *Command = ShellFindCommand(Argv[0]);
  if (Command != NULL) {
    *Ran = TRUE;
    *Kind = Command->SetsLastError ? LastErrorKept : LastErrorCode;
    return Command->Run(Argc, Argv, Script, Streams);
  }
  UINTN Volume = 0;
  if (Argc == 1 && IsMapping(Argv[0], &Volume)) {
    if (Volume >= gShellVolumeCount) {
      ShellPrint(Streams->Err, u"'%s' is not a file system here.\r\n", Argv[0]);
      return EFI_NOT_FOUND;
    }
    gShellCurrentVolume = Volume;
    *Ran = TRUE;
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(ShellFindProgram(Argv[0], &Volume, Path))) {
    ShellPrint(Streams->Err, u"'%s' is not a command or program here.\r\n", Argv[0]);
    return EFI_NOT_FOUND;
  }
  if (ShellEndsWith(Path, u".nsh")) {
    return RunScriptNamed(Volume, Path, CommandText, Streams, Arguments, Kind, Ran);
  }
  return RunProgramNamed(Volume, Path, Argc, Argv, CommandText, Streams, Kind, Ran);
}

// ---------------------------------------------------------------------------
// The line itself.

CONST CHAR16 *LineProblem(EFI_STATUS Status) {
  switch (Status) {
  case EFI_UNSUPPORTED:
    return u"Pipes ('|') and input redirection ('<') are not supported here.\r\n";
  case EFI_BUFFER_TOO_SMALL:
    return u"The line is too long.\r\n";
  default:
    return u"The line does not read: a quote left open, or a redirection without its "
           u"target, twice for one stream or not apart from its neighbours.\r\n";
  }
}

// What running a line keeps while it runs, in pool memory: the stack is the
// firmware's one, which every shell and program nested on it shares, so a
// line, a script or a shell started from a line takes little of it.
struct LINE_RUN {
  CHAR16 Text[SHELL_MAX_LINE];
  // The command line the program is told of: before the split unquotes it.
  CHAR16 CommandText[SHELL_MAX_LINE];
  SHELL_REDIRECTION Redirections[SHELL_MAX_REDIRECTIONS];
  SHELL_REDIRECT_FILE Open[SHELL_MAX_REDIRECTIONS];
  CHAR16 *Argv[SHELL_MAX_ARGUMENTS + 1];
  // The program's path, and a script's arguments split with quotes kept.
  CHAR16 Path[SHELL_MAX_PATH];
  CHAR16 *Arguments[SHELL_MAX_ARGUMENTS + 1];
};

// The line expanded into Run->Text, its redirections taken out of it into
// Run->Redirections, the text kept as the program is told of it, then split
// into Run->Argv.
EFI_STATUS ReadLine(CONST CHAR16 *Line, SHELL_SCRIPT *Script, LINE_RUN *Run,
                    UINTN *RedirectionCount, UINTN *Argc) {
  EFI_STATUS Status = ShellExpandLine(Line, Run->Text, SHELL_MAX_LINE, LookUp, Script);
  if (!EFI_ERROR(Status)) {
    Status = ShellTakeRedirections(Run->Text, Run->Redirections, RedirectionCount);
  }
  CopyMem(Run->CommandText, Run->Text, sizeof Run->Text);
  if (!EFI_ERROR(Status)) {
    Status = ShellSplitCommandLine(Run->Text, Run->Argv, SHELL_MAX_ARGUMENTS, Argc);
  }
  return Status;
}

// Makes ready the line's redirections in order, each taking its stream in
// *Streams, nothing of their files touched yet; *Opened counts those ready,
// which EndRedirections ends. The first whose target is refused ends it,
// said on the error stream as it stands. Two to one file (*OneFile) are a
// line that does not read: EFI_INVALID_PARAMETER, said here.
EFI_STATUS PrepareRedirections(LINE_RUN *Run, UINTN Count, SHELL_STREAMS *Streams, UINTN *Opened,
                               BOOLEAN *OneFile) {
  *OneFile = FALSE;
  for (*Opened = 0; *Opened < Count; (*Opened)++) {
    SHELL_REDIRECTION *Redirection = &Run->Redirections[*Opened];
    SHELL_REDIRECT_FILE *Open = &Run->Open[*Opened];
    EFI_STATUS Status = ShellPrepareRedirect(Open, Redirection);
    if (EFI_ERROR(Status)) {
      ShellPrint(Streams->Err, u"'%s' can't be written: %r\r\n", Redirection->Target, Status);
      return Status;
    }
    // Both would write the one file from its start, each over the other.
    for (UINTN Before = 0; Before < *Opened; Before++) {
      if (ShellSameRedirectFile(&Run->Open[Before], Open)) {
        ShellPrint(Streams->Err,
                   u"Output and errors can't be redirected to one file ('%s', '%s').\r\n",
                   Run->Redirections[Before].Target, Redirection->Target);
        *OneFile = TRUE;
        return EFI_INVALID_PARAMETER;
      }
    }
  }
  for (UINTN Index = 0; Index < *Opened; Index++) {
    if (Run->Redirections[Index].Stream == ShellStreamError) {
      Streams->Err = &Run->Open[Index];
    } else {
      Streams->Out = &Run->Open[Index];
    }
  }
  return EFI_SUCCESS;
}

// Ends the redirections once the command is over (Ran: whether it ran at
// all); a file not written as asked is said on Err, the line's error stream
// before its redirections. The first failure is the result.
EFI_STATUS EndRedirections(LINE_RUN *Run, UINTN Opened, BOOLEAN Ran, SHELL_FILE_HANDLE Err) {
  EFI_STATUS Result = EFI_SUCCESS;
  for (UINTN Index = 0; Index < Opened; Index++) {
    SHELL_REDIRECT_FILE *Open = &Run->Open[Index];
    EFI_STATUS Status = ShellEndRedirect(Open, Ran);
    if (!EFI_ERROR(Status)) {
      continue;
    }
    CONST CHAR16 *Target = Run->Redirections[Index].Target;
    if (Open->Beside[0] != 0) {
      ShellPrint(Err, u"'%s' can't be written: %r; its new text is in '%s'.\r\n", Target, Status,
                 Open->Beside);
    } else {
      ShellPrint(Err, u"'%s' can't be written: %r\r\n", Target, Status);
    }
    if (!EFI_ERROR(Result)) {
      Result = Status;
    }
  }
  return Result;
}

} // namespace

EFI_STATUS ShellRunLine(IN CONST CHAR16 *Line, IN SHELL_SCRIPT *Script OPTIONAL) {
  while (ShellIsBlank(*Line)) {
    Line++;
  }
  // '@' before a script line keeps it from being shown; it means nothing
  // more.
  if (*Line == u'@') {
    Line++;
  }
  // A script's lines write where the script does, unless they redirect.
  SHELL_STREAMS Streams = {ShellConsoleOut(), ShellConsoleOut()};
  if (Script != NULL) {
    Streams = Script->Streams;
  }
  auto *Run = (LINE_RUN *)AllocatePool(sizeof(LINE_RUN));
  if (Run == NULL) {
    ShellWrite(Streams.Err, SHELL_NO_MEMORY);
    ShellSetLastError(EFI_OUT_OF_RESOURCES & ~EFI_ERROR_BIT);
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN RedirectionCount = 0;
  UINTN Argc = 0;
  EFI_STATUS Status = ReadLine(Line, Script, Run, &RedirectionCount, &Argc);
  if (EFI_ERROR(Status)) {
    ShellWrite(Streams.Err, LineProblem(Status));
    ShellSetLastError(Status & ~EFI_ERROR_BIT);
    // A line that does not read ends its script, as in the firmware's
    // shell: what follows may count on it. A pipe reads, but is not run
    // here; the script goes on.
    if (Script != NULL && Status != EFI_UNSUPPORTED) {
      Script->Ended = TRUE;
      Script->LineError = Status;
    }
    FreePool(Run);
    return Status;
  }
  if (Argc == 0) {
    FreePool(Run);
    return EFI_SUCCESS;
  }

  UINTN Opened = 0;
  SHELL_FILE_HANDLE Err = Streams.Err;
  BOOLEAN OneFile = FALSE;
  Status = PrepareRedirections(Run, RedirectionCount, &Streams, &Opened, &OneFile);
  if (OneFile && Script != NULL) {
    // Two redirections to one file: the line does not read.
    Script->Ended = TRUE;
    Script->LineError = Status;
  }
  LAST_ERROR_KIND Kind = LastErrorCode;
  BOOLEAN Ran = FALSE;
  if (!EFI_ERROR(Status)) {
    Status = Dispatch(Argc, Run->Argv, Run->CommandText, Script, &Streams, &Kind, Run->Path,
                      Run->Arguments, &Ran);
  }
  // Output that did not reach its file fails the line, whatever the
  // command made of it.
  EFI_STATUS Written = EndRedirections(Run, Opened, Ran, Err);
  if (EFI_ERROR(Written) && (!EFI_ERROR(Status) || Kind == LastErrorKept)) {
    Status = Written;
    Kind = Kind == LastErrorImages ? LastErrorImages : LastErrorCode;
  }
  FreePool(Run);
  // A command's status is its code alone; a program's is what it returned.
  if (Kind != LastErrorKept) {
    ShellSetLastError(Kind == LastErrorImages ? Status : Status & ~EFI_ERROR_BIT);
  }
  return Status;
}
