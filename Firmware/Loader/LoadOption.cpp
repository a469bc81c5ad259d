#include "LoadOption.h"

namespace {

// EFI_LOAD_OPTION: UINT32 Attributes, UINT16 FilePathListLength, then the
// Description.
constexpr UINTN DESCRIPTION_OFFSET = 6;
constexpr UINTN NODE_HEADER_SIZE = sizeof(EFI_DEVICE_PATH_PROTOCOL);

// The options ahead of the script's name. -nostartup also skips the
// countdown before startup.nsh.
constexpr CHAR16 SHELL_OPTIONS[] = u"-nostartup -nomap -noversion -exit ";

UINT16 ReadUint16(CONST UINT8 *Bytes) { return (UINT16)(Bytes[0] | Bytes[1] << 8); }

UINT32 ReadUint32(CONST UINT8 *Bytes) {
  return (UINT32)ReadUint16(Bytes) | (UINT32)ReadUint16(Bytes + 2) << 16;
}

// True when Path holds whole nodes up to an end-of-entire-path node.
BOOLEAN IsDevicePathList(CONST UINT8 *Path, UINTN Size) {
  UINTN Offset = 0;
  while (Size - Offset >= NODE_HEADER_SIZE) {
    CONST UINT8 *Node = Path + Offset;
    CONST UINT16 Length = ReadUint16(Node + 2);
    if (Length < NODE_HEADER_SIZE || Length > Size - Offset) {
      return FALSE;
    }
    if (Node[0] == END_DEVICE_PATH_TYPE && Node[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      return TRUE;
    }
    Offset += Length;
  }
  return FALSE;
}

} // namespace

EFI_STATUS LoaderParseLoadOption(IN CONST VOID *Data, IN UINTN Size,
                                 OUT LOADER_LOAD_OPTION *Option) {
  CONST UINT8 *Bytes = (CONST UINT8 *)Data;
  if (Size < DESCRIPTION_OFFSET + sizeof(CHAR16)) {
    return EFI_INVALID_PARAMETER;
  }
  CONST CHAR16 *Description = (CONST CHAR16 *)(Bytes + DESCRIPTION_OFFSET);
  CONST UINTN Characters = (Size - DESCRIPTION_OFFSET) / sizeof(CHAR16);
  UINTN Length = 0;
  while (Length < Characters && Description[Length] != 0) {
    Length++;
  }
  if (Length == Characters) {
    return EFI_INVALID_PARAMETER;
  }
  CONST UINTN PathOffset = DESCRIPTION_OFFSET + (Length + 1) * sizeof(CHAR16);
  CONST UINT16 PathSize = ReadUint16(Bytes + 4);
  if (PathSize > Size - PathOffset || !IsDevicePathList(Bytes + PathOffset, PathSize)) {
    return EFI_INVALID_PARAMETER;
  }
  Option->Attributes = ReadUint32(Bytes);
  Option->Description = Description;
  Option->FilePath = (CONST EFI_DEVICE_PATH_PROTOCOL *)(Bytes + PathOffset);
  Option->FilePathSize = PathSize;
  return EFI_SUCCESS;
}

BOOLEAN LoaderDescriptionIs(IN CONST LOADER_LOAD_OPTION *Option, IN CONST CHAR16 *Description) {
  CONST CHAR16 *Own = Option->Description;
  while (*Own != 0 && *Own == *Description) {
    Own++;
    Description++;
  }
  return *Own == *Description;
}

VOID LoaderBootOptionName(IN UINT16 Number, OUT CHAR16 Name[LOADER_BOOT_OPTION_NAME_LENGTH]) {
  CONST CHAR16 Prefix[] = u"Boot";
  for (UINTN Index = 0; Index < 4; Index++) {
    Name[Index] = Prefix[Index];
    CONST UINTN Digit = (Number >> (12 - 4 * Index)) & 0xF;
    Name[4 + Index] = (CHAR16)(Digit < 10 ? u'0' + Digit : u'A' + Digit - 10);
  }
  Name[8] = 0;
}

EFI_STATUS LoaderBuildShellOptions(IN CONST CHAR16 *Script, OUT CHAR16 *Buffer, IN UINTN Capacity,
                                   OUT UINT32 *OptionsSize) {
  CONST CHAR16 *CONST Parts[] = {SHELL_OPTIONS, Script};
  UINTN Length = 0;
  for (CONST CHAR16 *Part : Parts) {
    for (; *Part != 0; Part++) {
      // One slot stays for the NUL.
      if (Length + 1 >= Capacity) {
        return EFI_BUFFER_TOO_SMALL;
      }
      Buffer[Length++] = *Part;
    }
  }
  Buffer[Length] = 0;
  *OptionsSize = (UINT32)((Length + 1) * sizeof(CHAR16));
  return EFI_SUCCESS;
}
