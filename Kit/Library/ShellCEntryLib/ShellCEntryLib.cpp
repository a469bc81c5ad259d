// Finds the arguments the shell gave the image: a UEFI Shell 2.0 puts them
// in the parameters protocol on the image handle, the older shell in its
// shell interface. Without either the image was not started by a shell.
//
// The entry holds the protocol open for as long as ShellAppMain runs and
// closes it after. It opens it with the image as controller as well as
// agent: the shell library holds the same protocols open for the image with
// no controller, and a close ends every open of one agent and controller,
// so opens that shared those would leave each close to end the other's too,
// and leave the entry's open behind whenever the shell library had not
// opened the same protocol.
#include <Library/ShellCEntryLib.h>
#include <Protocol/EfiShellInterface.h>
#include <Protocol/ShellParameters.h>

namespace {

template <typename PROTOCOL>
PROTOCOL *OpenOnImage(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable, CONST EFI_GUID *Guid) {
  VOID *Interface = NULL;
  EFI_STATUS Status = SystemTable->BootServices->OpenProtocol(
      ImageHandle, Guid, &Interface, ImageHandle, ImageHandle, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  return EFI_ERROR(Status) ? NULL : (PROTOCOL *)Interface;
}

VOID CloseOnImage(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable, CONST EFI_GUID *Guid) {
  SystemTable->BootServices->CloseProtocol(ImageHandle, Guid, ImageHandle, ImageHandle);
}

} // namespace

EFI_STATUS EFIAPI ShellCEntryLib(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable) {
  INTN ReturnFromMain;
  CONST EFI_GUID *Opened = &gEfiShellParametersProtocolGuid;
  auto *Parameters = OpenOnImage<EFI_SHELL_PARAMETERS_PROTOCOL>(ImageHandle, SystemTable, Opened);
  if (Parameters != NULL) {
    ReturnFromMain = ShellAppMain(Parameters->Argc, Parameters->Argv);
  } else {
    Opened = &gEfiShellInterfaceGuid;
    auto *Interface = OpenOnImage<EFI_SHELL_INTERFACE>(ImageHandle, SystemTable, Opened);
    if (Interface == NULL) {
      return EFI_UNSUPPORTED;
    }
    ReturnFromMain = ShellAppMain(Interface->Argc, Interface->Argv);
  }
  CloseOnImage(ImageHandle, SystemTable, Opened);
  return ReturnFromMain == 0 ? EFI_SUCCESS : EFI_UNSUPPORTED;
}
