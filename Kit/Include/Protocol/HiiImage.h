// The HII Image protocol. The kit looks it up and records it; no member is
// called, so the interface stays opaque.
#pragma once

#include <Uefi.h>

inline constexpr EFI_GUID gEfiHiiImageProtocolGuid = {
    0x31a6406a, 0x6bdf, 0x4e46, {0xb2, 0xa2, 0xeb, 0xaa, 0x89, 0xc4, 0x09, 0x20}};

struct EFI_HII_IMAGE_PROTOCOL;
