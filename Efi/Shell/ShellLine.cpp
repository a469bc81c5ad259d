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
    return Script != NULL ? ShellPositionalParameter((UINTN)(Name[0] - u'0'), Script->Argc,
                                                     Script->Argv)
                          : NULL;
  }
  return ShellGetVariable(Name, NameLength);
}

// ---------------------------------------------------------------------------
// Redirections.

struct OPEN_REDIRECTION {
  EFI_FILE_PROTOCOL *File;
  SHELL_REDIRECT_FILE Stream;
};

EFI_STATUS OpenRedirection(CONST SHELL_REDIRECTION *Redirection, OPEN_REDIRECTION *Open) {
  // NUL takes the output and keeps none of it: no file of that name.
  if (ShellIsNulTarget(Redirection->Target)) {
    Open->File = NULL;
    ShellInitRedirectFile(&Open->Stream, NULL, Redirection->Ascii);
    return EFI_SUCCESS;
  }
  UINTN Volume = 0;
  CHAR16 Path[SHELL_MAX_PATH];
  EFI_STATUS Status = ShellResolve(Redirection->Target, &Volume, Path);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  constexpr UINT64 READ_WRITE = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
  EFI_FILE_PROTOCOL *File = NULL;
  if (!Redirection->Append && !EFI_ERROR(ShellOpenOn(Volume, Path, READ_WRITE, 0, &File))) {
    // `>` starts the file again: the old one goes first, but never a
    // directory of that name.
    EFI_FILE_INFO *Old = ShellFileInfo(File);
    BOOLEAN OldIsFile = Old != NULL && (Old->Attribute & EFI_FILE_DIRECTORY) == 0;
    FreePool(Old);
    if (!OldIsFile) {
      File->Close(File);
      return EFI_ACCESS_DENIED;
    }
    File->Delete(File);
    File = NULL;
  }
  Status = ShellOpenOn(Volume, Path, READ_WRITE | EFI_FILE_MODE_CREATE, 0, &File);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_FILE_INFO *Info = ShellFileInfo(File);
  BOOLEAN Empty = Info != NULL && Info->FileSize == 0;
  BOOLEAN IsDirectory = Info != NULL && (Info->Attribute & EFI_FILE_DIRECTORY) != 0;
  FreePool(Info);
  if (IsDirectory) {
    File->Close(File);
    return EFI_ACCESS_DENIED;
  }
  if (Redirection->Append) {
    Status = File->SetPosition(File, EFI_FILE_POSITION_END);
  }
  // A UCS-2 file starts with its byte-order mark.
  if (!EFI_ERROR(Status) && Empty && !Redirection->Ascii) {
    UINTN Size = sizeof UCS2_BYTE_ORDER_MARK;
    Status = File->Write(File, &Size, (VOID *)UCS2_BYTE_ORDER_MARK);
  }
  if (EFI_ERROR(Status)) {
    File->Close(File);
    return Status;
  }
  Open->File = File;
  ShellInitRedirectFile(&Open->Stream, File, Redirection->Ascii);
  return EFI_SUCCESS;
}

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
                          SHELL_STREAMS *Streams, CHAR16 **Arguments, LAST_ERROR_KIND *Kind) {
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
  BOOLEAN Ran = FALSE;
  Status = ShellRunScript(Volume, Path, Count, Arguments, Streams, &Ran);
  *Kind = Ran ? LastErrorKept : LastErrorCode;
  return Status;
}

// A program named on a line, unless programs started by shells already nest
// as deep as they may here.
EFI_STATUS RunProgramNamed(UINTN Volume, CONST CHAR16 *Path, UINTN Argc, CHAR16 **Argv,
                           CHAR16 *CommandText, SHELL_STREAMS *Streams, LAST_ERROR_KIND *Kind) {
  if (ShellNestedUnderShells(gShellParentImage) >= SHELL_MAX_NESTING) {
    ShellPrint(Streams->Err,
               u"'%s' is not started: programs started by shells nest %u deep at most.\r\n",
               Argv[0], (UINT32)SHELL_MAX_NESTING);
    return EFI_OUT_OF_RESOURCES;
  }
  BOOLEAN Loaded = FALSE;
  EFI_STATUS Status = ShellStartProgram(Volume, Path, Argc, Argv, CommandText, Streams, &Loaded);
  if (!Loaded) {
    ShellPrint(Streams->Err, u"Command Error Status: %r\r\n", Status);
  }
  *Kind = LastErrorImages;
  return Status;
}

// What the line runs, once split; CommandText is its text before the split
// (a script's arguments are split from it again, keeping their quotes).
// *Kind says whether the result is a program's own status (kept as it is),
// a command's code, or nothing for %lasterror%.
EFI_STATUS Dispatch(UINTN Argc, CHAR16 **Argv, CHAR16 *CommandText, SHELL_SCRIPT *Script,
                    SHELL_STREAMS *Streams, LAST_ERROR_KIND *Kind, CHAR16 *Path,
                    CHAR16 **Arguments) {
  *Kind = LastErrorCode;
  if (ShellIsFlowCommand(Argv[0])) {
    return ShellRefuseFlowCommand(Argv[0], Script, Streams);
  }
  CONST SHELL_COMMAND *Command = ShellFindCommand(Argv[0]);
  if (Command != NULL) {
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
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(ShellFindProgram(Argv[0], &Volume, Path))) {
    ShellPrint(Streams->Err, u"'%s' is not a command or program here.\r\n", Argv[0]);
    return EFI_NOT_FOUND;
  }
  if (ShellEndsWith(Path, u".nsh")) {
    return RunScriptNamed(Volume, Path, CommandText, Streams, Arguments, Kind);
  }
  return RunProgramNamed(Volume, Path, Argc, Argv, CommandText, Streams, Kind);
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
  OPEN_REDIRECTION Open[SHELL_MAX_REDIRECTIONS];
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

// Opens the line's redirections in order, each taking its stream in
// *Streams; *Opened counts those open, which CloseRedirections closes. The
// first that does not open ends it, said on the error stream as it stands.
EFI_STATUS OpenRedirections(LINE_RUN *Run, UINTN Count, SHELL_STREAMS *Streams, UINTN *Opened) {
  for (*Opened = 0; *Opened < Count; (*Opened)++) {
    SHELL_REDIRECTION *Redirection = &Run->Redirections[*Opened];
    OPEN_REDIRECTION *Open = &Run->Open[*Opened];
    EFI_STATUS Status = OpenRedirection(Redirection, Open);
    if (EFI_ERROR(Status)) {
      ShellPrint(Streams->Err, u"'%s' can't be written: %r\r\n", Redirection->Target, Status);
      return Status;
    }
    if (Redirection->Stream == ShellStreamError) {
      Streams->Err = &Open->Stream;
    } else {
      Streams->Out = &Open->Stream;
    }
  }
  return EFI_SUCCESS;
}

VOID CloseRedirections(LINE_RUN *Run, UINTN Opened) {
  for (UINTN Index = 0; Index < Opened; Index++) {
    if (Run->Open[Index].File != NULL) {
      Run->Open[Index].File->Close(Run->Open[Index].File);
    }
  }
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
  Status = OpenRedirections(Run, RedirectionCount, &Streams, &Opened);
  LAST_ERROR_KIND Kind = LastErrorCode;
  if (!EFI_ERROR(Status)) {
    Status = Dispatch(Argc, Run->Argv, Run->CommandText, Script, &Streams, &Kind, Run->Path,
                      Run->Arguments);
  }
  CloseRedirections(Run, Opened);
  FreePool(Run);
  // A command's status is its code alone; a program's is what it returned.
  if (Kind != LastErrorKept) {
    ShellSetLastError(Kind == LastErrorImages ? Status : Status & ~EFI_ERROR_BIT);
  }
  return Status;
}
