// EFI_LOADED_IMAGE_PROTOCOL: installed by the firmware on every image handle.
#pragma once

#include <Protocol/DevicePath.h>
#include <Uefi.h>

inline constexpr EFI_GUID gEfiLoadedImageProtocolGuid = {
    0x5b1b31a1, 0x9562, 0x11d2, {0x8e, 0x3f, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};

// The same image's path as it was given to LoadImage, device nodes and
// all, on the same handle.
inline constexpr EFI_GUID gEfiLoadedImageDevicePathProtocolGuid = {
    0xbc62157e, 0x3e33, 0x4fec, {0x99, 0x20, 0x2d, 0x3b, 0x36, 0xd7, 0x50, 0xdf}};

constexpr UINT32 EFI_LOADED_IMAGE_PROTOCOL_REVISION = 0x1000;

struct EFI_LOADED_IMAGE_PROTOCOL {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE *SystemTable;
  EFI_HANDLE DeviceHandle;
  // The image's file on DeviceHandle's device: a path of media nodes.
  EFI_DEVICE_PATH_PROTOCOL *FilePath;
  VOID *Reserved;
  // The image's load options, LoadOptionsSize bytes.
  UINT32 LoadOptionsSize;
  VOID *LoadOptions;
  // Where the image's file is in memory.
  VOID *ImageBase;
  UINT64 ImageSize;
  EFI_MEMORY_TYPE ImageCodeType;
  EFI_MEMORY_TYPE ImageDataType;
  // NULL unless the image can be unloaded; UnloadImage calls it.
  EFI_IMAGE_UNLOAD Unload;
};
