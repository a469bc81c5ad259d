// The vendor GUID of the variables the UEFI specification defines: BootOrder,
// Boot####, ConOut and the rest.
#pragma once

#include <Uefi.h>

inline constexpr EFI_GUID gEfiGlobalVariableGuid = {
    0x8be4df61, 0x93ca, 0x11d2, {0xaa, 0x0d, 0x00, 0xe0, 0x98, 0x03, 0x2b, 0x8c}};
