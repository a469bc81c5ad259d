// EFI_DEVICE_PATH_TO_TEXT_PROTOCOL: a device path, or one of its nodes, as
// the text the firmware's menus and the shell show
// ("PciRoot(0x0)/Pci(0x1,0x1)/Ata(0x0)", "HD(1,GPT,...)/\EFI\BOOT").
#pragma once

#include <Protocol/DevicePath.h>

inline constexpr EFI_GUID gEfiDevicePathToTextProtocolGuid = {
    0x8b843e20, 0x8132, 0x4852, {0x90, 0xcc, 0x55, 0x1a, 0x4e, 0x4a, 0x7f, 0x1c}};

// Each returns pool memory the caller frees, or NULL when the text could
// not be made (no memory). DisplayOnly asks for the shorter form, which
// may not convert back; AllowShortcuts for the short names of common
// nodes.
typedef CHAR16 *(EFIAPI *EFI_DEVICE_PATH_TO_TEXT_NODE)(
    IN CONST EFI_DEVICE_PATH_PROTOCOL *DeviceNode, IN BOOLEAN DisplayOnly,
    IN BOOLEAN AllowShortcuts);
typedef CHAR16 *(EFIAPI *EFI_DEVICE_PATH_TO_TEXT_PATH)(
    IN CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath, IN BOOLEAN DisplayOnly,
    IN BOOLEAN AllowShortcuts);

struct EFI_DEVICE_PATH_TO_TEXT_PROTOCOL {
  EFI_DEVICE_PATH_TO_TEXT_NODE ConvertDeviceNodeToText;
  EFI_DEVICE_PATH_TO_TEXT_PATH ConvertDevicePathToText;
};
