// Programs: found by name on a file system, and started only through the
// firmware's LoadImage and StartImage, so that the firmware checks each one
// as it would any other image. Each gets the shell's parameters and the
// shell protocol on its handle, and its command line as its load options.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/LoadedImage.h>

#include "CommandLine.h"
#include "ShellInternal.h"

EFI_HANDLE gShellParentImage;

namespace {

// The count of the copies running (ShellJoinNesting), and, in the copy that
// made it, the handle it is on.
SHELL_NESTING *mNesting;
SHELL_NESTING mOwnNesting;
EFI_HANDLE mNestingHandle;

// The most images a walk up the parents goes through: no firmware nests
// near as deep, and one whose parents go round in a circle ends there.
constexpr UINTN SHELL_MAX_IMAGE_CHAIN = 64;

// The image's load options are its command line, as a shell gives them: in
// pool memory the caller frees once the image has returned (NULL when there
// was no memory for them, and the image has none).
CHAR16 *GiveLoadOptions(EFI_HANDLE Image, CONST CHAR16 *CommandText) {
  UINTN OptionsSize = (StrLen(CommandText) + 1) * sizeof(CHAR16);
  auto *Options = (CHAR16 *)AllocatePool(OptionsSize);
  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage = NULL;
  if (Options != NULL &&
      !EFI_ERROR(gBS->HandleProtocol(Image, &gEfiLoadedImageProtocolGuid, (VOID **)&LoadedImage))) {
    CopyMem(Options, CommandText, OptionsSize);
    LoadedImage->LoadOptions = Options;
    LoadedImage->LoadOptionsSize = (UINT32)OptionsSize;
  }
  return Options;
}

// Starts the loaded Image with its parameters and the shell protocol on its
// handle, and takes them off again after; an image they could not be put
// on is unloaded, not started. StartImage's status, or why it was not
// started.
EFI_STATUS RunImage(EFI_HANDLE Image, UINTN Argc, CHAR16 **Argv, SHELL_STREAMS *Streams) {
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters = {Argv, Argc, ShellConsoleIn(), Streams->Out,
                                              Streams->Err};
  // The shell protocol goes on the image too: it is looked for there first,
  // so a program finds this shell even where another one runs as well.
  EFI_STATUS Status = gBS->InstallProtocolInterface(&Image, &gEfiShellParametersProtocolGuid,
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
    mNesting->Running++;
    Status = gBS->StartImage(Image, &ExitDataSize, &ExitData);
    mNesting->Running--;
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
  return Status;
}

} // namespace

// Finds the program named Name: as given, or with .efi or .nsh after a
// name that has no extension. EFI_NOT_FOUND for none, or a directory.
EFI_STATUS ShellFindProgram(IN CONST CHAR16 *Name, OUT UINTN *Volume, OUT CHAR16 *Path) {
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

EFI_STATUS ShellStartProgram(IN UINTN Volume, IN CONST CHAR16 *Path, IN UINTN Argc,
                             IN CHAR16 **Argv, IN CONST CHAR16 *CommandText,
                             IN SHELL_STREAMS *Streams, OUT BOOLEAN *Loaded) {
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
  CHAR16 *Options = GiveLoadOptions(Image, CommandText);
  Status = RunImage(Image, Argc, Argv, Streams);
  FreePool(Options);
  return Status;
}

EFI_STATUS ShellJoinNesting() {
  mNestingHandle = NULL;
  if (!EFI_ERROR(gBS->LocateProtocol(&gVelmoraShellNestingGuid, NULL, (VOID **)&mNesting))) {
    return EFI_SUCCESS;
  }
  mOwnNesting.Running = 0;
  mNesting = &mOwnNesting;
  EFI_STATUS Status = gBS->InstallProtocolInterface(&mNestingHandle, &gVelmoraShellNestingGuid,
                                                    EFI_NATIVE_INTERFACE, &mOwnNesting);
  if (EFI_ERROR(Status)) {
    mNestingHandle = NULL;
    mNesting = NULL;
  }
  return Status;
}

VOID ShellLeaveNesting() {
  if (mNestingHandle != NULL) {
    gBS->UninstallProtocolInterface(mNestingHandle, &gVelmoraShellNestingGuid, &mOwnNesting);
    mNestingHandle = NULL;
  }
  mNesting = NULL;
}

UINTN ShellNestedUnderShells(IN EFI_HANDLE Image) {
  if (mNesting->Running >= SHELL_MAX_NESTING) {
    return SHELL_MAX_NESTING;
  }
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
  return Count > mNesting->Running ? Count : mNesting->Running;
}
