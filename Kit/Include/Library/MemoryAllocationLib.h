// Boot-services pool memory for the kit's libraries.
#pragma once

#include <Uefi.h>

// NULL when the firmware has no memory to give.
VOID *AllocatePool(IN UINTN AllocationSize);
VOID *AllocateZeroPool(IN UINTN AllocationSize);
// Accepts NULL, so callers can free on every path without checking.
VOID FreePool(IN VOID *Buffer);
