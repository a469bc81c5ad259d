// Formatting into caller-supplied buffers, free of any firmware call.
//
// Conversions: %% a single '%'; %s and %S a CHAR16 string; %a a CHAR8
// string; %c a CHAR16; %d and %i a signed INT32; %u an unsigned UINT32; %x and
// %X a UINT32 in hex; with 'l' before the letter (%ld, %lu, %lx) the number is
// 64 bits wide instead; %p a pointer; %r an EFI_STATUS by name. A conversion may
// carry the flags '-' (left-justify) and '0' (zero-pad) and a width. '*' as a
// width takes it from the arguments. Any other character after '%' is copied
// as it stands, together with the '%'. NULL strings print as "<null>".
#pragma once

#include <Library/StatusNameLib.h> // the names %r prints
#include <Uefi.h>
#include <stdarg.h>

typedef va_list VA_LIST;
#define VA_START(Marker, Parameter) va_start(Marker, Parameter)
#define VA_ARG(Marker, TYPE) va_arg(Marker, TYPE)
#define VA_END(Marker) va_end(Marker)
#define VA_COPY(Dest, Start) va_copy(Dest, Start)

// Writes at most BufferSize bytes including the terminating NUL and returns
// the number of characters written before it. A BufferSize too small for a
// single character writes nothing and returns 0.
UINTN UnicodeVSPrint(OUT CHAR16 *StartOfBuffer, IN UINTN BufferSize, IN CONST CHAR16 *FormatString,
                     IN VA_LIST Marker);
UINTN UnicodeSPrint(OUT CHAR16 *StartOfBuffer, IN UINTN BufferSize, IN CONST CHAR16 *FormatString,
                    ...);
