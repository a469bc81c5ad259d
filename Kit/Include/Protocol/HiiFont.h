// The HII Font protocol. The kit looks it up and records it; no member is
// called, so the interface stays opaque.
#pragma once

#include <Uefi.h>

inline constexpr EFI_GUID gEfiHiiFontProtocolGuid = {
    0xe9ca4775, 0x8657, 0x47fc, {0x97, 0xe7, 0x7e, 0xd6, 0x5a, 0x08, 0x43, 0x24}};

struct EFI_HII_FONT_PROTOCOL;
