// The formatter's grammar, apart from its output: what one conversion asks
// for and which argument it reads. Pure, so that code passing arguments for
// a format (the fuzz target) reads the format exactly as the formatter does.
#pragma once

#include <Uefi.h>

// A width larger than any console line is a mistake of the caller; capping it
// keeps a hostile format from spinning through a huge padding loop.
constexpr UINTN PRINT_MAXIMUM_WIDTH = 512;

// The argument a conversion takes from the VA_LIST, after the INT32 of a '*'
// width.
enum PRINT_ARGUMENT : UINT8 {
  PrintArgumentNone,      // %% and text that is no conversion
  PrintArgumentText16,    // %s %S: CONST CHAR16 *
  PrintArgumentText8,     // %a: CONST CHAR8 *
  PrintArgumentPointer,   // %p: VOID *
  PrintArgumentCharacter, // %c, %lc: a CHAR16 passed as UINT32
  PrintArgumentInt32,     // %d %i
  PrintArgumentInt64,     // %ld %li
  PrintArgumentUInt32,    // %u %x %X
  PrintArgumentUInt64,    // %lu %lx %lX
  PrintArgumentStatus,    // %r: EFI_STATUS
};

struct PRINT_CONVERSION {
  BOOLEAN LeftJustify;   // flag '-'
  BOOLEAN ZeroPad;       // flag '0'
  BOOLEAN WidthArgument; // '*': the width is an INT32 argument
  UINTN Width;           // from the digits, at most PRINT_MAXIMUM_WIDTH
  CHAR16 Letter;         // 0 when the format ends inside the conversion
  PRINT_ARGUMENT Argument;
  UINTN Length; // the characters it spans from the '%', letter included
};

// Reads the conversion at Format, which points at a '%': the flags '-' and
// '0', then '*' or digits, then 'l', then the letter.
PRINT_CONVERSION ParsePrintConversion(IN CONST CHAR16 *Format);
