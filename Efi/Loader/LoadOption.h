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

// A device path node of a file's name (MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP):
// the header, then the NUL-terminated path.
constexpr UINT8 MEDIA_DEVICE_PATH = 0x04;
constexpr UINT8 MEDIA_HARDDRIVE_DP = 0x01;
constexpr UINT8 MEDIA_FILEPATH_DP = 0x04;

// Reads the EFI_LOAD_OPTION in Data (at least 2-byte aligned, as pool memory
// is): Attributes, FilePathListLength, the NUL-terminated Description, then
// the device paths, which must be whole nodes up to an end-of-path node
// inside the list. EFI_INVALID_PARAMETER for anything else.
EFI_STATUS LoaderParseLoadOption(IN CONST VOID *Data, IN UINTN Size,
                                 OUT LOADER_LOAD_OPTION *Option);

BOOLEAN LoaderDescriptionIs(IN CONST LOADER_LOAD_OPTION *Option, IN CONST CHAR16 *Description);

// Whether the option's path names the image at OwnFile (its loaded image's
// FilePath) on the device whose path is OwnDevice (NULL when the loader
// knows none): the same device path and file, the file's name compared as
// FAT compares it (either separator, no case). The option's short forms
// count too: the file alone, or from its partition (HD) on. OwnDevice and
// OwnFile are the firmware's, whole up to their end node; an option path
// without a file names no image of its own.
BOOLEAN LoaderIsOwnImage(IN CONST LOADER_LOAD_OPTION *Option,
                         IN CONST EFI_DEVICE_PATH_PROTOCOL *OwnDevice OPTIONAL,
                         IN CONST EFI_DEVICE_PATH_PROTOCOL *OwnFile);

// The EFI status the loader returns for the status the shell's StartImage
// came back with. The shell's own statuses (SHELL_STATUS) are the EFI error
// codes without the error bit: those become the EFI errors, and an EFI
// error stays. The firmware's shell that ran its -exit script to the end
// comes back with no status at all, whatever its script did (seen on
// Debian's builds: 0x8000000400030000 on X64, 0x8000000400130000 on
// AArch64, an address on IA32): the script ran, so EFI_SUCCESS.
EFI_STATUS LoaderShellStatus(IN EFI_STATUS Returned);

// The variable of boot option Number: "Boot" and four upper-case hex digits.
constexpr UINTN LOADER_BOOT_OPTION_NAME_LENGTH = 9;
VOID LoaderBootOptionName(IN UINT16 Number, OUT CHAR16 Name[LOADER_BOOT_OPTION_NAME_LENGTH]);

// The shell's load options: no startup script and no countdown, no banner,
// no mapping table, run Script and return when it ends. Capacity counts
// CHAR16s; *OptionsSize is the size in bytes with the terminating NUL, as
// EFI_LOADED_IMAGE_PROTOCOL's LoadOptionsSize wants it.
EFI_STATUS LoaderBuildShellOptions(IN CONST CHAR16 *Script, OUT CHAR16 *Buffer, IN UINTN Capacity,
                                   OUT UINT32 *OptionsSize);
