// The compiler may emit calls to these for structure copies and
// initialisation even in freestanding code. A firmware image links no C
// library, so the kit supplies them; the host build takes the C library's.
#include <Library/BaseMemoryLib.h>

extern "C" {

void *memcpy(void *Destination, const void *Source, size_t Length) {
  return CopyMem(Destination, Source, Length);
}

void *memmove(void *Destination, const void *Source, size_t Length) {
  return CopyMem(Destination, Source, Length);
}

void *memset(void *Buffer, int Value, size_t Length) {
  return SetMem(Buffer, Length, (UINT8)Value);
}

} // extern "C"
