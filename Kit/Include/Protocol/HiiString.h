// The HII String protocol. The kit looks it up and records it; no member is
// called, so the interface stays opaque.
#pragma once

#include <Uefi.h>

inline constexpr EFI_GUID gEfiHiiStringProtocolGuid = {
    0x0fd96974, 0x23aa, 0x4cdc, {0xb9, 0xcb, 0x98, 0xd1, 0x77, 0x50, 0x32, 0x2a}};

struct EFI_HII_STRING_PROTOCOL;
