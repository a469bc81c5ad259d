// What the parts of the shell share: its file systems and where it stands
// on them (ShellVolumes.cpp), its standard streams (ShellStreams.cpp), its
// variables (ShellVariables.cpp), its protocol (ShellProtocol.cpp), and the
// running of lines (ShellLine.cpp), commands (ShellCommands.cpp), scripts
// (ShellScript.cpp) and programs (ShellProgram.cpp).
#pragma once

#include <Protocol/DevicePath.h>
#include <Protocol/File.h>
#include <Protocol/Shell.h>
#include <Protocol/ShellParameters.h>
#include <Protocol/SimpleTextIn.h>
#include <Protocol/SimpleTextOut.h>

#include "LineEditor.h"
#include "ScriptReader.h"
#include "ShellPath.h"

// A file system, named fs<index> by its place in the firmware's list.
struct SHELL_VOLUME {
  EFI_HANDLE Handle;
  EFI_DEVICE_PATH_PROTOCOL *DevicePath;
  CHAR16 Directory[SHELL_MAX_PATH]; // where the shell stands on it
};

// Every file system the firmware has, however many: in pool memory, made
// at the start and freed at the end.
extern SHELL_VOLUME *gShellVolumes;
extern UINTN gShellVolumeCount;
// SHELL_CURRENT_VOLUME while there is none.
extern UINTN gShellCurrentVolume;

// The console as the shell found it.
extern EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *gShellConsole;

// The shell's own protocol, as installed; IsRootShell answers Root.
extern EFI_SHELL_PROTOCOL gShellProtocol;
VOID ShellSetRootShell(IN BOOLEAN Root);

// Every SHELL_FILE_HANDLE of this shell is an EFI_FILE_PROTOCOL.
inline EFI_FILE_PROTOCOL *ShellFileOf(SHELL_FILE_HANDLE Handle) {
  return (EFI_FILE_PROTOCOL *)Handle;
}

// The standard streams' files: keys in, text out to the console.
SHELL_FILE_HANDLE ShellConsoleIn();
SHELL_FILE_HANDLE ShellConsoleOut();

// Where a command's output goes.
struct SHELL_STREAMS {
  SHELL_FILE_HANDLE Out;
  SHELL_FILE_HANDLE Err;
};

// A file that a redirection writes to, as a standard stream: UCS-2 as it
// stands, or one byte a character for `>a`; nothing at all for NUL, which
// keeps nothing. Nothing of the target is touched until the command runs:
// the stream begins at its first write, or when the command has run without
// writing (ShellEndRedirect); a command not found, or an image the firmware
// refuses, leaves the file as it was. `>` over a file writes the new text
// to a file beside it (Beside), which takes the old one's place only once
// the command is over and every write went through.
struct SHELL_REDIRECT_FILE {
  EFI_FILE_PROTOCOL Protocol;
  BOOLEAN Nul;
  BOOLEAN Ascii;
  BOOLEAN Append;
  UINTN Volume;
  CHAR16 Path[SHELL_MAX_PATH];
  BOOLEAN Begun;
  // What is written to once begun (the target, or the file beside it);
  // NULL when it could not be opened.
  EFI_FILE_PROTOCOL *File;
  // The file beside the target while it holds the new text; empty else.
  CHAR16 Beside[SHELL_MAX_PATH + 8];
  // The first write that failed (or the file that did not open): every
  // write after it fails too, and the old file stays.
  EFI_STATUS Failed;
};
// The target resolved and checked (a directory is refused with
// EFI_ACCESS_DENIED), nothing opened or written.
EFI_STATUS ShellPrepareRedirect(OUT SHELL_REDIRECT_FILE *Redirect,
                                IN CONST SHELL_REDIRECTION *Redirection);
// Whether two prepared redirections write one file: the same file system
// and the same path in any case, as FAT compares names. NUL is no file.
BOOLEAN ShellSameRedirectFile(IN CONST SHELL_REDIRECT_FILE *A, IN CONST SHELL_REDIRECT_FILE *B);
// Once the command is over: Ran says whether it ran at all (a redirection
// of a command that ran holds its output, if only the byte-order mark; of
// one that did not, it is left as it was unless written to). The new text
// takes the old file's place, or, after a failed write, goes and the old
// file stays; the result is the failure, if any. Closes what it opened.
// Beside is left naming the new text's file only where the old file is
// gone and the new one could not take its name.
EFI_STATUS ShellEndRedirect(IN OUT SHELL_REDIRECT_FILE *Redirect, IN BOOLEAN Ran);

// The console a program is given while its standard output is a file.
struct SHELL_FILE_CONSOLE {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol;
  SIMPLE_TEXT_OUTPUT_MODE Mode;
  SHELL_FILE_HANDLE Out;
};
// Puts Console, writing to Out, in the system table's ConOut; answers the
// console it replaced, for ShellConsoleBack.
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ShellConsoleToFile(OUT SHELL_FILE_CONSOLE *Console,
                                                    IN SHELL_FILE_HANDLE Out);
VOID ShellConsoleBack(IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Previous);

// Writes Text (NUL-ended) or formats to a stream; the stream's status
// (a file that is full says EFI_VOLUME_FULL).
EFI_STATUS ShellWrite(IN SHELL_FILE_HANDLE Stream, IN CONST CHAR16 *Text);
EFI_STATUS ShellPrint(IN SHELL_FILE_HANDLE Stream, IN CONST CHAR16 *Format, ...);

// What a line or a script says when there is no pool block to run it in.
inline constexpr CHAR16 SHELL_NO_MEMORY[] = u"The shell has no memory left to run the line.\r\n";

// The variables: lasterror, then those set.
CONST CHAR16 *ShellGetVariable(IN CONST CHAR16 *Name, IN UINTN Length);
EFI_STATUS ShellSetVariable(IN CONST CHAR16 *Name, IN CONST CHAR16 *Value);
// Each variable set, in order, to Stream, as `name = value`.
VOID ShellListVariables(IN SHELL_FILE_HANDLE Stream);
// Every name, lasterror first, each NUL-ended, and one more NUL after the
// last (GetEnv(NULL)): kept until the next call or ShellFreeVariables;
// NULL without memory for it.
CONST CHAR16 *ShellVariableNames();
VOID ShellFreeVariables();
VOID ShellSetLastError(IN UINTN Status);
UINTN ShellLastError();

// The root of the file system on DeviceHandle (the protocol's
// OpenRootByHandle): EFI_NOT_FOUND where there is none.
EFI_STATUS EFIAPI ShellOpenRootByHandle(IN EFI_HANDLE DeviceHandle,
                                        OUT SHELL_FILE_HANDLE *FileHandle);
// Text (`fs1:\x`, `..\y`, `z`) as a file system and a path from its root.
EFI_STATUS ShellResolve(IN CONST CHAR16 *Text, OUT UINTN *Volume, OUT CHAR16 *Path);
// Opens Path on Volume (from ShellResolve).
EFI_STATUS ShellOpenOn(IN UINTN Volume, IN CONST CHAR16 *Path, IN UINT64 Mode, IN UINT64 Attributes,
                       OUT EFI_FILE_PROTOCOL **File);
EFI_STATUS ShellOpen(IN CONST CHAR16 *Text, IN UINT64 Mode, IN UINT64 Attributes,
                     OUT EFI_FILE_PROTOCOL **File);
// The file's information in pool memory the caller frees, or NULL; its
// name is NUL-ended inside the block whatever the file system wrote.
EFI_FILE_INFO *ShellFileInfo(IN EFI_FILE_PROTOCOL *File);
// The most a file's information may take (a name of 32767 characters; FAT's
// longest is 255), and the bytes a block for it has after what the file
// system wrote, which ShellEndFileInfo clears so that the name ends there at
// the latest, whether it was cut at an even byte or an odd one.
constexpr UINTN SHELL_MAX_FILE_INFO = SIZE_OF_EFI_FILE_INFO + 32768 * sizeof(CHAR16);
constexpr UINTN FILE_INFO_END = 2 * sizeof(CHAR16);
VOID ShellEndFileInfo(IN OUT EFI_FILE_INFO *Info, IN UINTN Size);
// The file's bytes from its start, in pool memory the caller frees: no more
// than its information claims, and only what the file system returns (read
// until it returns none), so *Size may be less than *Claimed.
// EFI_BAD_BUFFER_SIZE, with nothing read, when it claims more than Limit.
EFI_STATUS ShellReadFileBytes(IN EFI_FILE_PROTOCOL *File, IN UINTN Limit, OUT UINT8 **Bytes,
                              OUT UINTN *Size, OUT UINT64 *Claimed);
// The device path of Path on Volume, in pool memory the caller frees.
EFI_DEVICE_PATH_PROTOCOL *ShellFileDevicePath(IN UINTN Volume, IN CONST CHAR16 *Path);
// The current directory as `FS0:\dir`, into Out (SHELL_MAX_PATH + 8).
VOID ShellCurrentDirectoryText(IN UINTN Volume, OUT CHAR16 *Out);

// A script being run: its arguments as given, quotes kept (%1 on; Argv[0]
// is the name it was called by), its path as %0 shows it (`FS0:\x.nsh`),
// where its lines write unless they redirect themselves, and whether
// `exit /b` or a line that does not read ended it.
struct SHELL_SCRIPT {
  UINTN Argc;
  CHAR16 **Argv;
  CONST CHAR16 *Name;
  SHELL_STREAMS Streams;
  BOOLEAN Ended;
  // The status of the line that does not read, which ended the script.
  EFI_STATUS LineError;
};

// A command of the shell's own: it runs with the line's arguments, the
// script it is in (NULL at the prompt) and the line's streams.
typedef EFI_STATUS (*SHELL_COMMAND_FUNCTION)(UINTN Argc, CHAR16 **Argv, SHELL_SCRIPT *Script,
                                             SHELL_STREAMS *Streams);

struct SHELL_COMMAND {
  CONST CHAR16 *Name;
  SHELL_COMMAND_FUNCTION Run;
  CONST CHAR16 *Help;
  // Whether the command sees to %lasterror% itself: echo leaves it as it
  // was (as in the firmware's shell, so that a script can print it and test
  // it after), exit sets it to its code, every bit of it, where a command's
  // status would lose the top one.
  BOOLEAN SetsLastError = FALSE;
};

// The command of that name, in any case, or NULL.
CONST SHELL_COMMAND *ShellFindCommand(IN CONST CHAR16 *Name);

// Programs started by shells, running one inside another (a shell started
// by a shell, a program's Execute): each nests on the one stack the
// firmware gives them all, and a copy of this shell knows nothing of the
// scripts and lines of the copies beneath it.
constexpr UINTN SHELL_MAX_NESTING = 4;
// The programs that copies of this shell started and that still run: one
// count for every copy, on a handle of its own that the first copy running
// makes and the others find by its protocol, never by way of an image's
// ParentHandle, which whoever loads the image chooses.
struct SHELL_NESTING {
  UINTN Running;
};
inline constexpr EFI_GUID gVelmoraShellNestingGuid = {
    0xff1caca2, 0xae9e, 0x45bf, {0xae, 0x13, 0x57, 0x1b, 0xaf, 0xe0, 0x27, 0x8d}};
// Finds the count the copies running keep, or makes it for them; for
// ShellLeaveNesting once the shell ends.
EFI_STATUS ShellJoinNesting();
VOID ShellLeaveNesting();
// How deep programs started by shells nest where Image starts one, at most
// SHELL_MAX_NESTING: the count the copies of this shell keep, or how many
// of the images from Image up through its parents a shell started (each has
// the parameters a shell gives its programs), whichever is more. The
// parents see shells that are not this one, and can only be made to say
// less.
UINTN ShellNestedUnderShells(IN EFI_HANDLE Image);
// Finds the program named Name: as given, or with .efi or .nsh after a
// name that has no extension, into Volume and Path (SHELL_MAX_PATH).
// EFI_NOT_FOUND for none, or a directory.
EFI_STATUS ShellFindProgram(IN CONST CHAR16 *Name, OUT UINTN *Volume, OUT CHAR16 *Path);
// Starts the image at Path on Volume with its arguments and streams, its
// command line (CommandText) as its load options. The status LoadImage or
// StartImage answered is the result; *Loaded says whether the firmware took
// the image at all.
EFI_STATUS ShellStartProgram(IN UINTN Volume, IN CONST CHAR16 *Path, IN UINTN Argc,
                             IN CHAR16 **Argv, IN CONST CHAR16 *CommandText,
                             IN SHELL_STREAMS *Streams, OUT BOOLEAN *Loaded);

// Runs one line as the prompt or a script gives it; sets %lasterror% and
// answers what the command returned.
EFI_STATUS ShellRunLine(IN CONST CHAR16 *Line, IN SHELL_SCRIPT *Script OPTIONAL);
// Runs a script file with its arguments (quotes kept), its lines writing
// to Streams (NULL: the console). A script started from the prompt leaves
// the echo as it found it; one started by a script shares its caller's.
// *Ran says whether its lines were run at all (the file was there, read
// and not too deep), whatever they did.
EFI_STATUS ShellRunScript(IN UINTN Volume, IN CONST CHAR16 *Path, IN UINTN Argc, IN CHAR16 **Argv,
                          IN SHELL_STREAMS *Streams OPTIONAL, OUT BOOLEAN *Ran OPTIONAL);
// A flow command a line named once its variables were put in, which the
// look at the script before it ran could not see (`%cmd% a == b`): said on
// the line's error stream, and its script ends there.
EFI_STATUS ShellRefuseFlowCommand(IN CONST CHAR16 *Name, IN SHELL_SCRIPT *Script OPTIONAL,
                                  IN SHELL_STREAMS *Streams);
// The image programs are loaded for: the shell's own, or the program whose
// Execute runs the line.
extern EFI_HANDLE gShellParentImage;
// Whether `exit` asked the shell to end, and with what.
extern BOOLEAN gShellExiting;
extern EFI_STATUS gShellExitStatus;
// How many scripts are running now.
extern UINTN gShellScriptDepth;
// Whether script lines are shown before they run.
extern BOOLEAN gShellEcho;

// Waits for a key from the console.
EFI_STATUS ShellReadKey(OUT EFI_INPUT_KEY *Key);
// Reads a line into Editor (after ShellEditorNewLine), echoing and editing
// it on the console.
EFI_STATUS ShellReadLine(IN OUT SHELL_LINE_EDITOR *Editor);
// Standard input from the console, for a program's Read: one line as
// typed, edited on the screen, without its line end and with a NUL after
// it, in at most *BufferSize bytes (ShellEditorReadLimit). The programs'
// lines keep a history of their own, which ShellInitInput empties.
EFI_STATUS ShellReadInput(IN OUT UINTN *BufferSize, OUT VOID *Buffer);
VOID ShellInitInput();
