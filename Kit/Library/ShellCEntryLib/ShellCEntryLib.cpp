// Finds the arguments the shell gave the image: a UEFI Shell 2.0 puts them
// in the parameters protocol on the image handle, the older shell in its
// shell interface. Without either the image was not started by a shell.
#include <Library/ShellCEntryLib.h>
#include <Protocol/EfiShellInterface.h>
#include <Protocol/ShellParameters.h>

namespace {

template <typename PROTOCOL>
PROTOCOL *OpenOnImage(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable, CONST EFI_GUID *Guid) {
  VOID *Interface = NULL;
  EFI_STATUS Status = SystemTable->BootServices->OpenProtocol(
      ImageHandle, Guid, &Interface, ImageHandle, NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  return EFI_ERROR(Status) ? NULL : (PROTOCOL *)Interface;
}

} // namespace

EFI_STATUS EFIAPI ShellCEntryLib(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable) {
  INTN ReturnFromMain;
  auto *Parameters = OpenOnImage<EFI_SHELL_PARAMETERS_PROTOCOL>(ImageHandle, SystemTable,
                                                                &gEfiShellParametersProtocolGuid);
  if (Parameters != NULL) {
    ReturnFromMain = ShellAppMain(Parameters->Argc, Parameters->Argv);
  } else {
    auto *Interface =
        OpenOnImage<EFI_SHELL_INTERFACE>(ImageHandle, SystemTable, &gEfiShellInterfaceGuid);
    if (Interface == NULL) {
      return EFI_UNSUPPORTED;
    }
    ReturnFromMain = ShellAppMain(Interface->Argc, Interface->Argv);
  }
  return ReturnFromMain == 0 ? EFI_SUCCESS : EFI_UNSUPPORTED;
}
