// Byte-wise copy and fill. The images are small and the buffers short, so
// plain loops are enough; the build keeps the compiler from turning them
// back into calls of memcpy or memset.
#include <Library/BaseMemoryLib.h>

VOID *CopyMem(OUT VOID *Destination, IN CONST VOID *Source, IN UINTN Length) {
  UINT8 *To = (UINT8 *)Destination;
  CONST UINT8 *From = (CONST UINT8 *)Source;
  if (To == From || Length == 0) {
    return Destination;
  }
  // Overlapping ranges are copied from the end that keeps the source intact.
  if (To < From || To >= From + Length) {
    for (UINTN Index = 0; Index < Length; Index++) {
      To[Index] = From[Index];
    }
  } else {
    for (UINTN Index = Length; Index > 0; Index--) {
      To[Index - 1] = From[Index - 1];
    }
  }
  return Destination;
}

VOID *SetMem(OUT VOID *Buffer, IN UINTN Length, IN UINT8 Value) {
  UINT8 *To = (UINT8 *)Buffer;
  for (UINTN Index = 0; Index < Length; Index++) {
    To[Index] = Value;
  }
  return Buffer;
}

VOID *ZeroMem(OUT VOID *Buffer, IN UINTN Length) { return SetMem(Buffer, Length, 0); }
