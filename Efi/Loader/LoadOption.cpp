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

UINT16 NodeLength(CONST UINT8 *Node) { return ReadUint16(Node + 2); }

BOOLEAN IsNode(CONST UINT8 *Node, UINT8 Type, UINT8 SubType) {
  return Node[0] == Type && Node[1] == SubType;
}

BOOLEAN IsEnd(CONST UINT8 *Node) { return Node[0] == END_DEVICE_PATH_TYPE; }

BOOLEAN IsFileNode(CONST UINT8 *Node) { return IsNode(Node, MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP); }

// The bytes of a well-formed path up to its first end node.
UINTN PathBytes(CONST UINT8 *Path) {
  UINTN Size = 0;
  while (!IsEnd(Path + Size)) {
    Size += NodeLength(Path + Size);
  }
  return Size;
}

// A place in the names of a run of file nodes, read as one path the way FAT
// reads it: a '\\' before each node's name, '/' as '\\', runs of '\\' as
// one, ASCII letters in lower case.
struct FILE_NAME_CURSOR {
  CONST UINT8 *Node;
  UINTN Offset; // 0: the node's separator is still to come
  CHAR16 Last;
};

// The next character of the names as they are, with the separators put in
// and '/' read as '\\'; 0 after the last file node.
CHAR16 NextRawChar(FILE_NAME_CURSOR *Cursor) {
  while (IsFileNode(Cursor->Node)) {
    if (Cursor->Offset == 0) {
      Cursor->Offset = NODE_HEADER_SIZE;
      return u'\\';
    }
    if (Cursor->Offset + sizeof(CHAR16) <= NodeLength(Cursor->Node)) {
      CONST CHAR16 Char = (CHAR16)ReadUint16(Cursor->Node + Cursor->Offset);
      Cursor->Offset += sizeof(CHAR16);
      if (Char != 0) {
        return Char == u'/' ? u'\\' : Char;
      }
    }
    Cursor->Node += NodeLength(Cursor->Node);
    Cursor->Offset = 0;
  }
  return 0;
}

CHAR16 NextNameChar(FILE_NAME_CURSOR *Cursor) {
  CHAR16 Char = NextRawChar(Cursor);
  while (Char == u'\\' && Cursor->Last == u'\\') {
    Char = NextRawChar(Cursor);
  }
  Cursor->Last = Char;
  return Char >= u'A' && Char <= u'Z' ? (CHAR16)(Char - u'A' + u'a') : Char;
}

BOOLEAN SameFileNames(CONST UINT8 *First, CONST UINT8 *Second) {
  FILE_NAME_CURSOR A = {First, 0, 0};
  FILE_NAME_CURSOR B = {Second, 0, 0};
  for (;;) {
    CONST CHAR16 Char = NextNameChar(&A);
    if (Char != NextNameChar(&B)) {
      return FALSE;
    }
    if (Char == 0) {
      return TRUE;
    }
  }
}

BOOLEAN SameBytes(CONST UINT8 *First, CONST UINT8 *Second, UINTN Size) {
  for (UINTN Index = 0; Index < Size; Index++) {
    if (First[Index] != Second[Index]) {
      return FALSE;
    }
  }
  return TRUE;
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

BOOLEAN LoaderIsOwnImage(IN CONST LOADER_LOAD_OPTION *Option,
                         IN CONST EFI_DEVICE_PATH_PROTOCOL *OwnDevice OPTIONAL,
                         IN CONST EFI_DEVICE_PATH_PROTOCOL *OwnFile) {
  // The parser has checked the option's nodes up to its end node.
  CONST UINT8 *Path = (CONST UINT8 *)Option->FilePath;
  UINTN DeviceSize = 0;
  while (!IsEnd(Path + DeviceSize) && !IsFileNode(Path + DeviceSize)) {
    DeviceSize += NodeLength(Path + DeviceSize);
  }
  if (!IsFileNode(Path + DeviceSize) || !SameFileNames(Path + DeviceSize, (CONST UINT8 *)OwnFile)) {
    return FALSE;
  }
  if (DeviceSize == 0) {
    return TRUE;
  }
  if (OwnDevice == NULL) {
    return FALSE;
  }
  CONST UINT8 *Own = (CONST UINT8 *)OwnDevice;
  CONST UINTN OwnSize = PathBytes(Own);
  if (DeviceSize == OwnSize) {
    return SameBytes(Path, Own, OwnSize);
  }
  // From the partition on: the end of the device's own path.
  return IsNode(Path, MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP) && DeviceSize < OwnSize &&
         SameBytes(Path, Own + OwnSize - DeviceSize, DeviceSize);
}

EFI_STATUS LoaderShellStatus(IN EFI_STATUS Returned) {
  CONST EFI_STATUS Code = Returned & ~EFI_ERROR_BIT;
#define LOADER_ERROR_CODE(Symbol, Code, Name) Code,
  constexpr EFI_STATUS ERROR_CODES[] = {EFI_ERROR_STATUSES(LOADER_ERROR_CODE)};
#undef LOADER_ERROR_CODE
  for (EFI_STATUS Known : ERROR_CODES) {
    if (Code == Known) {
      return EncodeError(Code);
    }
  }
  return EFI_SUCCESS;
}
