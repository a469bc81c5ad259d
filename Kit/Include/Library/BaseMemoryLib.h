// Memory copy and fill, free of any firmware call.
#pragma once

#include <Uefi.h>

VOID *CopyMem(OUT VOID *Destination, IN CONST VOID *Source, IN UINTN Length);
VOID *SetMem(OUT VOID *Buffer, IN UINTN Length, IN UINT8 Value);
VOID *ZeroMem(OUT VOID *Buffer, IN UINTN Length);
