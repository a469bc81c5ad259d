// The loader's logic over buffers, free of any firmware call: reading a boot
// option (EFI_LOAD_OPTION) as GetVariable returns it, naming the Boot####
// variables, and building the shell's command line. The host tests compile
// this very file.
#pragma once

#include <Protocol/DevicePath.h>
#include <Uefi.h>

// EFI_LOAD_OPTION attribute: the boot manager may start the option.
constexpr UINT32 LOAD_OPTION_ACTIVE = 0x00000001;

// A boot option read in place: the pointers are into the variable's data.
struct LOADER_LOAD_OPTION {
  UINT32 Attributes;
  CONST CHAR16 *Description;
  CONST EFI_DEVICE_PATH_PROTOCOL *FilePath;
  UINTN FilePathSize;
};

// Reads the EFI_LOAD_OPTION in Data (at least 2-byte aligned, as pool memory
// is): Attributes, FilePathListLength, the NUL-terminated Description, then
// the device paths, which must be whole nodes up to an end-of-path node
// inside the list. EFI_INVALID_PARAMETER for anything else.
EFI_STATUS LoaderParseLoadOption(IN CONST VOID *Data, IN UINTN Size,
                                 OUT LOADER_LOAD_OPTION *Option);

BOOLEAN LoaderDescriptionIs(IN CONST LOADER_LOAD_OPTION *Option, IN CONST CHAR16 *Description);

// The variable of boot option Number: "Boot" and four upper-case hex digits.
constexpr UINTN LOADER_BOOT_OPTION_NAME_LENGTH = 9;
VOID LoaderBootOptionName(IN UINT16 Number, OUT CHAR16 Name[LOADER_BOOT_OPTION_NAME_LENGTH]);

// The shell's load options: no startup script and no countdown, no banner,
// no mapping table, run Script and return when it ends. Capacity counts
// CHAR16s; *OptionsSize is the size in bytes with the terminating NUL, as
// EFI_LOADED_IMAGE_PROTOCOL's LoadOptionsSize wants it.
EFI_STATUS LoaderBuildShellOptions(IN CONST CHAR16 *Script, OUT CHAR16 *Buffer, IN UINTN Capacity,
                                   OUT UINT32 *OptionsSize);
