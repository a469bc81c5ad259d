// VelmoraLoader: placed where the boot manager starts removable media
// (\EFI\BOOT\BOOT<ARCH>.EFI), it starts the firmware's own shell at once, with
// the options that skip the shell's startup countdown, banner and mapping
// table, to run the script LOADER_SCRIPT_PATH and come back when it ends.
//
// The shell is found the way the boot manager would: the first boot option in
// BootOrder described as "EFI Internal Shell", loaded from its device path;
// an option of that name that points at the loader itself is passed over
// with a line, as starting it would start the loader again and again.
// Without a shell, or without the script on the loader's own drive, the
// loader prints a line and returns EFI_NOT_FOUND, and the boot manager goes
// on to its next option. Otherwise it returns the shell's status as an EFI
// status (LoaderShellStatus).
#include <Guid/GlobalVariable.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/SimpleTextOut.h>

#include "LoadOption.h"
#include "LoaderScript.h"

static CONST CHAR16 SHELL_DESCRIPTION[] = u"EFI Internal Shell";

// Lives as long as the shell runs: the shell reads its options in place.
static CHAR16 mShellOptions[64];

static VOID Print(IN CONST CHAR16 *Text) { gST->ConOut->OutputString(gST->ConOut, Text); }

// The global variable Name in pool memory the caller frees, or NULL.
static VOID *ReadVariable(IN CONST CHAR16 *Name, OUT UINTN *Size) {
  *Size = 0;
  if (gRT->GetVariable(Name, &gEfiGlobalVariableGuid, NULL, Size, NULL) != EFI_BUFFER_TOO_SMALL) {
    return NULL;
  }
  VOID *Data = AllocatePool(*Size);
  if (Data != NULL &&
      gRT->GetVariable(Name, &gEfiGlobalVariableGuid, NULL, Size, Data) != EFI_SUCCESS) {
    FreePool(Data);
    Data = NULL;
  }
  return Data;
}

// Whether the script is missing from the root of the loader's own drive.
// A drive with no file system of its own is not looked at: the shell
// reports a script it can't find there.
static BOOLEAN ScriptIsMissing(IN CONST EFI_LOADED_IMAGE_PROTOCOL *Own) {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume = NULL;
  EFI_FILE_PROTOCOL *Root = NULL;
  if (gBS->HandleProtocol(Own->DeviceHandle, &gEfiSimpleFileSystemProtocolGuid, (VOID **)&Volume) !=
          EFI_SUCCESS ||
      Volume->OpenVolume(Volume, &Root) != EFI_SUCCESS) {
    return FALSE;
  }
  EFI_FILE_PROTOCOL *Script = NULL;
  CONST EFI_STATUS Status =
      Root->Open(Root, &Script, u"\\" LOADER_SCRIPT_NAME, EFI_FILE_MODE_READ, 0);
  if (Status == EFI_SUCCESS) {
    Script->Close(Script);
  }
  Root->Close(Root);
  return Status == EFI_NOT_FOUND;
}

static EFI_STATUS StartShell(IN EFI_HANDLE ImageHandle, IN CONST LOADER_LOAD_OPTION *Option) {
  UINT32 OptionsSize = 0;
  EFI_STATUS Status =
      LoaderBuildShellOptions(u"" LOADER_SCRIPT_PATH, mShellOptions,
                              sizeof mShellOptions / sizeof mShellOptions[0], &OptionsSize);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_HANDLE Shell = NULL;
  Status = gBS->LoadImage(FALSE, ImageHandle, (EFI_DEVICE_PATH_PROTOCOL *)Option->FilePath, NULL, 0,
                          &Shell);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  Status = gBS->HandleProtocol(Shell, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Loaded->LoadOptions = mShellOptions;
  Loaded->LoadOptionsSize = OptionsSize;
  return LoaderShellStatus(gBS->StartImage(Shell, NULL, NULL));
}

EFI_STATUS EFIAPI UefiMain(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable) {
  (void)SystemTable;
  EFI_LOADED_IMAGE_PROTOCOL *Own = NULL;
  EFI_STATUS Status = gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&Own);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (ScriptIsMissing(Own)) {
    Print(u"" LOADER_NO_SCRIPT_LINE "\r\n");
    return EFI_NOT_FOUND;
  }
  EFI_DEVICE_PATH_PROTOCOL *OwnDevice = NULL;
  if (gBS->HandleProtocol(Own->DeviceHandle, &gEfiDevicePathProtocolGuid, (VOID **)&OwnDevice) !=
      EFI_SUCCESS) {
    OwnDevice = NULL;
  }
  UINTN OrderSize = 0;
  UINT16 *Order = (UINT16 *)ReadVariable(u"BootOrder", &OrderSize);
  for (UINTN Index = 0; Order != NULL && Index < OrderSize / sizeof(UINT16); Index++) {
    CHAR16 Name[LOADER_BOOT_OPTION_NAME_LENGTH];
    LoaderBootOptionName(Order[Index], Name);
    UINTN Size = 0;
    VOID *Data = ReadVariable(Name, &Size);
    LOADER_LOAD_OPTION Option;
    if (Data != NULL && LoaderParseLoadOption(Data, Size, &Option) == EFI_SUCCESS &&
        LoaderDescriptionIs(&Option, SHELL_DESCRIPTION)) {
      if (LoaderIsOwnImage(&Option, OwnDevice, (CONST EFI_DEVICE_PATH_PROTOCOL *)Own->FilePath)) {
        Print(u"VelmoraLoader: ");
        Print(Name);
        Print(u" \"EFI Internal Shell\" is this loader: passed over\r\n");
        FreePool(Data);
        continue;
      }
      FreePool(Order);
      Status = StartShell(ImageHandle, &Option);
      FreePool(Data);
      return Status;
    }
    FreePool(Data);
  }
  FreePool(Order);
  Print(u"VelmoraLoader: no \"EFI Internal Shell\" boot option to start\r\n");
  return EFI_NOT_FOUND;
}
