// EFI_SIMPLE_TEXT_INPUT_PROTOCOL: the console's keyboard. Nothing here reads
// a key; the protocol is typed so the system table's slot has its real type.
#pragma once

#include <Uefi.h>

inline constexpr EFI_GUID gEfiSimpleTextInProtocolGuid = {
    0x387477c1, 0x69c7, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};

struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL {
  VOID *Reset;
  VOID *ReadKeyStroke;
  EFI_EVENT WaitForKey;
};
