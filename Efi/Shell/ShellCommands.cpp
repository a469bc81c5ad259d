// The shell's few commands, the table `help` lists: each is given the
// line's arguments, the script it runs in (NULL at the prompt) and where
// its output goes. None of them reaches memory, ports, PCI or UEFI
// variables.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include "ShellInternal.h"

BOOLEAN gShellExiting;
EFI_STATUS gShellExitStatus;

namespace {

BOOLEAN Same(CONST CHAR16 *A, CONST CHAR16 *B) {
  while (*A != 0 && ShellLowerCase(*A) == ShellLowerCase(*B)) {
    A++;
    B++;
  }
  return *A == 0 && *B == 0;
}

// A number in decimal or, after 0x, in hex; FALSE for anything else and for
// a number this machine's UINTN does not hold.
BOOLEAN ReadNumber(CONST CHAR16 *Text, UINTN *Value) {
  UINTN Base = 10;
  if (Text[0] == u'0' && (Text[1] == u'x' || Text[1] == u'X')) {
    Base = 16;
    Text += 2;
  }
  if (*Text == 0) {
    return FALSE;
  }
  *Value = 0;
  for (; *Text != 0; Text++) {
    CHAR16 Digit = ShellLowerCase(*Text);
    UINTN DigitValue = 0;
    if (Digit >= u'0' && Digit <= u'9') {
      DigitValue = (UINTN)(Digit - u'0');
    } else if (Base == 16 && Digit >= u'a' && Digit <= u'f') {
      DigitValue = (UINTN)(Digit - u'a' + 10);
    } else {
      return FALSE;
    }
    if (*Value > (~(UINTN)0 - DigitValue) / Base) {
      return FALSE;
    }
    *Value = *Value * Base + DigitValue;
  }
  return TRUE;
}

// The first write that failed ends it.
EFI_STATUS WriteArguments(SHELL_FILE_HANDLE Stream, UINTN Argc, CHAR16 **Argv) {
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN Index = 0; Index < Argc && !EFI_ERROR(Status); Index++) {
    if (Index > 0) {
      Status = ShellWrite(Stream, u" ");
    }
    if (!EFI_ERROR(Status)) {
      Status = ShellWrite(Stream, Argv[Index]);
    }
  }
  return Status;
}

EFI_STATUS Echo(UINTN Argc, CHAR16 **Argv, SHELL_SCRIPT *, SHELL_STREAMS *Streams) {
  if (Argc == 2 && (Same(Argv[1], u"-off") || Same(Argv[1], u"-on"))) {
    gShellEcho = Same(Argv[1], u"-on");
    return EFI_SUCCESS;
  }
  if (Argc == 1) {
    return ShellWrite(Streams->Out, gShellEcho ? u"Echo is on.\r\n" : u"Echo is off.\r\n");
  }
  EFI_STATUS Status = WriteArguments(Streams->Out, Argc - 1, Argv + 1);
  return EFI_ERROR(Status) ? Status : ShellWrite(Streams->Out, u"\r\n");
}

EFI_STATUS Set(UINTN Argc, CHAR16 **Argv, SHELL_SCRIPT *, SHELL_STREAMS *Streams) {
  UINTN First = 1;
  BOOLEAN Delete = FALSE;
  // -v asks for a volatile variable: every variable here is one.
  while (First < Argc && (Same(Argv[First], u"-v") || Same(Argv[First], u"-d"))) {
    Delete = Delete || Same(Argv[First], u"-d");
    First++;
  }
  if (First == Argc) {
    ShellListVariables(Streams->Out);
    return EFI_SUCCESS;
  }
  CONST CHAR16 *Name = Argv[First];
  if (Delete) {
    return First + 1 == Argc ? ShellSetVariable(Name, u"") : EFI_INVALID_PARAMETER;
  }
  if (First + 1 == Argc) {
    CONST CHAR16 *Value = ShellGetVariable(Name, StrLen(Name));
    if (Value == NULL) {
      return EFI_NOT_FOUND;
    }
    ShellPrint(Streams->Out, u"%s = %s\r\n", Name, Value);
    return EFI_SUCCESS;
  }
  // The words after the name, joined by single blanks, are its value.
  CHAR16 Value[SHELL_MAX_LINE];
  UINTN Used = 0;
  for (UINTN Index = First + 1; Index < Argc; Index++) {
    UINTN WordLength = StrLen(Argv[Index]);
    if (Used + WordLength + 2 > SHELL_MAX_LINE) {
      return EFI_BUFFER_TOO_SMALL;
    }
    if (Index > First + 1) {
      Value[Used++] = u' ';
    }
    CopyMem(Value + Used, Argv[Index], WordLength * sizeof(CHAR16));
    Used += WordLength;
  }
  Value[Used] = 0;
  return ShellSetVariable(Name, Value);
}

EFI_STATUS Cls(UINTN Argc, CHAR16 **Argv, SHELL_SCRIPT *, SHELL_STREAMS *) {
  if (Argc > 2) {
    return EFI_INVALID_PARAMETER;
  }
  if (Argc == 2) {
    UINTN Background = 0;
    if (!ReadNumber(Argv[1], &Background) || Background > 7) {
      return EFI_INVALID_PARAMETER;
    }
    UINTN Attribute = ((UINTN)gShellConsole->Mode->Attribute & 0x0F) | (Background << 4);
    gShellConsole->SetAttribute(gShellConsole, Attribute);
  }
  return gShellConsole->ClearScreen(gShellConsole);
}

EFI_STATUS Reset(UINTN Argc, CHAR16 **Argv, SHELL_SCRIPT *, SHELL_STREAMS *) {
  EFI_RESET_TYPE Type = EfiResetCold;
  if (Argc > 2) {
    return EFI_INVALID_PARAMETER;
  }
  if (Argc == 2) {
    if (Same(Argv[1], u"-w")) {
      Type = EfiResetWarm;
    } else if (Same(Argv[1], u"-s")) {
      Type = EfiResetShutdown;
    } else if (!Same(Argv[1], u"-c")) {
      return EFI_INVALID_PARAMETER;
    }
  }
  gRT->ResetSystem(Type, EFI_SUCCESS, 0, NULL);
  // A machine that does not reset: the shell ends rather than go on as if
  // it had.
  gShellExiting = TRUE;
  gShellExitStatus = EFI_DEVICE_ERROR;
  return EFI_DEVICE_ERROR;
}

EFI_STATUS Exit(UINTN Argc, CHAR16 **Argv, SHELL_SCRIPT *Script, SHELL_STREAMS *) {
  UINTN Next = 1;
  BOOLEAN ScriptOnly = Next < Argc && Same(Argv[Next], u"/b");
  if (ScriptOnly) {
    Next++;
  }
  UINTN Code = 0;
  if ((Next < Argc && !ReadNumber(Argv[Next++], &Code)) || Next != Argc) {
    ShellSetLastError(EFI_INVALID_PARAMETER & ~EFI_ERROR_BIT);
    return EFI_INVALID_PARAMETER;
  }
  // The code is the status whole, its top bit too: a script that says it
  // failed with 0x80000000 on a 32-bit machine must not read as success.
  ShellSetLastError(Code);
  if (ScriptOnly && Script != NULL) {
    Script->Ended = TRUE;
  } else {
    gShellExiting = TRUE;
    gShellExitStatus = (EFI_STATUS)Code;
  }
  return (EFI_STATUS)Code;
}

EFI_STATUS Cd(UINTN Argc, CHAR16 **Argv, SHELL_SCRIPT *, SHELL_STREAMS *Streams) {
  if (Argc > 2) {
    return EFI_INVALID_PARAMETER;
  }
  if (Argc == 1) {
    CONST CHAR16 *Current = gShellProtocol.GetCurDir(NULL);
    if (Current == NULL) {
      return EFI_NOT_FOUND;
    }
    ShellPrint(Streams->Out, u"%s\r\n", Current);
    return EFI_SUCCESS;
  }
  return gShellProtocol.SetCurDir(NULL, Argv[1]);
}

VOID ListEntry(SHELL_FILE_HANDLE Stream, CONST EFI_FILE_INFO *Info) {
  if ((Info->Attribute & EFI_FILE_DIRECTORY) != 0) {
    ShellPrint(Stream, u"      <DIR>  %s\r\n", Info->FileName);
  } else {
    ShellPrint(Stream, u"%11lu  %s\r\n", Info->FileSize, Info->FileName);
  }
}

// The entries of the directory File after the first, each read into a
// block as large as it asks for, up to SHELL_MAX_FILE_INFO.
EFI_STATUS ListDirectory(EFI_FILE_PROTOCOL *File, SHELL_FILE_HANDLE Out) {
  EFI_STATUS Status = EFI_SUCCESS;
  UINTN Capacity = SIZE_OF_EFI_FILE_INFO + SHELL_MAX_PATH * sizeof(CHAR16);
  auto *Info = (EFI_FILE_INFO *)AllocatePool(Capacity + FILE_INFO_END);
  while (Info != NULL) {
    UINTN Size = Capacity;
    Status = File->Read(File, &Size, Info);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      // A file system that asks for no more room, or for more than any
      // entry takes, would have the listing go round for ever.
      if (Size <= Capacity || Size > SHELL_MAX_FILE_INFO) {
        Status = EFI_DEVICE_ERROR;
        break;
      }
      FreePool(Info);
      Capacity = Size;
      Info = (EFI_FILE_INFO *)AllocatePool(Capacity + FILE_INFO_END);
      continue;
    }
    if (EFI_ERROR(Status) || Size == 0) {
      break;
    }
    if (Size < SIZE_OF_EFI_FILE_INFO || Size > Capacity) {
      Status = EFI_DEVICE_ERROR;
      break;
    }
    ShellEndFileInfo(Info, Size);
    ListEntry(Out, Info);
  }
  if (Info == NULL) {
    Status = EFI_OUT_OF_RESOURCES;
  }
  FreePool(Info);
  return Status;
}

EFI_STATUS Ls(UINTN Argc, CHAR16 **Argv, SHELL_SCRIPT *, SHELL_STREAMS *Streams) {
  if (Argc > 2) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Volume = 0;
  CHAR16 Path[SHELL_MAX_PATH];
  CONST CHAR16 *Named = Argc == 2 ? Argv[1] : u".";
  EFI_STATUS Status = ShellResolve(Named, &Volume, Path);
  EFI_FILE_PROTOCOL *File = NULL;
  if (!EFI_ERROR(Status)) {
    Status = ShellOpenOn(Volume, Path, EFI_FILE_MODE_READ, 0, &File);
  }
  EFI_FILE_INFO *Info = NULL;
  if (!EFI_ERROR(Status)) {
    Info = ShellFileInfo(File);
    Status = Info != NULL ? EFI_SUCCESS : EFI_DEVICE_ERROR;
  }
  if (EFI_ERROR(Status)) {
    ShellPrint(Streams->Err, u"'%s' can't be listed: %r\r\n", Named, Status);
    if (File != NULL) {
      File->Close(File);
    }
    return Status;
  }
  if ((Info->Attribute & EFI_FILE_DIRECTORY) == 0) {
    ListEntry(Streams->Out, Info);
    FreePool(Info);
    File->Close(File);
    return EFI_SUCCESS;
  }
  FreePool(Info);
  ShellPrint(Streams->Out, u"Directory of: FS%u:%s\r\n", (UINT32)Volume, Path);
  Status = ListDirectory(File, Streams->Out);
  File->Close(File);
  return Status;
}

EFI_STATUS Pause(UINTN Argc, CHAR16 **Argv, SHELL_SCRIPT *, SHELL_STREAMS *Streams) {
  BOOLEAN Quiet = Argc == 2 && Same(Argv[1], u"-q");
  if (Argc > 2 || (Argc == 2 && !Quiet)) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Quiet) {
    ShellWrite(Streams->Out, u"Press any key to continue . . .");
  }
  EFI_INPUT_KEY Key;
  EFI_STATUS Status = ShellReadKey(&Key);
  if (!Quiet) {
    ShellWrite(Streams->Out, u"\r\n");
  }
  return Status;
}

// One file's text to Out as it is read: UCS-2 after its byte-order mark,
// ASCII without one, no more than Size bytes (what the file held when type
// began: `type f >> f` reads only what was there, not what it adds). A NUL
// shows as a blank, as the console would end the text at it. The status of
// the read or the write that ended it.
EFI_STATUS TypeFile(EFI_FILE_PROTOCOL *File, UINT64 Size, SHELL_FILE_HANDLE Out) {
  EFI_STATUS Status = EFI_SUCCESS;
  UINT8 Bytes[256];
  CHAR16 Text[sizeof Bytes + 1];
  BOOLEAN First = TRUE;
  BOOLEAN Wide = FALSE;
  // A UCS-2 character may be cut between two reads: its first byte waits.
  UINTN Carried = 0;
  UINT64 Left = Size;
  while (Left > 0) {
    UINTN Asked = sizeof Bytes - Carried;
    if (Left < (UINT64)Asked) {
      Asked = (UINTN)Left;
    }
    UINTN Got = Asked;
    Status = File->Read(File, &Got, Bytes + Carried);
    if (!EFI_ERROR(Status) && Got > Asked) {
      Status = EFI_DEVICE_ERROR;
    }
    if (EFI_ERROR(Status) || Got == 0) {
      break;
    }
    Left -= Got;
    Got += Carried;
    UINTN At = 0;
    if (First) {
      Wide = Got >= 2 && Bytes[0] == UCS2_BYTE_ORDER_MARK[0] && Bytes[1] == UCS2_BYTE_ORDER_MARK[1];
      At = Wide ? 2 : 0;
      First = FALSE;
    }
    UINTN Count = 0;
    for (; At + (Wide ? 1 : 0) < Got; At += Wide ? 2 : 1) {
      CHAR16 Character = Wide ? (CHAR16)(Bytes[At] | (Bytes[At + 1] << 8)) : (CHAR16)Bytes[At];
      Text[Count++] = Character == 0 ? u' ' : Character;
    }
    Carried = Got - At;
    if (Carried != 0) {
      Bytes[0] = Bytes[At];
    }
    Text[Count] = 0;
    Status = ShellWrite(Out, Text);
    if (EFI_ERROR(Status)) {
      break;
    }
  }
  return Status;
}

// Each file's text: UCS-2 after its byte-order mark, ASCII without one. A
// directory is not a file to show.
EFI_STATUS Type(UINTN Argc, CHAR16 **Argv, SHELL_SCRIPT *, SHELL_STREAMS *Streams) {
  if (Argc < 2) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Result = EFI_SUCCESS;
  for (UINTN Index = 1; Index < Argc; Index++) {
    EFI_FILE_PROTOCOL *File = NULL;
    EFI_STATUS Status = ShellOpen(Argv[Index], EFI_FILE_MODE_READ, 0, &File);
    EFI_FILE_INFO *Info = NULL;
    if (!EFI_ERROR(Status)) {
      Info = ShellFileInfo(File);
      Status = Info == NULL ? EFI_DEVICE_ERROR : EFI_SUCCESS;
    }
    if (EFI_ERROR(Status)) {
      ShellPrint(Streams->Err, u"'%s' can't be read: %r\r\n", Argv[Index], Status);
    } else if ((Info->Attribute & EFI_FILE_DIRECTORY) != 0) {
      ShellPrint(Streams->Err, u"'%s' is a directory: type shows files.\r\n", Argv[Index]);
      Status = EFI_ACCESS_DENIED;
    } else {
      Status = TypeFile(File, Info->FileSize, Streams->Out);
    }
    FreePool(Info);
    if (File != NULL) {
      File->Close(File);
    }
    if (EFI_ERROR(Status)) {
      Result = Status;
    }
  }
  return Result;
}

EFI_STATUS Help(UINTN Argc, CHAR16 **Argv, SHELL_SCRIPT *Script, SHELL_STREAMS *Streams);

constexpr SHELL_COMMAND mCommands[] = {
    {u"cd", Cd, u"cd [path]          show or change the current directory"},
    {u"cls", Cls, u"cls [0-7]          clear the screen (to a background colour)"},
    {u"echo", Echo, u"echo [text|-on|-off] print text, or show script lines or not", TRUE},
    {u"exit", Exit, u"exit [/b] [code]   leave the shell (/b: only the script)", TRUE},
    {u"help", Help, u"help               this list"},
    {u"ls", Ls, u"ls [path]          list a directory"},
    {u"pause", Pause, u"pause [-q]         wait for a key"},
    {u"reset", Reset, u"reset [-c|-w|-s]   restart (cold, warm) or switch off"},
    {u"set", Set, u"set [-v] [name [value]] | set -d name   the shell's variables"},
    {u"type", Type, u"type file...       show files' text"},
};

EFI_STATUS Help(UINTN, CHAR16 **, SHELL_SCRIPT *, SHELL_STREAMS *Streams) {
  for (CONST SHELL_COMMAND &Command : mCommands) {
    ShellPrint(Streams->Out, u"%s\r\n", Command.Help);
  }
  ShellWrite(Streams->Out, u"fs<n>:             go to file system n\r\n"
                           u"<program> [args]   start a program (.efi) or script (.nsh)\r\n");
  return EFI_SUCCESS;
}

} // namespace

CONST SHELL_COMMAND *ShellFindCommand(IN CONST CHAR16 *Name) {
  for (CONST SHELL_COMMAND &Command : mCommands) {
    if (Same(Command.Name, Name)) {
      return &Command;
    }
  }
  return NULL;
}
