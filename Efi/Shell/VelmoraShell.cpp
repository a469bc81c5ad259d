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
// named to LoadImage, so it is left out), however many there are: a list
// cut short could leave out the shell's own.
VOID FindVolumes() {
  gShellVolumeCount = 0;
  gShellVolumes = NULL;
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
  UINTN Count = Size / sizeof(EFI_HANDLE);
  if (Count > ~(UINTN)0 / sizeof(SHELL_VOLUME)) {
    FreePool(Handles);
    return;
  }
  gShellVolumes = (SHELL_VOLUME *)AllocatePool(Count * sizeof(SHELL_VOLUME));
  for (UINTN Index = 0; gShellVolumes != NULL && Index < Count; Index++) {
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

} // namespace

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
  if (!EFI_ERROR(Status)) {
    Status = ShellJoinNesting();
    if (EFI_ERROR(Status)) {
      gBS->UninstallProtocolInterface(Handle, &gEfiShellProtocolGuid, &gShellProtocol);
    }
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Never signalled: the shell has no key that breaks a program off.
  gShellProtocol.ExecutionBreak = NULL;
  gBS->CreateEvent(0, 0, NULL, NULL, &gShellProtocol.ExecutionBreak);
  FindVolumes();
  ShellEditorInit(&mEditor);
  ShellInitInput();
  gShellExiting = FALSE;
  gShellExitStatus = EFI_SUCCESS;

  // Without a volume of its own the shell stands on none: a relative name
  // must never find another disk's file.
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
      ShellRunScript(Volume, Path, 1, Argv, NULL, NULL);
    }
  }

  while (!gShellExiting) {
    ShowPrompt();
    ShellEditorNewLine(&mEditor);
    Status = ShellReadLine(&mEditor);
    if (EFI_ERROR(Status)) {
      // A console that gives no keys ends the shell.
      gShellExitStatus = Status;
      break;
    }
    ShellRunLine(mEditor.Text, NULL);
  }

  ShellLeaveNesting();
  gBS->UninstallProtocolInterface(Handle, &gEfiShellProtocolGuid, &gShellProtocol);
  if (gShellProtocol.ExecutionBreak != NULL) {
    gBS->CloseEvent(gShellProtocol.ExecutionBreak);
    gShellProtocol.ExecutionBreak = NULL;
  }
  ShellFreeVariables();
  FreePool(gShellVolumes);
  gShellVolumes = NULL;
  gShellVolumeCount = 0;
  return gShellExitStatus;
}
