// The older shell's environment protocol. The kit only needs to know whether
// it is there. Neither the UEFI nor the UEFI Shell specification describes
// its table, so the kit declares no members it could not vouch for: it
// stays opaque.
#pragma once

#include <Uefi.h>

inline constexpr EFI_GUID gEfiShellEnvironment2Guid = {
    0x47c7b221, 0xc42a, 0x11d2, {0x8e, 0x57, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};

struct EFI_SHELL_ENVIRONMENT2;
