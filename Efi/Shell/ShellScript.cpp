// Scripts: a .nsh file read whole, what its entry claims checked before it
// sizes anything, then its lines run one after another, each shown first
// while echo is on, with scripts started from scripts up to
// SHELL_MAX_SCRIPT_DEPTH deep.
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>

#include "CommandLine.h"
#include "ShellInternal.h"

UINTN gShellScriptDepth;
BOOLEAN gShellEcho = TRUE;

namespace {

// Scripts that start scripts: deep enough for any real use, shallow enough
// for the firmware's stack.
constexpr UINTN SHELL_MAX_SCRIPT_DEPTH = 4;

// A script being run, as LINE_RUN: its line, its %0 and its shown prompt.
struct SCRIPT_RUN {
  CHAR16 Line[SHELL_MAX_LINE];
  CHAR16 Name[SHELL_MAX_PATH + 8];
  CHAR16 Prompt[SHELL_MAX_PATH + 8];
};

// The script at Path on Volume, in pool memory the caller frees. What the
// file's entry claims is a claim, checked in 64 bits before it sizes
// anything; the script is what the file system returns.
EFI_STATUS ReadScript(UINTN Volume, CONST CHAR16 *Path, UINT8 **Bytes, UINTN *Size) {
  EFI_FILE_PROTOCOL *File = NULL;
  EFI_STATUS Status = ShellOpenOn(Volume, Path, EFI_FILE_MODE_READ, 0, &File);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT64 Claimed = 0;
  Status = ShellReadFileBytes(File, SHELL_MAX_SCRIPT_SIZE, Bytes, Size, &Claimed);
  File->Close(File);
  if (Status == EFI_BAD_BUFFER_SIZE) {
    ShellPrint(ShellConsoleOut(),
               u"'%s' is too large to run: its entry says %lu bytes, a script has at most %lu.\r\n",
               Path, Claimed, (UINT64)SHELL_MAX_SCRIPT_SIZE);
  } else if (EFI_ERROR(Status)) {
    // A file system that gives up inside it (a size past its chain of
    // clusters, a disk error): the script does not run, and says why.
    ShellPrint(ShellConsoleOut(), u"'%s' can't be read: %r\r\n", Path, Status);
  }
  return Status;
}

// The words a script that has a flow command is refused with: run without
// them, it would run every line between them.
constexpr CHAR16 FLOW_REFUSED[] = u"this shell runs no if, else, endif, for, endfor, goto or "
                                  u"shift.\r\n";

// Whether the script has a flow command (ShellFindFlowLine), said on Err
// with its line: then none of its lines is run.
BOOLEAN RefusedForFlow(CONST UINT8 *Bytes, UINTN Size, CONST CHAR16 *Path, SHELL_FILE_HANDLE Err,
                       EFI_STATUS *Status) {
  auto *Scan = (SHELL_FLOW_SCAN *)AllocatePool(sizeof(SHELL_FLOW_SCAN));
  if (Scan == NULL) {
    ShellWrite(Err, SHELL_NO_MEMORY);
    *Status = EFI_OUT_OF_RESOURCES;
    return TRUE;
  }
  UINTN Line = ShellFindFlowLine(Bytes, Size, Scan);
  if (Line != 0) {
    ShellPrint(Err, u"'%s' is not run: its line %u is '%s', and ", Path, (UINT32)Line,
               Scan->Argv[0]);
    ShellWrite(Err, FLOW_REFUSED);
    ShellPrint(Err, u"Script Error Status: %r (line number %u)\r\n", EFI_UNSUPPORTED, (UINT32)Line);
    *Status = EFI_UNSUPPORTED;
  }
  FreePool(Scan);
  return Line != 0;
}

// A line as echo shows it before it runs: after the prompt the shell has
// where it stands, into Prompt (SHELL_MAX_PATH + 8).
VOID ShowLine(SHELL_FILE_HANDLE Out, CHAR16 *Prompt, CONST CHAR16 *Start) {
  if (gShellCurrentVolume < gShellVolumeCount) {
    ShellCurrentDirectoryText(gShellCurrentVolume, Prompt);
    ShellPrint(Out, u"%s> %s\r\n", Prompt, Start);
  } else {
    ShellPrint(Out, u"Shell> %s\r\n", Start);
  }
}

} // namespace

EFI_STATUS ShellRunScript(IN UINTN Volume, IN CONST CHAR16 *Path, IN UINTN Argc, IN CHAR16 **Argv,
                          IN SHELL_STREAMS *Streams OPTIONAL, OUT BOOLEAN *Ran OPTIONAL) {
  if (Ran != NULL) {
    *Ran = FALSE;
  }
  if (gShellScriptDepth == SHELL_MAX_SCRIPT_DEPTH) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINT8 *Bytes = NULL;
  UINTN Size = 0;
  EFI_STATUS Status = ReadScript(Volume, Path, &Bytes, &Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Refused whole, before any of its lines runs, rather than half run.
  if (RefusedForFlow(Bytes, Size, Path, Streams != NULL ? Streams->Err : ShellConsoleOut(),
                     &Status)) {
    FreePool(Bytes);
    return Status;
  }
  auto *Run = (SCRIPT_RUN *)AllocatePool(sizeof(SCRIPT_RUN));
  if (Run == NULL) {
    FreePool(Bytes);
    ShellWrite(Streams != NULL ? Streams->Err : ShellConsoleOut(), SHELL_NO_MEMORY);
    return EFI_OUT_OF_RESOURCES;
  }

  // %0 is the script's whole path, on the volume it was read from.
  UnicodeSPrint(Run->Name, sizeof Run->Name, u"FS%u:%s", (UINT32)Volume, Path);
  SHELL_SCRIPT Script = {Argc,  Argv,       Run->Name, {ShellConsoleOut(), ShellConsoleOut()},
                         FALSE, EFI_SUCCESS};
  if (Streams != NULL) {
    Script.Streams = *Streams;
  }
  // A script started from the prompt leaves the prompt's echo as it was;
  // scripts it starts share its own.
  BOOLEAN Echo = gShellEcho;
  if (Ran != NULL) {
    *Ran = TRUE;
  }
  gShellScriptDepth++;
  UINTN Offset = 0;
  UINTN LineNumber = 0;
  CHAR16 *Line = Run->Line;
  Status = EFI_SUCCESS;
  while (!Script.Ended && !gShellExiting) {
    EFI_STATUS Read = ShellReadScriptLine(Bytes, Size, &Offset, Line, SHELL_MAX_LINE);
    if (Read == EFI_END_OF_FILE) {
      break;
    }
    LineNumber++;
    if (EFI_ERROR(Read)) {
      ShellWrite(Script.Streams.Err, u"A script line is too long and was skipped.\r\n");
      continue;
    }
    CONST CHAR16 *Start = Line;
    while (ShellIsBlank(*Start)) {
      Start++;
    }
    if (gShellEcho && *Start != u'@' && *Start != 0) {
      ShowLine(Script.Streams.Out, Run->Prompt, Start);
    }
    Status = ShellRunLine(Start, &Script);
  }
  // The firmware's shell's words, which a caller (and the runner) knows.
  if (EFI_ERROR(Script.LineError)) {
    ShellPrint(Script.Streams.Err, u"Script Error Status: %r (line number %u)\r\n",
               Script.LineError, (UINT32)LineNumber);
  }
  gShellScriptDepth--;
  if (gShellScriptDepth == 0) {
    gShellEcho = Echo;
  }
  FreePool(Run);
  FreePool(Bytes);
  return Status;
}

EFI_STATUS ShellRefuseFlowCommand(IN CONST CHAR16 *Name, IN SHELL_SCRIPT *Script OPTIONAL,
                                  IN SHELL_STREAMS *Streams) {
  ShellPrint(Streams->Err, u"'%s' is not run: ", Name);
  ShellWrite(Streams->Err, FLOW_REFUSED);
  if (Script != NULL) {
    Script->Ended = TRUE;
    Script->LineError = EFI_UNSUPPORTED;
  }
  return EFI_UNSUPPORTED;
}
