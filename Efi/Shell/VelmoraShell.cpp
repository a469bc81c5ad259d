// VelmoraShell: a small UEFI Shell. It installs the shell protocol, finds
// the file systems (fs0:, fs1:, ... in the firmware's order), runs
// startup.nsh from the volume it was itself loaded from, never from another
// disk, and then reads lines at a prompt until `exit`.
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/SimpleTextIn.h>

#include "LineEditor.h"
#include "ShellInternal.h"

namespace {

SHELL_LINE_EDITOR mEditor;

// Every file system, each with its device path (without one it can't be
// named to LoadImage, so it is left out).
VOID FindVolumes() {
  gShellVolumeCount = 0;
  UINTN Size = 0;
  EFI_STATUS Status =
      gBS->LocateHandle(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, NULL, &Size, NULL);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return;
  }
  auto *Handles = (EFI_HANDLE *)AllocatePool(Size);
  if (Handles == NULL || EFI_ERROR(gBS->LocateHandle(ByProtocol, &gEfiSimpleFileSystemProtocolGuid,
                                                     NULL, &Size, Handles))) {
    FreePool(Handles);
    return;
  }
  for (UINTN Index = 0; Index < Size / sizeof(EFI_HANDLE) && gShellVolumeCount < SHELL_MAX_VOLUMES;
       Index++) {
    EFI_DEVICE_PATH_PROTOCOL *DevicePath = NULL;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiDevicePathProtocolGuid,
                                      (VOID **)&DevicePath))) {
      continue;
    }
    SHELL_VOLUME &Volume = gShellVolumes[gShellVolumeCount++];
    Volume.Handle = Handles[Index];
    Volume.DevicePath = DevicePath;
    Volume.Directory[0] = u'\\';
    Volume.Directory[1] = 0;
  }
  FreePool(Handles);
}

// The file system the shell was loaded from, or SHELL_CURRENT_VOLUME.
UINTN OwnVolume(EFI_HANDLE ImageHandle) {
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  if (EFI_ERROR(gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded))) {
    return SHELL_CURRENT_VOLUME;
  }
  for (UINTN Index = 0; Index < gShellVolumeCount; Index++) {
    if (gShellVolumes[Index].Handle == Loaded->DeviceHandle) {
      return Index;
    }
  }
  return SHELL_CURRENT_VOLUME;
}

VOID ShowPrompt() {
  CHAR16 Prompt[SHELL_MAX_PATH + 8];
  if (gShellCurrentVolume < gShellVolumeCount) {
    ShellCurrentDirectoryText(gShellCurrentVolume, Prompt);
    ShellPrint(ShellConsoleOut(), u"%s> ", Prompt);
  } else {
    ShellWrite(ShellConsoleOut(), u"Shell> ");
  }
}

// Where the line's character Offset stands, from the line's start.
VOID MoveTo(UINTN StartColumn, UINTN StartRow, UINTN Offset) {
  UINTN Columns = 80;
  UINTN Rows = 25;
  gShellConsole->QueryMode(gShellConsole, (UINTN)gShellConsole->Mode->Mode, &Columns, &Rows);
  UINTN Cell = StartColumn + Offset;
  gShellConsole->SetCursorPosition(gShellConsole, Cell % Columns, StartRow + Cell / Columns);
}

// Reads a line at the prompt into the editor; the console shows it as it
// changes. A key typed at the line's end is only printed; anything else
// draws the line again from its start, blanking what it no longer holds.
EFI_STATUS ReadLine() {
  ShellEditorNewLine(&mEditor);
  UINTN StartColumn = (UINTN)gShellConsole->Mode->CursorColumn;
  UINTN StartRow = (UINTN)gShellConsole->Mode->CursorRow;
  while (TRUE) {
    EFI_INPUT_KEY Key;
    EFI_STATUS Status = ShellReadKey(&Key);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    UINTN OldLength = mEditor.Length;
    UINTN OldCursor = mEditor.Cursor;
    SHELL_EDIT_RESULT Result = ShellEditorKey(&mEditor, Key);
    if (Result == ShellEditEntered) {
      ShellWrite(ShellConsoleOut(), u"\r\n");
      return EFI_SUCCESS;
    }
    if (Result == ShellEditUnchanged) {
      continue;
    }
    if (OldCursor == OldLength && mEditor.Length == OldLength + 1 &&
        mEditor.Cursor == mEditor.Length) {
      CHAR16 Typed[2] = {mEditor.Text[OldLength], 0};
      ShellWrite(ShellConsoleOut(), Typed);
      continue;
    }
    MoveTo(StartColumn, StartRow, 0);
    ShellWrite(ShellConsoleOut(), mEditor.Text);
    for (UINTN Index = mEditor.Length; Index < OldLength; Index++) {
      ShellWrite(ShellConsoleOut(), u" ");
    }
    // Output that reached the screen's last row scrolled it: the line's
    // start moved up with it.
    UINTN Drawn = mEditor.Length > OldLength ? mEditor.Length : OldLength;
    UINTN Columns = 80;
    UINTN Rows = 25;
    gShellConsole->QueryMode(gShellConsole, (UINTN)gShellConsole->Mode->Mode, &Columns, &Rows);
    UINTN EndRow = StartRow + (StartColumn + Drawn) / Columns;
    if (EndRow >= Rows) {
      StartRow -= EndRow - (Rows - 1) <= StartRow ? EndRow - (Rows - 1) : StartRow;
    }
    MoveTo(StartColumn, StartRow, mEditor.Cursor);
  }
}

} // namespace

EFI_STATUS ShellReadKey(OUT EFI_INPUT_KEY *Key) {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn = gST->ConIn;
  while (TRUE) {
    EFI_STATUS Status = ConIn->ReadKeyStroke(ConIn, Key);
    if (Status != EFI_NOT_READY) {
      return Status;
    }
    UINTN Index = 0;
    Status = gBS->WaitForEvent(1, &ConIn->WaitForKey, &Index);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
}

EFI_STATUS EFIAPI ShellMain(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable) {
  // Every start begins afresh, also where the same image is started again
  // without being loaded again (the simulation's host image).
  gShellConsole = SystemTable->ConOut;
  gShellParentImage = ImageHandle;
  gShellEcho = TRUE;
  gShellScriptDepth = 0;
  gShellCurrentVolume = SHELL_CURRENT_VOLUME;
  ShellSetLastError(EFI_SUCCESS);
  VOID *Other = NULL;
  ShellSetRootShell(EFI_ERROR(gBS->LocateProtocol(&gEfiShellProtocolGuid, NULL, &Other)));
  // On the shell's own image handle, unless a shell that started this one
  // put its protocol there already: then on a handle of its own.
  EFI_HANDLE Handle = ImageHandle;
  EFI_STATUS Status = gBS->InstallProtocolInterface(&Handle, &gEfiShellProtocolGuid,
                                                    EFI_NATIVE_INTERFACE, &gShellProtocol);
  if (EFI_ERROR(Status)) {
    Handle = NULL;
    Status = gBS->InstallProtocolInterface(&Handle, &gEfiShellProtocolGuid, EFI_NATIVE_INTERFACE,
                                           &gShellProtocol);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Never signalled: the shell has no key that breaks a program off.
  gShellProtocol.ExecutionBreak = NULL;
  gBS->CreateEvent(0, 0, NULL, NULL, &gShellProtocol.ExecutionBreak);
  FindVolumes();
  ShellEditorInit(&mEditor);
  gShellExiting = FALSE;
  gShellExitStatus = EFI_SUCCESS;

  UINTN Own = OwnVolume(ImageHandle);
  if (Own != SHELL_CURRENT_VOLUME) {
    gShellCurrentVolume = Own;
    UINTN Volume = Own;
    CHAR16 Path[SHELL_MAX_PATH] = u"\\startup.nsh";
    EFI_FILE_PROTOCOL *File = NULL;
    if (!EFI_ERROR(ShellOpenOn(Volume, Path, EFI_FILE_MODE_READ, 0, &File))) {
      File->Close(File);
      CHAR16 Name[] = u"startup.nsh";
      CHAR16 *Argv[] = {Name, NULL};
      ShellRunScript(Volume, Path, 1, Argv);
    }
  } else if (gShellVolumeCount > 0) {
    gShellCurrentVolume = 0;
  }

  while (!gShellExiting) {
    ShowPrompt();
    Status = ReadLine();
    if (EFI_ERROR(Status)) {
      // A console that gives no keys ends the shell.
      gShellExitStatus = Status;
      break;
    }
    ShellRunLine(mEditor.Text, NULL);
  }

  gBS->UninstallProtocolInterface(Handle, &gEfiShellProtocolGuid, &gShellProtocol);
  if (gShellProtocol.ExecutionBreak != NULL) {
    gBS->CloseEvent(gShellProtocol.ExecutionBreak);
    gShellProtocol.ExecutionBreak = NULL;
  }
  ShellFreeVariables();
  return gShellExitStatus;
}
