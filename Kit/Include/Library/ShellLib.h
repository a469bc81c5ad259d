// The shell library: the shell protocols an application was started with,
// and the positioned, colour-marked print.
#pragma once

#include <Protocol/EfiShellEnvironment2.h>
#include <Protocol/EfiShellInterface.h>
#include <Protocol/Shell.h>
#include <Protocol/ShellParameters.h>

// Found by the constructor; NULL for each one that is not there.
extern EFI_SHELL_PROTOCOL *gEfiShellProtocol;
extern EFI_SHELL_PARAMETERS_PROTOCOL *gEfiShellParametersProtocol;

EFI_STATUS EFIAPI ShellLibConstructor(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI ShellLibDestructor(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);

// Prints Format at column Col and row Row of the console (-1 in either
// leaves the cursor where it is), through the shell's standard output.
//
// The markers %N (the attribute in force when the call began), %H
// (highlight), %B (blue), %V (green) and %E (error, yellow) are never shown:
// each switches the console attribute for the text that follows it. The
// attribute in force when the call began is set back before it returns.
// Returns EFI_OUT_OF_RESOURCES, having touched nothing, when its work buffers
// can't be had, and otherwise the first failure of the console or the
// output, or EFI_SUCCESS. Not a firmware call: it has the C convention of
// the build, like every variadic function of the kit.
EFI_STATUS ShellPrintEx(IN INT32 Col OPTIONAL, IN INT32 Row OPTIONAL, IN CONST CHAR16 *Format, ...);
