// The entry of a shell application: finds the arguments the shell gave the
// image and hands them to ShellAppMain.
#pragma once

#include <Uefi.h>

// The module entry named by an application's description.
EFI_STATUS EFIAPI ShellCEntryLib(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);

// Supplied by the application or by a library standing in for it; 0 means
// success, anything else turns into EFI_UNSUPPORTED.
INTN EFIAPI ShellAppMain(IN UINTN Argc, IN CHAR16 **Argv);
