// The HII ConfigRouting protocol. The kit looks it up and records it; no member is
// called, so the interface stays opaque.
#pragma once

#include <Uefi.h>

inline constexpr EFI_GUID gEfiHiiConfigRoutingProtocolGuid = {
    0x587e72d7, 0xcc50, 0x4f79, {0x82, 0x09, 0xca, 0x29, 0x1f, 0xc1, 0xa1, 0x0f}};

struct EFI_HII_CONFIG_ROUTING_PROTOCOL;
