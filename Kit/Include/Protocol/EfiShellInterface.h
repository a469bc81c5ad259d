// EFI_SHELL_INTERFACE: what the older (EFI 1.1) shell installs on the handle
// of each image it starts, with the arguments and the standard streams.
#pragma once

#include <Protocol/File.h>
#include <Protocol/LoadedImage.h>

inline constexpr EFI_GUID gEfiShellInterfaceGuid = {
    0x47c7b223, 0xc42a, 0x11d2, {0x8e, 0x57, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};

// What the older shell noted of each argument (its quoting); only passed
// through here.
struct EFI_SHELL_ARG_INFO;

struct EFI_SHELL_INTERFACE {
  EFI_HANDLE ImageHandle;
  EFI_LOADED_IMAGE_PROTOCOL *Info;
  CHAR16 **Argv;
  UINTN Argc;
  CHAR16 **RedirArgv;
  UINTN RedirArgc;
  EFI_FILE_PROTOCOL *StdIn;
  EFI_FILE_PROTOCOL *StdOut;
  EFI_FILE_PROTOCOL *StdErr;
  EFI_SHELL_ARG_INFO *ArgInfo; // one per argument
  BOOLEAN EchoOn;
};
