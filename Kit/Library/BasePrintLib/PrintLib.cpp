// The formatter behind every print of the kit. It never writes past the
// caller's buffer: output that does not fit is dropped, and the text is
// always NUL-terminated.
#include <Library/BaseLib.h>
#include <Library/PrintLib.h>

namespace {

// A width larger than any console line is a mistake of the caller; capping it
// keeps a hostile format from spinning through a huge padding loop.
constexpr UINTN MAXIMUM_WIDTH = 512;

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

struct CONVERSION {
  BOOLEAN LeftJustify;
  BOOLEAN ZeroPad;
  BOOLEAN Long;
  UINTN Width;
};

CHAR16 Widen(CHAR16 Character) { return Character; }
// CHAR8 text is Latin-1: each byte is the code point of the same value.
CHAR16 Widen(CHAR8 Character) { return (CHAR16)(UINT8)Character; }

// Writes Length characters of a CHAR16 or CHAR8 text, padded to the width.
template <typename CHARACTER>
VOID PutText(PRINT_OUTPUT &Output, CONST CONVERSION &Conversion, CONST CHARACTER *Text,
             UINTN Length) {
  UINTN Padding = Conversion.Width > Length ? Conversion.Width - Length : 0;
  if (!Conversion.LeftJustify) {
    PutPadding(Output, Padding, u' ');
  }
  for (UINTN Index = 0; Index < Length; Index++) {
    PutChar(Output, Widen(Text[Index]));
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

VOID PutNumber(PRINT_OUTPUT &Output, CONST CONVERSION &Conversion, UINT64 Magnitude,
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

VOID PutStatus(PRINT_OUTPUT &Output, CONST CONVERSION &Conversion, EFI_STATUS Status) {
  CONST CHAR8 *Name = EfiStatusAsciiName(Status);
  if (Name != NULL) {
    PutText(Output, Conversion, Name, AsciiStrLen(Name));
    return;
  }
  PutChar(Output, u'0');
  PutChar(Output, u'x');
  CONVERSION Hex = {FALSE, TRUE, FALSE, sizeof(EFI_STATUS) * 2};
  PutNumber(Output, Hex, Status, FALSE, 16, TRUE);
}

} // namespace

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
    CONST CHAR16 *ConversionStart = Format++;
    CONVERSION Conversion = {FALSE, FALSE, FALSE, 0};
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
      INT32 Width = VA_ARG(Arguments, INT32);
      if (Width < 0) {
        Conversion.LeftJustify = TRUE;
        Width = (Width == INT32_MIN) ? INT32_MAX : -Width;
      }
      Conversion.Width = (UINTN)Width;
      Format++;
    } else {
      while (*Format >= u'0' && *Format <= u'9') {
        Conversion.Width = Conversion.Width * 10 + (UINTN)(*Format - u'0');
        if (Conversion.Width > MAXIMUM_WIDTH) {
          Conversion.Width = MAXIMUM_WIDTH;
        }
        Format++;
      }
    }
    if (Conversion.Width > MAXIMUM_WIDTH) {
      Conversion.Width = MAXIMUM_WIDTH;
    }
    if (*Format == u'l') {
      Conversion.Long = TRUE;
      Format++;
    }

    switch (*Format) {
    case u'%':
      PutChar(Output, u'%');
      break;
    case u's':
    case u'S': {
      CONST CHAR16 *Text = VA_ARG(Arguments, CONST CHAR16 *);
      if (Text == NULL) {
        Text = u"<null>";
      }
      PutText(Output, Conversion, Text, StrLen(Text));
      break;
    }
    case u'a': {
      CONST CHAR8 *Text = VA_ARG(Arguments, CONST CHAR8 *);
      if (Text == NULL) {
        Text = "<null>";
      }
      PutText(Output, Conversion, Text, AsciiStrLen(Text));
      break;
    }
    case u'c': {
      CHAR16 Character = (CHAR16)VA_ARG(Arguments, UINT32);
      PutText(Output, Conversion, &Character, 1);
      break;
    }
    case u'd':
    case u'i': {
      INT64 Value = Conversion.Long ? VA_ARG(Arguments, INT64) : VA_ARG(Arguments, INT32);
      UINT64 Magnitude = Value < 0 ? (UINT64)0 - (UINT64)Value : (UINT64)Value;
      PutNumber(Output, Conversion, Magnitude, Value < 0, 10, FALSE);
      break;
    }
    case u'u':
    case u'x':
    case u'X': {
      UINT64 Value = Conversion.Long ? VA_ARG(Arguments, UINT64) : VA_ARG(Arguments, UINT32);
      PutNumber(Output, Conversion, Value, FALSE, *Format == u'u' ? 10 : 16, *Format == u'X');
      break;
    }
    case u'p': {
      CONVERSION Pointer = {FALSE, TRUE, FALSE, sizeof(VOID *) * 2};
      PutNumber(Output, Pointer, (UINTN)VA_ARG(Arguments, VOID *), FALSE, 16, TRUE);
      break;
    }
    case u'r':
      PutStatus(Output, Conversion, VA_ARG(Arguments, EFI_STATUS));
      break;
    default:
      // Not a conversion: the text stands as written, '%' included.
      while (ConversionStart < Format) {
        PutChar(Output, *ConversionStart++);
      }
      if (*Format == 0) {
        continue;
      }
      PutChar(Output, *Format);
      break;
    }
    Format++;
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
