// String helpers, free of any firmware call.
#pragma once

#include <Uefi.h>

// Characters before the terminating NUL.
UINTN StrLen(IN CONST CHAR16 *String);
UINTN AsciiStrLen(IN CONST CHAR8 *String);
