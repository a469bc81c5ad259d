// Finds the shell the application runs under. A UEFI Shell 2.0 offers the
// shell protocol and puts the parameters protocol on the image handle; the
// older shell is looked for only when either of those is missing.
#include "UefiShellLibInternal.h"

#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/SimpleTextOut.h>

EFI_SHELL_PROTOCOL *gEfiShellProtocol;
EFI_SHELL_PARAMETERS_PROTOCOL *gEfiShellParametersProtocol;

namespace {

EFI_HANDLE mImageHandle;
// The shell protocol is opened on the image handle when the shell put it
// there; one found elsewhere was located, not opened, and is not closed.
BOOLEAN mShellProtocolOpened;
EFI_SHELL_ENVIRONMENT2 *mEfiShellEnvironment2;
EFI_HANDLE mEfiShellEnvironment2Handle;
EFI_SHELL_INTERFACE *mEfiShellInterface;

template <typename PROTOCOL> PROTOCOL *OpenOn(EFI_HANDLE Handle, CONST EFI_GUID *Guid) {
  VOID *Interface = NULL;
  EFI_STATUS Status = gBS->OpenProtocol(Handle, Guid, &Interface, mImageHandle, NULL,
                                        EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  return EFI_ERROR(Status) ? NULL : (PROTOCOL *)Interface;
}

// The first handle that carries the older shell's environment, or NULL.
EFI_HANDLE FindShellEnvironmentHandle() {
  EFI_HANDLE Handle = NULL;
  UINTN Size = sizeof(Handle);
  EFI_STATUS Status =
      gBS->LocateHandle(ByProtocol, &gEfiShellEnvironment2Guid, NULL, &Size, &Handle);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    auto *Handles = (EFI_HANDLE *)AllocatePool(Size);
    if (Handles == NULL) {
      return NULL;
    }
    Status = gBS->LocateHandle(ByProtocol, &gEfiShellEnvironment2Guid, NULL, &Size, Handles);
    Handle = EFI_ERROR(Status) ? NULL : Handles[0];
    FreePool(Handles);
  }
  return EFI_ERROR(Status) ? NULL : Handle;
}

VOID CloseOn(EFI_HANDLE Handle, CONST EFI_GUID *Guid) {
  gBS->CloseProtocol(Handle, Guid, mImageHandle, NULL);
}

} // namespace

EFI_STATUS EFIAPI ShellLibConstructor(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable) {
  (void)SystemTable;
  mImageHandle = ImageHandle;
  mShellProtocolOpened = FALSE;
  mEfiShellEnvironment2 = NULL;
  mEfiShellEnvironment2Handle = NULL;
  mEfiShellInterface = NULL;

  gEfiShellProtocol = OpenOn<EFI_SHELL_PROTOCOL>(ImageHandle, &gEfiShellProtocolGuid);
  if (gEfiShellProtocol != NULL) {
    mShellProtocolOpened = TRUE;
  } else {
    VOID *Interface = NULL;
    EFI_STATUS Status = gBS->LocateProtocol(&gEfiShellProtocolGuid, NULL, &Interface);
    gEfiShellProtocol = EFI_ERROR(Status) ? NULL : (EFI_SHELL_PROTOCOL *)Interface;
  }
  gEfiShellParametersProtocol =
      OpenOn<EFI_SHELL_PARAMETERS_PROTOCOL>(ImageHandle, &gEfiShellParametersProtocolGuid);

  if (gEfiShellProtocol == NULL || gEfiShellParametersProtocol == NULL) {
    EFI_HANDLE Handle = FindShellEnvironmentHandle();
    if (Handle != NULL) {
      mEfiShellEnvironment2 = OpenOn<EFI_SHELL_ENVIRONMENT2>(Handle, &gEfiShellEnvironment2Guid);
      mEfiShellEnvironment2Handle = mEfiShellEnvironment2 != NULL ? Handle : NULL;
    }
    mEfiShellInterface = OpenOn<EFI_SHELL_INTERFACE>(ImageHandle, &gEfiShellInterfaceGuid);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ShellLibDestructor(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable) {
  (void)SystemTable;
  if (mEfiShellEnvironment2 != NULL) {
    CloseOn(mEfiShellEnvironment2Handle, &gEfiShellEnvironment2Guid);
    mEfiShellEnvironment2 = NULL;
    mEfiShellEnvironment2Handle = NULL;
  }
  if (mEfiShellInterface != NULL) {
    CloseOn(ImageHandle, &gEfiShellInterfaceGuid);
    mEfiShellInterface = NULL;
  }
  if (gEfiShellProtocol != NULL && mShellProtocolOpened) {
    CloseOn(ImageHandle, &gEfiShellProtocolGuid);
  }
  gEfiShellProtocol = NULL;
  mShellProtocolOpened = FALSE;
  if (gEfiShellParametersProtocol != NULL) {
    CloseOn(ImageHandle, &gEfiShellParametersProtocolGuid);
    gEfiShellParametersProtocol = NULL;
  }
  return EFI_SUCCESS;
}

// Text goes to the shell's standard output, so that it follows the shell's
// redirection. Without a shell to write through, the console gets it.
EFI_STATUS ShellWriteStandardOutput(IN CHAR16 *Text, IN UINTN Length) {
  UINTN Size = Length * sizeof(CHAR16);
  if (gEfiShellProtocol != NULL && gEfiShellParametersProtocol != NULL) {
    return gEfiShellProtocol->WriteFile(gEfiShellParametersProtocol->StdOut, &Size, Text);
  }
  if (mEfiShellInterface != NULL && mEfiShellInterface->StdOut != NULL) {
    return mEfiShellInterface->StdOut->Write(mEfiShellInterface->StdOut, &Size, Text);
  }
  // OutputString wants a terminated string: end the piece in place for the
  // call and put the character back.
  CHAR16 Saved = Text[Length];
  Text[Length] = 0;
  EFI_STATUS Status = gST->ConOut->OutputString(gST->ConOut, Text);
  Text[Length] = Saved;
  return Status;
}
