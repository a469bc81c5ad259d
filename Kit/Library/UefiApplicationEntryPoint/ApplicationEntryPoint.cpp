// The image entry of every UEFI application: library constructors, the
// module's entry, then the library destructors. A constructor never stops
// the run; what it could not find it leaves for its library to report.
#include <Library/UefiApplicationEntryPoint.h>

// The host build loads the image as a shared object and finds its entry by
// name; everything else in it stays hidden.
#if defined(__ELF__)
#define IMAGE_ENTRY_VISIBILITY __attribute__((visibility("default")))
#else
#define IMAGE_ENTRY_VISIBILITY
#endif

extern "C" IMAGE_ENTRY_VISIBILITY EFI_STATUS EFIAPI
_ModuleEntryPoint(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable) {
  ProcessLibraryConstructorList(ImageHandle, SystemTable);
  EFI_STATUS Status = ProcessModuleEntryPointList(ImageHandle, SystemTable);
  ProcessLibraryDestructorList(ImageHandle, SystemTable);
  return Status;
}
