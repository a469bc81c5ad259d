// The HII Database protocol. The kit looks it up and records it; no member is
// called, so the interface stays opaque.
#pragma once

#include <Uefi.h>

inline constexpr EFI_GUID gEfiHiiDatabaseProtocolGuid = {
    0xef9fc172, 0xa1b2, 0x4693, {0xb3, 0x27, 0x6d, 0x32, 0xfc, 0x41, 0x60, 0x42}};

struct EFI_HII_DATABASE_PROTOCOL;
