// EFI_DEVICE_PATH_PROTOCOL: the header every device path node starts with. A
// path is a run of nodes packed byte by byte (so no node is aligned), closed
// by an end node.
#pragma once

#include <Uefi.h>

inline constexpr EFI_GUID gEfiDevicePathProtocolGuid = {
    0x09576e91, 0x6d3f, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};

constexpr UINT8 END_DEVICE_PATH_TYPE = 0x7F;
constexpr UINT8 END_ENTIRE_DEVICE_PATH_SUBTYPE = 0xFF;
constexpr UINT8 END_INSTANCE_DEVICE_PATH_SUBTYPE = 0x01;

struct EFI_DEVICE_PATH_PROTOCOL {
  UINT8 Type;
  UINT8 SubType;
  // The node's length in bytes, header included, little-endian.
  UINT8 Length[2];
};
