// The formatter behind every print of the kit. It never writes past the
// caller's buffer: output that does not fit is dropped, and the text is
// always NUL-terminated.
#include <Library/BaseLib.h>
#include <Library/PrintLib.h>

#include "PrintLibInternal.h"

namespace {

struct PRINT_OUTPUT {
  CHAR16 *Next;
  CHAR16 *Last; // the slot kept for the terminating NUL
};

VOID PutChar(PRINT_OUTPUT &Output, CHAR16 Character) {
  if (Output.Next < Output.Last) {
    *Output.Next++ = Character;
  }
}

VOID PutPadding(PRINT_OUTPUT &Output, UINTN Count, CHAR16 Pad) {
  for (UINTN Index = 0; Index < Count; Index++) {
    PutChar(Output, Pad);
  }
}

// The fixed layout %p and an unnamed %r print in, whatever the conversion
// asked for: zero-padded hex as wide as a UINTN.
static_assert(sizeof(VOID *) == sizeof(UINTN) && sizeof(EFI_STATUS) == sizeof(UINTN));
constexpr PRINT_CONVERSION mFullWidthHex = {
    FALSE, TRUE, FALSE, sizeof(UINTN) * 2, u'X', PrintArgumentNone, 0};

// Writes Length characters of Text, padded to the width. The text is CHAR16
// when Wide, otherwise CHAR8, which is Latin-1: each byte is the code point
// of the same value. One function for both keeps a single copy in the image.
VOID PutText(PRINT_OUTPUT &Output, CONST PRINT_CONVERSION &Conversion, CONST VOID *Text,
             BOOLEAN Wide, UINTN Length) {
  UINTN Padding = Conversion.Width > Length ? Conversion.Width - Length : 0;
  if (!Conversion.LeftJustify) {
    PutPadding(Output, Padding, u' ');
  }
  for (UINTN Index = 0; Index < Length; Index++) {
    PutChar(Output,
            Wide ? ((CONST CHAR16 *)Text)[Index] : (CHAR16)(UINT8)((CONST CHAR8 *)Text)[Index]);
  }
  if (Conversion.LeftJustify) {
    PutPadding(Output, Padding, u' ');
  }
}

// Divides Value by Base in place and returns the remainder, with 16-bit
// steps only, so that 32-bit targets need no 64-bit division helper.
UINT32 DivideInPlace(UINT64 &Value, UINT32 Base) {
  UINT64 Quotient = 0;
  UINT32 Remainder = 0;
  for (INTN Shift = 48; Shift >= 0; Shift -= 16) {
    UINT32 Part = (Remainder << 16) | (UINT32)((Value >> Shift) & 0xFFFF);
    Quotient |= (UINT64)(Part / Base) << Shift;
    Remainder = Part % Base;
  }
  Value = Quotient;
  return Remainder;
}

VOID PutNumber(PRINT_OUTPUT &Output, CONST PRINT_CONVERSION &Conversion, UINT64 Magnitude,
               BOOLEAN Negative, UINT32 Base, BOOLEAN UpperCase) {
  CONST CHAR16 *Digits = UpperCase ? u"0123456789ABCDEF" : u"0123456789abcdef";
  CHAR16 Reversed[24];
  UINTN Count = 0;
  do {
    Reversed[Count++] = Digits[DivideInPlace(Magnitude, Base)];
  } while (Magnitude != 0);

  UINTN Length = Count + (Negative ? 1 : 0);
  UINTN Padding = Conversion.Width > Length ? Conversion.Width - Length : 0;
  BOOLEAN ZeroPad = Conversion.ZeroPad && !Conversion.LeftJustify;
  if (!Conversion.LeftJustify && !ZeroPad) {
    PutPadding(Output, Padding, u' ');
  }
  if (Negative) {
    PutChar(Output, u'-');
  }
  if (ZeroPad) {
    PutPadding(Output, Padding, u'0');
  }
  while (Count > 0) {
    PutChar(Output, Reversed[--Count]);
  }
  if (Conversion.LeftJustify) {
    PutPadding(Output, Padding, u' ');
  }
}

VOID PutStatus(PRINT_OUTPUT &Output, CONST PRINT_CONVERSION &Conversion, EFI_STATUS Status) {
  CONST CHAR8 *Name = EfiStatusAsciiName(Status);
  if (Name != NULL) {
    PutText(Output, Conversion, Name, FALSE, AsciiStrLen(Name));
    return;
  }
  PutChar(Output, u'0');
  PutChar(Output, u'x');
  PutNumber(Output, mFullWidthHex, Status, FALSE, 16, TRUE);
}

// The conversion letters and what each reads, as a table rather than a
// switch: fewer bytes in the image.
constexpr CHAR16 mLetters[] = u"sSapcdiuxXr";
constexpr PRINT_ARGUMENT mLetterArguments[] = {
    PrintArgumentText16,    PrintArgumentText16, PrintArgumentText8, PrintArgumentPointer,
    PrintArgumentCharacter, PrintArgumentInt32,  PrintArgumentInt32, PrintArgumentUInt32,
    PrintArgumentUInt32,    PrintArgumentUInt32, PrintArgumentStatus};
static_assert(sizeof(mLetterArguments) == sizeof(mLetters) / sizeof(CHAR16) - 1);

} // namespace

PRINT_CONVERSION ParsePrintConversion(IN CONST CHAR16 *Format) {
  CONST CHAR16 *Start = Format++;
  PRINT_CONVERSION Conversion = {FALSE, FALSE, FALSE, 0, 0, PrintArgumentNone, 0};
  for (;; Format++) {
    if (*Format == u'-') {
      Conversion.LeftJustify = TRUE;
    } else if (*Format == u'0') {
      Conversion.ZeroPad = TRUE;
    } else {
      break;
    }
  }
  if (*Format == u'*') {
    Conversion.WidthArgument = TRUE;
    Format++;
  } else {
    while (*Format >= u'0' && *Format <= u'9') {
      Conversion.Width = Conversion.Width * 10 + (UINTN)(*Format - u'0');
      if (Conversion.Width > PRINT_MAXIMUM_WIDTH) {
        Conversion.Width = PRINT_MAXIMUM_WIDTH;
      }
      Format++;
    }
  }
  BOOLEAN Long = *Format == u'l';
  if (Long) {
    Format++;
  }
  Conversion.Letter = *Format;
  for (UINTN Index = 0; mLetters[Index] != 0; Index++) {
    if (mLetters[Index] == *Format) {
      Conversion.Argument = mLetterArguments[Index];
      // 'l' widens the 32-bit numbers only; each 64-bit kind follows its
      // 32-bit one.
      if (Long && (Conversion.Argument == PrintArgumentInt32 ||
                   Conversion.Argument == PrintArgumentUInt32)) {
        Conversion.Argument = (PRINT_ARGUMENT)(Conversion.Argument + 1);
      }
      break;
    }
  }
  if (*Format != 0) {
    Format++;
  }
  Conversion.Length = (UINTN)(Format - Start);
  return Conversion;
}

UINTN UnicodeVSPrint(OUT CHAR16 *StartOfBuffer, IN UINTN BufferSize, IN CONST CHAR16 *FormatString,
                     IN VA_LIST Marker) {
  UINTN Capacity = BufferSize / sizeof(CHAR16);
  if (StartOfBuffer == NULL || Capacity == 0) {
    return 0;
  }
  PRINT_OUTPUT Output = {StartOfBuffer, StartOfBuffer + Capacity - 1};
  VA_LIST Arguments;
  VA_COPY(Arguments, Marker);

  CONST CHAR16 *Format = FormatString != NULL ? FormatString : u"";
  while (*Format != 0) {
    if (*Format != u'%') {
      PutChar(Output, *Format++);
      continue;
    }
    CONST CHAR16 *ConversionStart = Format;
    PRINT_CONVERSION Conversion = ParsePrintConversion(Format);
    Format += Conversion.Length;
    if (Conversion.WidthArgument) {
      INT32 Width = VA_ARG(Arguments, INT32);
      if (Width < 0) {
        Conversion.LeftJustify = TRUE;
        Width = (Width == INT32_MIN) ? INT32_MAX : -Width;
      }
      Conversion.Width = (UINTN)Width > PRINT_MAXIMUM_WIDTH ? PRINT_MAXIMUM_WIDTH : (UINTN)Width;
    }

    switch (Conversion.Argument) {
    case PrintArgumentNone:
      if (Conversion.Letter == u'%') {
        PutChar(Output, u'%');
        break;
      }
      // Not a conversion: the text stands as written, '%' included.
      while (ConversionStart < Format) {
        PutChar(Output, *ConversionStart++);
      }
      break;
    case PrintArgumentText16: {
      CONST CHAR16 *Text = VA_ARG(Arguments, CONST CHAR16 *);
      if (Text == NULL) {
        Text = u"<null>";
      }
      PutText(Output, Conversion, Text, TRUE, StrLen(Text));
      break;
    }
    case PrintArgumentText8: {
      CONST CHAR8 *Text = VA_ARG(Arguments, CONST CHAR8 *);
      if (Text == NULL) {
        Text = "<null>";
      }
      PutText(Output, Conversion, Text, FALSE, AsciiStrLen(Text));
      break;
    }
    case PrintArgumentPointer:
      PutNumber(Output, mFullWidthHex, (UINTN)VA_ARG(Arguments, VOID *), FALSE, 16, TRUE);
      break;
    case PrintArgumentInt32:
    case PrintArgumentInt64: {
      INT64 Value = Conversion.Argument == PrintArgumentInt64 ? VA_ARG(Arguments, INT64)
                                                              : VA_ARG(Arguments, INT32);
      UINT64 Magnitude = Value < 0 ? (UINT64)0 - (UINT64)Value : (UINT64)Value;
      PutNumber(Output, Conversion, Magnitude, Value < 0, 10, FALSE);
      break;
    }
    case PrintArgumentCharacter: {
      CHAR16 Character = (CHAR16)VA_ARG(Arguments, UINT32);
      PutText(Output, Conversion, &Character, TRUE, 1);
      break;
    }
    case PrintArgumentUInt32:
    case PrintArgumentUInt64: {
      UINT64 Value = Conversion.Argument == PrintArgumentUInt64 ? VA_ARG(Arguments, UINT64)
                                                                : VA_ARG(Arguments, UINT32);
      PutNumber(Output, Conversion, Value, FALSE, Conversion.Letter == u'u' ? 10 : 16,
                Conversion.Letter == u'X');
      break;
    }
    case PrintArgumentStatus:
      PutStatus(Output, Conversion, VA_ARG(Arguments, EFI_STATUS));
      break;
    }
  }
  VA_END(Arguments);
  *Output.Next = 0;
  return (UINTN)(Output.Next - StartOfBuffer);
}

UINTN UnicodeSPrint(OUT CHAR16 *StartOfBuffer, IN UINTN BufferSize, IN CONST CHAR16 *FormatString,
                    ...) {
  VA_LIST Marker;
  VA_START(Marker, FormatString);
  UINTN Count = UnicodeVSPrint(StartOfBuffer, BufferSize, FormatString, Marker);
  VA_END(Marker);
  return Count;
}
