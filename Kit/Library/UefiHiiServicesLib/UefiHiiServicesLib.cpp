// Looks up the HII protocols at start-up, after the shell library. No kit
// code reads the pointers yet: the look-ups stay because the firmware sees
// them in every start-up, in this order (the host tests check it).
// A firmware without HII is no error: the pointers stay NULL.
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>

EFI_HII_STRING_PROTOCOL *gHiiString;
EFI_HII_DATABASE_PROTOCOL *gHiiDatabase;
EFI_HII_CONFIG_ROUTING_PROTOCOL *gHiiConfigRouting;
EFI_HII_FONT_PROTOCOL *gHiiFont;
EFI_HII_IMAGE_PROTOCOL *gHiiImage;

namespace {

template <typename PROTOCOL> VOID LocateOptional(CONST EFI_GUID *Guid, PROTOCOL **Interface) {
  VOID *Found = NULL;
  EFI_STATUS Status = gBS->LocateProtocol(Guid, NULL, &Found);
  *Interface = EFI_ERROR(Status) ? NULL : (PROTOCOL *)Found;
}

} // namespace

EFI_STATUS EFIAPI UefiHiiServicesLibConstructor(IN EFI_HANDLE ImageHandle,
                                                IN EFI_SYSTEM_TABLE *SystemTable) {
  (void)ImageHandle;
  (void)SystemTable;
  LocateOptional(&gEfiHiiStringProtocolGuid, &gHiiString);
  LocateOptional(&gEfiHiiDatabaseProtocolGuid, &gHiiDatabase);
  LocateOptional(&gEfiHiiConfigRoutingProtocolGuid, &gHiiConfigRouting);
  LocateOptional(&gEfiHiiFontProtocolGuid, &gHiiFont);
  LocateOptional(&gEfiHiiImageProtocolGuid, &gHiiImage);
  return EFI_SUCCESS;
}
