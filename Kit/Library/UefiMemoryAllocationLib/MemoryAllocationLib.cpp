// Pool memory from the boot services, typed as boot-services data: none of
// it outlives the image.
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

VOID *AllocatePool(IN UINTN AllocationSize) {
  VOID *Buffer = NULL;
  EFI_STATUS Status = gBS->AllocatePool(EfiBootServicesData, AllocationSize, &Buffer);
  return EFI_ERROR(Status) ? NULL : Buffer;
}

VOID *AllocateZeroPool(IN UINTN AllocationSize) {
  VOID *Buffer = AllocatePool(AllocationSize);
  if (Buffer != NULL) {
    ZeroMem(Buffer, AllocationSize);
  }
  return Buffer;
}

VOID FreePool(IN VOID *Buffer) {
  if (Buffer != NULL) {
    gBS->FreePool(Buffer);
  }
}
