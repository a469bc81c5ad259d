// The firmware and the images it starts agree on these tables only through
// their bytes: every member at the offset the UEFI and UEFI Shell
// specifications fix for 32-bit (IA32, ARM) and 64-bit (X64, AARCH64)
// targets. Each line names a member with both offsets, written out rather
// than derived, so a member dropped, doubled, moved or of the wrong width
// stops the build of every image and of the host library alike. This
// library is linked into every image, so its sources are compiled by every
// architecture's compiler; this file holds no code.
#include <Protocol/DevicePathToText.h>
#include <Protocol/EfiShellInterface.h>
#include <Protocol/File.h>
#include <Protocol/GraphicsOutput.h>
#include <Protocol/HiiConfigRouting.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiFont.h>
#include <Protocol/HiiImage.h>
#include <Protocol/HiiString.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/Shell.h>
#include <Protocol/ShellParameters.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/SimpleTextIn.h>
#include <Protocol/SimpleTextInEx.h>
#include <Protocol/SimpleTextOut.h>

static_assert(sizeof(VOID *) == 4 || sizeof(VOID *) == 8, "a 32-bit or a 64-bit target");
static_assert(sizeof(UINTN) == sizeof(VOID *) && sizeof(INTN) == sizeof(VOID *));
static_assert(sizeof(BOOLEAN) == 1 && sizeof(CHAR16) == 2 && sizeof(EFI_STATUS) == sizeof(UINTN));
// Enumerations are 32 bits wide on every target.
static_assert(sizeof(EFI_MEMORY_TYPE) == 4 && sizeof(EFI_RESET_TYPE) == 4 &&
              sizeof(EFI_TIMER_DELAY) == 4 && sizeof(EFI_GRAPHICS_PIXEL_FORMAT) == 4);

#define WORD_SIZED(Offset32, Offset64) (sizeof(VOID *) == 4 ? (Offset32) : (Offset64))
#define AT(Type, Member, Offset32, Offset64)                                                       \
  static_assert(offsetof(Type, Member) == WORD_SIZED(Offset32, Offset64), #Type "." #Member)
#define SIZE(Type, Size32, Size64)                                                                 \
  static_assert(sizeof(Type) == WORD_SIZED(Size32, Size64), "sizeof " #Type)

//
// The tables
//

AT(EFI_TABLE_HEADER, Revision, 0x08, 0x08);
AT(EFI_TABLE_HEADER, CRC32, 0x10, 0x10);
SIZE(EFI_TABLE_HEADER, 0x18, 0x18);

AT(EFI_SYSTEM_TABLE, FirmwareVendor, 0x18, 0x18);
AT(EFI_SYSTEM_TABLE, FirmwareRevision, 0x1C, 0x20);
AT(EFI_SYSTEM_TABLE, ConsoleInHandle, 0x20, 0x28);
AT(EFI_SYSTEM_TABLE, ConIn, 0x24, 0x30);
AT(EFI_SYSTEM_TABLE, ConsoleOutHandle, 0x28, 0x38);
AT(EFI_SYSTEM_TABLE, ConOut, 0x2C, 0x40);
AT(EFI_SYSTEM_TABLE, StandardErrorHandle, 0x30, 0x48);
AT(EFI_SYSTEM_TABLE, StdErr, 0x34, 0x50);
AT(EFI_SYSTEM_TABLE, RuntimeServices, 0x38, 0x58);
AT(EFI_SYSTEM_TABLE, BootServices, 0x3C, 0x60);
AT(EFI_SYSTEM_TABLE, NumberOfTableEntries, 0x40, 0x68);
AT(EFI_SYSTEM_TABLE, ConfigurationTable, 0x44, 0x70);
SIZE(EFI_SYSTEM_TABLE, 0x48, 0x78);

AT(EFI_CONFIGURATION_TABLE, VendorTable, 0x10, 0x10);
SIZE(EFI_CONFIGURATION_TABLE, 0x14, 0x18);

AT(EFI_BOOT_SERVICES, RaiseTPL, 0x18, 0x018);
AT(EFI_BOOT_SERVICES, RestoreTPL, 0x1C, 0x020);
AT(EFI_BOOT_SERVICES, AllocatePages, 0x20, 0x028);
AT(EFI_BOOT_SERVICES, FreePages, 0x24, 0x030);
AT(EFI_BOOT_SERVICES, GetMemoryMap, 0x28, 0x038);
AT(EFI_BOOT_SERVICES, AllocatePool, 0x2C, 0x040);
AT(EFI_BOOT_SERVICES, FreePool, 0x30, 0x048);
AT(EFI_BOOT_SERVICES, CreateEvent, 0x34, 0x050);
AT(EFI_BOOT_SERVICES, SetTimer, 0x38, 0x058);
AT(EFI_BOOT_SERVICES, WaitForEvent, 0x3C, 0x060);
AT(EFI_BOOT_SERVICES, SignalEvent, 0x40, 0x068);
AT(EFI_BOOT_SERVICES, CloseEvent, 0x44, 0x070);
AT(EFI_BOOT_SERVICES, CheckEvent, 0x48, 0x078);
AT(EFI_BOOT_SERVICES, InstallProtocolInterface, 0x4C, 0x080);
AT(EFI_BOOT_SERVICES, ReinstallProtocolInterface, 0x50, 0x088);
AT(EFI_BOOT_SERVICES, UninstallProtocolInterface, 0x54, 0x090);
AT(EFI_BOOT_SERVICES, HandleProtocol, 0x58, 0x098);
AT(EFI_BOOT_SERVICES, Reserved, 0x5C, 0x0A0);
AT(EFI_BOOT_SERVICES, RegisterProtocolNotify, 0x60, 0x0A8);
AT(EFI_BOOT_SERVICES, LocateHandle, 0x64, 0x0B0);
AT(EFI_BOOT_SERVICES, LocateDevicePath, 0x68, 0x0B8);
AT(EFI_BOOT_SERVICES, InstallConfigurationTable, 0x6C, 0x0C0);
AT(EFI_BOOT_SERVICES, LoadImage, 0x70, 0x0C8);
AT(EFI_BOOT_SERVICES, StartImage, 0x74, 0x0D0);
AT(EFI_BOOT_SERVICES, Exit, 0x78, 0x0D8);
AT(EFI_BOOT_SERVICES, UnloadImage, 0x7C, 0x0E0);
AT(EFI_BOOT_SERVICES, ExitBootServices, 0x80, 0x0E8);
AT(EFI_BOOT_SERVICES, GetNextMonotonicCount, 0x84, 0x0F0);
AT(EFI_BOOT_SERVICES, Stall, 0x88, 0x0F8);
AT(EFI_BOOT_SERVICES, SetWatchdogTimer, 0x8C, 0x100);
AT(EFI_BOOT_SERVICES, ConnectController, 0x90, 0x108);
AT(EFI_BOOT_SERVICES, DisconnectController, 0x94, 0x110);
AT(EFI_BOOT_SERVICES, OpenProtocol, 0x98, 0x118);
AT(EFI_BOOT_SERVICES, CloseProtocol, 0x9C, 0x120);
AT(EFI_BOOT_SERVICES, OpenProtocolInformation, 0xA0, 0x128);
AT(EFI_BOOT_SERVICES, ProtocolsPerHandle, 0xA4, 0x130);
AT(EFI_BOOT_SERVICES, LocateHandleBuffer, 0xA8, 0x138);
AT(EFI_BOOT_SERVICES, LocateProtocol, 0xAC, 0x140);
AT(EFI_BOOT_SERVICES, InstallMultipleProtocolInterfaces, 0xB0, 0x148);
AT(EFI_BOOT_SERVICES, UninstallMultipleProtocolInterfaces, 0xB4, 0x150);
AT(EFI_BOOT_SERVICES, CalculateCrc32, 0xB8, 0x158);
AT(EFI_BOOT_SERVICES, CopyMem, 0xBC, 0x160);
AT(EFI_BOOT_SERVICES, SetMem, 0xC0, 0x168);
AT(EFI_BOOT_SERVICES, CreateEventEx, 0xC4, 0x170);
SIZE(EFI_BOOT_SERVICES, 0xC8, 0x178);

AT(EFI_RUNTIME_SERVICES, GetTime, 0x18, 0x018);
AT(EFI_RUNTIME_SERVICES, SetTime, 0x1C, 0x020);
AT(EFI_RUNTIME_SERVICES, GetWakeupTime, 0x20, 0x028);
AT(EFI_RUNTIME_SERVICES, SetWakeupTime, 0x24, 0x030);
AT(EFI_RUNTIME_SERVICES, SetVirtualAddressMap, 0x28, 0x038);
AT(EFI_RUNTIME_SERVICES, ConvertPointer, 0x2C, 0x040);
AT(EFI_RUNTIME_SERVICES, GetVariable, 0x30, 0x048);
AT(EFI_RUNTIME_SERVICES, GetNextVariableName, 0x34, 0x050);
AT(EFI_RUNTIME_SERVICES, SetVariable, 0x38, 0x058);
AT(EFI_RUNTIME_SERVICES, GetNextHighMonotonicCount, 0x3C, 0x060);
AT(EFI_RUNTIME_SERVICES, ResetSystem, 0x40, 0x068);
AT(EFI_RUNTIME_SERVICES, UpdateCapsule, 0x44, 0x070);
AT(EFI_RUNTIME_SERVICES, QueryCapsuleCapabilities, 0x48, 0x078);
AT(EFI_RUNTIME_SERVICES, QueryVariableInfo, 0x4C, 0x080);
SIZE(EFI_RUNTIME_SERVICES, 0x50, 0x088);

//
// What the services pass
//

SIZE(EFI_GUID, 0x10, 0x10);
SIZE(EFI_TIME, 0x10, 0x10);
AT(EFI_TIME, Nanosecond, 0x08, 0x08);
AT(EFI_TIME, TimeZone, 0x0C, 0x0C);
SIZE(EFI_TIME_CAPABILITIES, 0x0C, 0x0C);
// 64-bit members are aligned to 8 bytes on 32-bit targets too.
AT(EFI_MEMORY_DESCRIPTOR, PhysicalStart, 0x08, 0x08);
AT(EFI_MEMORY_DESCRIPTOR, VirtualStart, 0x10, 0x10);
AT(EFI_MEMORY_DESCRIPTOR, NumberOfPages, 0x18, 0x18);
AT(EFI_MEMORY_DESCRIPTOR, Attribute, 0x20, 0x20);
SIZE(EFI_MEMORY_DESCRIPTOR, 0x28, 0x28);
AT(EFI_CAPSULE_HEADER, HeaderSize, 0x10, 0x10);
AT(EFI_CAPSULE_HEADER, CapsuleImageSize, 0x18, 0x18);
SIZE(EFI_CAPSULE_HEADER, 0x1C, 0x1C);
AT(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY, Attributes, 0x08, 0x10);
AT(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY, OpenCount, 0x0C, 0x14);
SIZE(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY, 0x10, 0x18);

//
// Protocols
//

AT(EFI_LOADED_IMAGE_PROTOCOL, ParentHandle, 0x04, 0x08);
AT(EFI_LOADED_IMAGE_PROTOCOL, SystemTable, 0x08, 0x10);
AT(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle, 0x0C, 0x18);
AT(EFI_LOADED_IMAGE_PROTOCOL, FilePath, 0x10, 0x20);
AT(EFI_LOADED_IMAGE_PROTOCOL, LoadOptionsSize, 0x18, 0x30);
AT(EFI_LOADED_IMAGE_PROTOCOL, LoadOptions, 0x1C, 0x38);
AT(EFI_LOADED_IMAGE_PROTOCOL, ImageBase, 0x20, 0x40);
AT(EFI_LOADED_IMAGE_PROTOCOL, ImageSize, 0x28, 0x48);
AT(EFI_LOADED_IMAGE_PROTOCOL, ImageCodeType, 0x30, 0x50);
AT(EFI_LOADED_IMAGE_PROTOCOL, ImageDataType, 0x34, 0x54);
AT(EFI_LOADED_IMAGE_PROTOCOL, Unload, 0x38, 0x58);
SIZE(EFI_LOADED_IMAGE_PROTOCOL, 0x40, 0x60);

SIZE(EFI_DEVICE_PATH_PROTOCOL, 0x04, 0x04);
static_assert(alignof(EFI_DEVICE_PATH_PROTOCOL) == 1, "device path nodes are packed");
AT(EFI_DEVICE_PATH_TO_TEXT_PROTOCOL, ConvertDevicePathToText, 0x04, 0x08);
SIZE(EFI_DEVICE_PATH_TO_TEXT_PROTOCOL, 0x08, 0x10);

SIZE(EFI_INPUT_KEY, 0x04, 0x04);
AT(EFI_SIMPLE_TEXT_INPUT_PROTOCOL, ReadKeyStroke, 0x04, 0x08);
AT(EFI_SIMPLE_TEXT_INPUT_PROTOCOL, WaitForKey, 0x08, 0x10);
SIZE(EFI_SIMPLE_TEXT_INPUT_PROTOCOL, 0x0C, 0x18);

AT(EFI_KEY_DATA, KeyState, 0x04, 0x04);
AT(EFI_KEY_STATE, KeyToggleState, 0x04, 0x04);
SIZE(EFI_KEY_DATA, 0x0C, 0x0C);
AT(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL, WaitForKeyEx, 0x08, 0x10);
AT(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL, UnregisterKeyNotify, 0x14, 0x28);
SIZE(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL, 0x18, 0x30);

AT(SIMPLE_TEXT_OUTPUT_MODE, CursorVisible, 0x14, 0x14);
SIZE(SIMPLE_TEXT_OUTPUT_MODE, 0x18, 0x18);
AT(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, OutputString, 0x04, 0x08);
AT(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, SetAttribute, 0x14, 0x28);
AT(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, SetCursorPosition, 0x1C, 0x38);
AT(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, Mode, 0x24, 0x48);
SIZE(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, 0x28, 0x50);

AT(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, PixelFormat, 0x0C, 0x0C);
AT(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, PixelsPerScanLine, 0x20, 0x20);
SIZE(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, 0x24, 0x24);
AT(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, Info, 0x08, 0x08);
AT(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, SizeOfInfo, 0x0C, 0x10);
AT(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, FrameBufferBase, 0x10, 0x18);
AT(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, FrameBufferSize, 0x18, 0x20);
SIZE(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, 0x20, 0x28);
SIZE(EFI_GRAPHICS_OUTPUT_BLT_PIXEL, 0x04, 0x04);
AT(EFI_GRAPHICS_OUTPUT_PROTOCOL, Mode, 0x0C, 0x18);
SIZE(EFI_GRAPHICS_OUTPUT_PROTOCOL, 0x10, 0x20);

AT(EFI_FILE_INFO, FileSize, 0x08, 0x08);
AT(EFI_FILE_INFO, CreateTime, 0x18, 0x18);
AT(EFI_FILE_INFO, ModificationTime, 0x38, 0x38);
AT(EFI_FILE_INFO, Attribute, 0x48, 0x48);
AT(EFI_FILE_INFO, FileName, 0x50, 0x50);
AT(EFI_FILE_SYSTEM_INFO, VolumeSize, 0x10, 0x10);
AT(EFI_FILE_SYSTEM_INFO, BlockSize, 0x20, 0x20);
AT(EFI_FILE_SYSTEM_INFO, VolumeLabel, 0x24, 0x24);
AT(EFI_FILE_IO_TOKEN, Buffer, 0x0C, 0x18);
AT(EFI_FILE_PROTOCOL, Open, 0x08, 0x08);
AT(EFI_FILE_PROTOCOL, Write, 0x18, 0x28);
AT(EFI_FILE_PROTOCOL, Flush, 0x2C, 0x50);
AT(EFI_FILE_PROTOCOL, OpenEx, 0x30, 0x58);
AT(EFI_FILE_PROTOCOL, FlushEx, 0x3C, 0x70);
SIZE(EFI_FILE_PROTOCOL, 0x40, 0x78);
AT(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, OpenVolume, 0x08, 0x08);
SIZE(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, 0x10, 0x10);

AT(EFI_SHELL_PROTOCOL, GetEnv, 0x04, 0x08);
AT(EFI_SHELL_PROTOCOL, SetCurDir, 0x30, 0x60);
AT(EFI_SHELL_PROTOCOL, GetFileInfo, 0x58, 0xB0);
AT(EFI_SHELL_PROTOCOL, WriteFile, 0x70, 0xE0);
AT(EFI_SHELL_PROTOCOL, OpenRootByHandle, 0x98, 0x130);
AT(EFI_SHELL_PROTOCOL, ExecutionBreak, 0x9C, 0x138);
AT(EFI_SHELL_PROTOCOL, MajorVersion, 0xA0, 0x140);
AT(EFI_SHELL_PROTOCOL, MinorVersion, 0xA4, 0x144);
AT(EFI_SHELL_PROTOCOL, RegisterGuidName, 0xA8, 0x148);
AT(EFI_SHELL_PROTOCOL, GetEnvEx, 0xB4, 0x160);
SIZE(EFI_SHELL_PROTOCOL, 0xB8, 0x168);
AT(EFI_SHELL_FILE_INFO, Status, 0x08, 0x10);
AT(EFI_SHELL_FILE_INFO, Info, 0x18, 0x30);
AT(EFI_SHELL_PARAMETERS_PROTOCOL, Argc, 0x04, 0x08);
AT(EFI_SHELL_PARAMETERS_PROTOCOL, StdErr, 0x10, 0x20);
SIZE(EFI_SHELL_PARAMETERS_PROTOCOL, 0x14, 0x28);
AT(EFI_SHELL_INTERFACE, Argc, 0x0C, 0x18);
AT(EFI_SHELL_INTERFACE, StdIn, 0x18, 0x30);
AT(EFI_SHELL_INTERFACE, ArgInfo, 0x24, 0x48);
AT(EFI_SHELL_INTERFACE, EchoOn, 0x28, 0x50);

SIZE(EFI_HII_PACKAGE_LIST_HEADER, 0x14, 0x14);
SIZE(EFI_HII_PACKAGE_HEADER, 0x04, 0x04);
AT(EFI_FONT_INFO, FontSize, 0x04, 0x04);
AT(EFI_FONT_INFO, FontName, 0x06, 0x06);
AT(EFI_FONT_DISPLAY_INFO, FontInfoMask, 0x08, 0x08);
AT(EFI_FONT_DISPLAY_INFO, FontInfo, 0x0C, 0x0C);
AT(EFI_IMAGE_OUTPUT, Image, 0x04, 0x08);
AT(EFI_IMAGE_INPUT, Bitmap, 0x08, 0x08);
SIZE(EFI_HII_ROW_INFO, 0x14, 0x28);
AT(EFI_HII_STRING_PROTOCOL, GetSecondaryLanguages, 0x10, 0x20);
AT(EFI_HII_FONT_PROTOCOL, GetFontInfo, 0x0C, 0x18);
AT(EFI_HII_IMAGE_PROTOCOL, DrawImageId, 0x10, 0x20);
AT(EFI_HII_DATABASE_PROTOCOL, GetPackageListHandle, 0x28, 0x50);
AT(EFI_HII_CONFIG_ROUTING_PROTOCOL, GetAltConfig, 0x14, 0x28);
