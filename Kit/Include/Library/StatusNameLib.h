// The statuses by name, read from the list of status codes in Uefi.h.
#pragma once

#include <Uefi.h>

// The status's name as the UEFI specification's description spells it
// ("Success", "Unsupported", "Out of Resources", ...), or NULL for a value
// without one.
CONST CHAR16 *EfiStatusName(IN EFI_STATUS Status);

// The same name in ASCII: what the formatter prints, at half the bytes in the
// image.
CONST CHAR8 *EfiStatusAsciiName(IN EFI_STATUS Status);

// The status's symbol ("EFI_SUCCESS", "EFI_UNSUPPORTED", ...), or NULL: for
// host tools that report what a firmware returned. Images that never call it
// carry none of its text.
CONST CHAR8 *EfiStatusSymbol(IN EFI_STATUS Status);
