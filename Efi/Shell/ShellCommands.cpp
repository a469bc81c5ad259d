// Running a line: it is expanded, its redirections opened, split, and then
// either one of the few commands below runs or a program is started. A
// program is only ever started through the firmware's LoadImage and
// StartImage, so the firmware checks each one as it would any other image;
// none of the commands reaches memory, ports, PCI or UEFI variables.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/LoadedImage.h>

#include "CommandLine.h"
#include "ShellInternal.h"

EFI_HANDLE gShellParentImage;
BOOLEAN gShellExiting;
EFI_STATUS gShellExitStatus;
UINTN gShellScriptDepth;
BOOLEAN gShellEcho = TRUE;

namespace {

// Scripts that start scripts: deep enough for any real use, shallow enough
// for the firmware's stack.
constexpr UINTN SHELL_MAX_SCRIPT_DEPTH = 4;
// Programs started by shells, running one inside another (a shell started
// by a shell, a program's Execute): each nests on the one stack the
// firmware gives them all, and a copy of this shell knows nothing of the
// scripts and lines of the copies beneath it.
constexpr UINTN SHELL_MAX_NESTING = 4;
// The most images a walk up the parents goes through: no firmware nests
// near as deep, and one whose parents go round in a circle ends there.
constexpr UINTN SHELL_MAX_IMAGE_CHAIN = 64;
constexpr UINT8 UCS2_BYTE_ORDER_MARK[] = {0xFF, 0xFE};

typedef EFI_STATUS (*SHELL_COMMAND_FUNCTION)(UINTN Argc, CHAR16 **Argv, SHELL_SCRIPT *Script,
                                             SHELL_STREAMS *Streams);

struct SHELL_COMMAND {
  CONST CHAR16 *Name;
  SHELL_COMMAND_FUNCTION Run;
  CONST CHAR16 *Help;
  // Whether the command leaves %lasterror% as it was (echo, as in the
  // firmware's shell, so that a script can print it and test it after).
  BOOLEAN KeepsLastError = FALSE;
};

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

VOID WriteArguments(SHELL_FILE_HANDLE Stream, UINTN Argc, CHAR16 **Argv) {
  for (UINTN Index = 0; Index < Argc; Index++) {
    if (Index > 0) {
      ShellWrite(Stream, u" ");
    }
    ShellWrite(Stream, Argv[Index]);
  }
}

// ---------------------------------------------------------------------------
// The commands.

EFI_STATUS Echo(UINTN Argc, CHAR16 **Argv, SHELL_SCRIPT *, SHELL_STREAMS *Streams) {
  if (Argc == 2 && (Same(Argv[1], u"-off") || Same(Argv[1], u"-on"))) {
    gShellEcho = Same(Argv[1], u"-on");
    return EFI_SUCCESS;
  }
  if (Argc == 1) {
    ShellWrite(Streams->Out, gShellEcho ? u"Echo is on.\r\n" : u"Echo is off.\r\n");
    return EFI_SUCCESS;
  }
  WriteArguments(Streams->Out, Argc - 1, Argv + 1);
  ShellWrite(Streams->Out, u"\r\n");
  return EFI_SUCCESS;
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
  if (Next < Argc && !ReadNumber(Argv[Next++], &Code)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Next != Argc) {
    return EFI_INVALID_PARAMETER;
  }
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

EFI_STATUS Ls(UINTN Argc, CHAR16 **Argv, SHELL_SCRIPT *, SHELL_STREAMS *Streams) {
  if (Argc > 2) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Volume = 0;
  CHAR16 Path[SHELL_MAX_PATH];
  EFI_STATUS Status = ShellResolve(Argc == 2 ? Argv[1] : u".", &Volume, Path);
  EFI_FILE_PROTOCOL *File = NULL;
  if (!EFI_ERROR(Status)) {
    Status = ShellOpenOn(Volume, Path, EFI_FILE_MODE_READ, 0, &File);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_FILE_INFO *Info = ShellFileInfo(File);
  if (Info == NULL) {
    File->Close(File);
    return EFI_DEVICE_ERROR;
  }
  if ((Info->Attribute & EFI_FILE_DIRECTORY) == 0) {
    ListEntry(Streams->Out, Info);
    FreePool(Info);
    File->Close(File);
    return EFI_SUCCESS;
  }
  FreePool(Info);
  ShellPrint(Streams->Out, u"Directory of: FS%u:%s\r\n", (UINT32)Volume, Path);
  UINTN Capacity = SIZE_OF_EFI_FILE_INFO + SHELL_MAX_PATH * sizeof(CHAR16);
  Info = (EFI_FILE_INFO *)AllocatePool(Capacity + FILE_INFO_END);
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
    ListEntry(Streams->Out, Info);
  }
  if (Info == NULL) {
    Status = EFI_OUT_OF_RESOURCES;
  }
  FreePool(Info);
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

// Each file's text: UCS-2 after its byte-order mark, ASCII without one.
EFI_STATUS Type(UINTN Argc, CHAR16 **Argv, SHELL_SCRIPT *, SHELL_STREAMS *Streams) {
  if (Argc < 2) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Result = EFI_SUCCESS;
  for (UINTN Index = 1; Index < Argc; Index++) {
    EFI_FILE_PROTOCOL *File = NULL;
    EFI_STATUS Status = ShellOpen(Argv[Index], EFI_FILE_MODE_READ, 0, &File);
    if (EFI_ERROR(Status)) {
      ShellPrint(Streams->Err, u"'%s' can't be read: %r\r\n", Argv[Index], Status);
      Result = Status;
      continue;
    }
    UINT8 Bytes[256];
    CHAR16 Text[sizeof Bytes + 1];
    BOOLEAN First = TRUE;
    BOOLEAN Wide = FALSE;
    // A UCS-2 character may be cut between two reads: its first byte waits.
    UINTN Carried = 0;
    while (TRUE) {
      UINTN Size = sizeof Bytes - Carried;
      Status = File->Read(File, &Size, Bytes + Carried);
      if (!EFI_ERROR(Status) && Size > sizeof Bytes - Carried) {
        Status = EFI_DEVICE_ERROR;
      }
      if (EFI_ERROR(Status) || Size == 0) {
        break;
      }
      Size += Carried;
      UINTN At = 0;
      if (First) {
        Wide =
            Size >= 2 && Bytes[0] == UCS2_BYTE_ORDER_MARK[0] && Bytes[1] == UCS2_BYTE_ORDER_MARK[1];
        At = Wide ? 2 : 0;
        First = FALSE;
      }
      UINTN Count = 0;
      for (; At + (Wide ? 1 : 0) < Size; At += Wide ? 2 : 1) {
        Text[Count++] = Wide ? (CHAR16)(Bytes[At] | (Bytes[At + 1] << 8)) : (CHAR16)Bytes[At];
      }
      Carried = Size - At;
      if (Carried != 0) {
        Bytes[0] = Bytes[At];
      }
      Text[Count] = 0;
      ShellWrite(Streams->Out, Text);
    }
    File->Close(File);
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
    {u"exit", Exit, u"exit [/b] [code]   leave the shell (/b: only the script)"},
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

CONST SHELL_COMMAND *FindCommand(CONST CHAR16 *Name) {
  for (CONST SHELL_COMMAND &Command : mCommands) {
    if (Same(Command.Name, Name)) {
      return &Command;
    }
  }
  return NULL;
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
// Programs and scripts.

// Finds the program named Name: as given, or with .efi or .nsh after a
// name that has no extension. EFI_NOT_FOUND for none, or a directory.
EFI_STATUS FindProgram(CONST CHAR16 *Name, UINTN *Volume, CHAR16 *Path) {
  EFI_STATUS Status = ShellResolve(Name, Volume, Path);
  if (EFI_ERROR(Status)) {
    return EFI_NOT_FOUND;
  }
  UINTN BaseLength = StrLen(Path);
  CONST CHAR16 *Extensions[] = {u"", u".efi", u".nsh"};
  UINTN Tries = ShellHasExtension(Path) ? 1 : 3;
  for (UINTN Try = 0; Try < Tries; Try++) {
    UINTN ExtensionLength = StrLen(Extensions[Try]);
    if (BaseLength + ExtensionLength + 1 > SHELL_MAX_PATH) {
      break;
    }
    CopyMem(Path + BaseLength, Extensions[Try], (ExtensionLength + 1) * sizeof(CHAR16));
    EFI_FILE_PROTOCOL *File = NULL;
    if (EFI_ERROR(ShellOpenOn(*Volume, Path, EFI_FILE_MODE_READ, 0, &File))) {
      continue;
    }
    EFI_FILE_INFO *Info = ShellFileInfo(File);
    BOOLEAN IsFile = Info != NULL && (Info->Attribute & EFI_FILE_DIRECTORY) == 0;
    FreePool(Info);
    File->Close(File);
    if (IsFile) {
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// Starts the image at Path on Volume with its arguments and streams. The
// status LoadImage or StartImage answered is the result; *Loaded says
// whether the firmware took the image at all.
EFI_STATUS StartProgram(UINTN Volume, CONST CHAR16 *Path, UINTN Argc, CHAR16 **Argv,
                        CONST CHAR16 *CommandText, SHELL_STREAMS *Streams, BOOLEAN *Loaded) {
  *Loaded = FALSE;
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = ShellFileDevicePath(Volume, Path);
  if (DevicePath == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_HANDLE Image = NULL;
  EFI_STATUS Status = gBS->LoadImage(FALSE, gShellParentImage, DevicePath, NULL, 0, &Image);
  FreePool(DevicePath);
  if (EFI_ERROR(Status)) {
    // An image refused for its signature may still have been loaded.
    if (Image != NULL) {
      gBS->UnloadImage(Image);
    }
    return Status;
  }
  *Loaded = TRUE;
  // The image's load options are its command line, as a shell gives them.
  UINTN OptionsSize = (StrLen(CommandText) + 1) * sizeof(CHAR16);
  auto *Options = (CHAR16 *)AllocatePool(OptionsSize);
  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage = NULL;
  if (Options != NULL &&
      !EFI_ERROR(gBS->HandleProtocol(Image, &gEfiLoadedImageProtocolGuid, (VOID **)&LoadedImage))) {
    CopyMem(Options, CommandText, OptionsSize);
    LoadedImage->LoadOptions = Options;
    LoadedImage->LoadOptionsSize = (UINT32)OptionsSize;
  }
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters = {Argv, Argc, ShellConsoleIn(), Streams->Out,
                                              Streams->Err};
  // The shell protocol goes on the image too: it is looked for there first,
  // so a program finds this shell even where another one runs as well.
  Status = gBS->InstallProtocolInterface(&Image, &gEfiShellParametersProtocolGuid,
                                         EFI_NATIVE_INTERFACE, &Parameters);
  BOOLEAN ShellOnImage = FALSE;
  if (!EFI_ERROR(Status)) {
    ShellOnImage = !EFI_ERROR(gBS->InstallProtocolInterface(&Image, &gEfiShellProtocolGuid,
                                                            EFI_NATIVE_INTERFACE, &gShellProtocol));
    // With its output in a file, the program's console writes there too.
    SHELL_FILE_CONSOLE FileConsole;
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Screen =
        Streams->Out != ShellConsoleOut() ? ShellConsoleToFile(&FileConsole, Streams->Out) : NULL;
    UINTN ExitDataSize = 0;
    CHAR16 *ExitData = NULL;
    Status = gBS->StartImage(Image, &ExitDataSize, &ExitData);
    FreePool(ExitData);
    if (Screen != NULL) {
      ShellConsoleBack(Screen);
    }
    // The firmware unloads an application once it returns; what the shell
    // put on its handle the shell takes off, where that is still there.
    if (ShellOnImage) {
      gBS->UninstallProtocolInterface(Image, &gEfiShellProtocolGuid, &gShellProtocol);
    }
    gBS->UninstallProtocolInterface(Image, &gEfiShellParametersProtocolGuid, &Parameters);
  } else {
    gBS->UnloadImage(Image);
  }
  FreePool(Options);
  return Status;
}

// How many of the images from Image up through its parents a shell started
// (each has the parameters a shell gives its programs), at most
// SHELL_MAX_NESTING.
UINTN NestedUnderShells(EFI_HANDLE Image) {
  UINTN Count = 0;
  for (UINTN Step = 0; Image != NULL && Count < SHELL_MAX_NESTING && Step < SHELL_MAX_IMAGE_CHAIN;
       Step++) {
    VOID *Parameters = NULL;
    if (!EFI_ERROR(gBS->HandleProtocol(Image, &gEfiShellParametersProtocolGuid, &Parameters))) {
      Count++;
    }
    EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
    if (EFI_ERROR(gBS->HandleProtocol(Image, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded))) {
      break;
    }
    Image = Loaded->ParentHandle;
  }
  return Count;
}

BOOLEAN IsMapping(CONST CHAR16 *Word, UINTN *Volume) {
  CONST CHAR16 *Rest = NULL;
  UINTN WordLength = StrLen(Word);
  return WordLength > 0 && Word[WordLength - 1] == u':' &&
         !EFI_ERROR(ShellSplitMapping(Word, Volume, &Rest)) && *Rest == 0 &&
         *Volume != SHELL_CURRENT_VOLUME;
}

// How the line's status goes into %lasterror%.
enum LAST_ERROR_KIND { LastErrorCode, LastErrorImages, LastErrorKept };

// What the line runs, once split; CommandText is its text before the split
// (a script's arguments are split from it again, keeping their quotes).
// *Kind says whether the result is a program's own status (kept as it is),
// a command's code, or nothing for %lasterror%.
EFI_STATUS Dispatch(UINTN Argc, CHAR16 **Argv, CHAR16 *CommandText, SHELL_SCRIPT *Script,
                    SHELL_STREAMS *Streams, LAST_ERROR_KIND *Kind, CHAR16 *Path,
                    CHAR16 **Arguments) {
  *Kind = LastErrorCode;
  CONST SHELL_COMMAND *Command = FindCommand(Argv[0]);
  if (Command != NULL) {
    *Kind = Command->KeepsLastError ? LastErrorKept : LastErrorCode;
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
  if (EFI_ERROR(FindProgram(Argv[0], &Volume, Path))) {
    ShellPrint(Streams->Err, u"'%s' is not a command or program here.\r\n", Argv[0]);
    return EFI_NOT_FOUND;
  }
  if (ShellEndsWith(Path, u".nsh")) {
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
  if (NestedUnderShells(gShellParentImage) >= SHELL_MAX_NESTING) {
    ShellPrint(Streams->Err,
               u"'%s' is not started: programs started by shells nest %u deep at most.\r\n",
               Argv[0], (UINT32)SHELL_MAX_NESTING);
    return EFI_OUT_OF_RESOURCES;
  }
  BOOLEAN Loaded = FALSE;
  EFI_STATUS Status = StartProgram(Volume, Path, Argc, Argv, CommandText, Streams, &Loaded);
  if (!Loaded) {
    ShellPrint(Streams->Err, u"Command Error Status: %r\r\n", Status);
  }
  *Kind = LastErrorImages;
  return Status;
}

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

// A script being run, as LINE_RUN: its line, its %0 and its shown prompt.
struct SCRIPT_RUN {
  CHAR16 Line[SHELL_MAX_LINE];
  CHAR16 Name[SHELL_MAX_PATH + 8];
  CHAR16 Prompt[SHELL_MAX_PATH + 8];
};

CONST CHAR16 *NO_MEMORY = u"The shell has no memory left to run the line.\r\n";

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
    ShellWrite(Streams.Err, NO_MEMORY);
    ShellSetLastError(EFI_OUT_OF_RESOURCES & ~EFI_ERROR_BIT);
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = ShellExpandLine(Line, Run->Text, SHELL_MAX_LINE, LookUp, Script);
  UINTN RedirectionCount = 0;
  if (!EFI_ERROR(Status)) {
    Status = ShellTakeRedirections(Run->Text, Run->Redirections, &RedirectionCount);
  }
  CopyMem(Run->CommandText, Run->Text, sizeof Run->Text);
  UINTN Argc = 0;
  if (!EFI_ERROR(Status)) {
    Status = ShellSplitCommandLine(Run->Text, Run->Argv, SHELL_MAX_ARGUMENTS, &Argc);
  }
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
  for (; Opened < RedirectionCount; Opened++) {
    Status = OpenRedirection(&Run->Redirections[Opened], &Run->Open[Opened]);
    if (EFI_ERROR(Status)) {
      ShellPrint(Streams.Err, u"'%s' can't be written: %r\r\n", Run->Redirections[Opened].Target,
                 Status);
      break;
    }
    if (Run->Redirections[Opened].Stream == ShellStreamError) {
      Streams.Err = &Run->Open[Opened].Stream;
    } else {
      Streams.Out = &Run->Open[Opened].Stream;
    }
  }
  LAST_ERROR_KIND Kind = LastErrorCode;
  if (!EFI_ERROR(Status)) {
    Status = Dispatch(Argc, Run->Argv, Run->CommandText, Script, &Streams, &Kind, Run->Path,
                      Run->Arguments);
  }
  for (UINTN Index = 0; Index < Opened; Index++) {
    if (Run->Open[Index].File != NULL) {
      Run->Open[Index].File->Close(Run->Open[Index].File);
    }
  }
  FreePool(Run);
  // A command's status is its code alone; a program's is what it returned.
  if (Kind != LastErrorKept) {
    ShellSetLastError(Kind == LastErrorImages ? Status : Status & ~EFI_ERROR_BIT);
  }
  return Status;
}

EFI_STATUS ShellRunScript(IN UINTN Volume, IN CONST CHAR16 *Path, IN UINTN Argc, IN CHAR16 **Argv,
                          IN SHELL_STREAMS *Streams OPTIONAL, OUT BOOLEAN *Ran OPTIONAL) {
  if (Ran != NULL) {
    *Ran = FALSE;
  }
  if (gShellScriptDepth == SHELL_MAX_SCRIPT_DEPTH) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_FILE_PROTOCOL *File = NULL;
  EFI_STATUS Status = ShellOpenOn(Volume, Path, EFI_FILE_MODE_READ, 0, &File);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // What the file's entry claims is a claim, checked in 64 bits before it
  // sizes anything; the script is what the file system returns.
  UINT8 *Bytes = NULL;
  UINTN Size = 0;
  UINT64 Claimed = 0;
  Status = ShellReadFileBytes(File, SHELL_MAX_SCRIPT_SIZE, &Bytes, &Size, &Claimed);
  File->Close(File);
  if (Status == EFI_BAD_BUFFER_SIZE) {
    ShellPrint(ShellConsoleOut(),
               u"'%s' is too large to run: its entry says %lu bytes, a script has at most %lu.\r\n",
               Path, Claimed, (UINT64)SHELL_MAX_SCRIPT_SIZE);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *Run = (SCRIPT_RUN *)AllocatePool(sizeof(SCRIPT_RUN));
  if (Run == NULL) {
    FreePool(Bytes);
    ShellWrite(Streams != NULL ? Streams->Err : ShellConsoleOut(), NO_MEMORY);
    return EFI_OUT_OF_RESOURCES;
  }

  // %0 is the script's whole path, on the volume it was read from.
  UnicodeSPrint(Run->Name, sizeof Run->Name, u"FS%u:%s", (UINT32)Volume, Path);
  SHELL_SCRIPT Script = {Argc, Argv, Run->Name, {ShellConsoleOut(), ShellConsoleOut()}, FALSE,
                         EFI_SUCCESS};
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
      if (gShellCurrentVolume < gShellVolumeCount) {
        ShellCurrentDirectoryText(gShellCurrentVolume, Run->Prompt);
        ShellPrint(Script.Streams.Out, u"%s> %s\r\n", Run->Prompt, Start);
      } else {
        ShellPrint(Script.Streams.Out, u"Shell> %s\r\n", Start);
      }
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
