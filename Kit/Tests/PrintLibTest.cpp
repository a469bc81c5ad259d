#include <Library/PrintLib.h>

#include "PrintLibInternal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cwchar>
#include <string>
#include <variant>

namespace {

std::u16string Format(const CHAR16 *FormatString, auto... Arguments) {
  CHAR16 Buffer[256];
  UnicodeSPrint(Buffer, sizeof(Buffer), FormatString, Arguments...);
  return Buffer;
}

struct FormatCase {
  const char *Name;
  std::u16string Got;
  std::u16string Want;
};

TEST(UnicodeSPrint, ExpandsEachConversion) {
  const FormatCase Cases[] = {
      {"plain text", Format(u"ODRIX"), u"ODRIX"},
      {"percent", Format(u"100%%"), u"100%"},
      {"shielded marker", Format(u"%%H%S", u"label"), u"%Hlabel"},
      {"wide string", Format(u"[%S][%s]", u"a", u"b"), u"[a][b]"},
      {"ascii string", Format(u"%a.", "Input/output error"), u"Input/output error."},
      {"ascii high byte", Format(u"%a", "\xe9"), u"\u00e9"},
      {"null strings", Format(u"%S %a", (const CHAR16 *)nullptr, (const char *)nullptr),
       u"<null> <null>"},
      {"character", Format(u"%c", (UINT32)u'Z'), u"Z"},
      {"signed", Format(u"%d %d %i", 0, -42, 2147483647), u"0 -42 2147483647"},
      {"most negative", Format(u"%d", (INT32)INT32_MIN), u"-2147483648"},
      {"unsigned and hex", Format(u"%u %x %X", 4000000000u, 0xbeefu, 0xbeefu),
       u"4000000000 beef BEEF"},
      {"long",
       Format(u"%ld %lx %lu", (INT64)-1234567890123LL, (UINT64)0x123456789abcdefULL,
              (UINT64)UINT64_MAX),
       u"-1234567890123 123456789abcdef 18446744073709551615"},
      {"width and zero pad", Format(u"[%5d][%05d][%-5d][%02x]", 42, -42, 42, 0xfu),
       u"[   42][-0042][42   ][0f]"},
      {"string width", Format(u"[%6S][%-6S]", u"ab", u"ab"), u"[    ab][ab    ]"},
      {"star width", Format(u"[%*d][%*d]", 4, 7, -4, 7), u"[   7][7   ]"},
      {"status names", Format(u"%r, %r, %r", EFI_SUCCESS, EFI_UNSUPPORTED, EFI_OUT_OF_RESOURCES),
       u"Success, Unsupported, Out of Resources"},
      {"unknown conversion stands", Format(u"%q %5k"), u"%q %5k"},
      {"trailing percent", Format(u"50%"), u"50%"},
  };
  for (const FormatCase &Case : Cases) {
    EXPECT_EQ(Case.Got, Case.Want) << Case.Name;
  }
}

// The subset the kit's formatter shares with C's: %d %u %x %X, with and
// without 'l', widths and the flags '-' and '0', each against the host's
// swprintf.
static_assert(sizeof(long) == sizeof(INT64), "the 'l' cases need an LP64 host");

std::u16string HostFormat(const char *FormatString, auto Value) {
  std::wstring WideFormat(FormatString,
                          FormatString + std::char_traits<char>::length(FormatString));
  wchar_t Buffer[128];
  int Count = std::swprintf(Buffer, 128, WideFormat.c_str(), Value);
  EXPECT_GE(Count, 0) << FormatString;
  return std::u16string(Buffer, Buffer + (Count < 0 ? 0 : Count));
}

std::u16string KitFormat(const char *FormatString, auto Value) {
  std::u16string Format16(FormatString,
                          FormatString + std::char_traits<char>::length(FormatString));
  return Format(Format16.c_str(), Value);
}

TEST(UnicodeSPrint, SharedSubsetMatchesTheHostSwprintf) {
  const char *Layouts[] = {"%",    "%1",   "%6",   "%-6",  "%06", "%-06",
                           "%0-6", "%--6", "%006", "%012", "[%3", "%-20"};
  using Value = std::variant<INT32, UINT32, INT64, UINT64>;
  struct Conversion {
    const char *Letter;
    std::vector<Value> Values;
  };
  const Conversion Conversions[] = {
      {"d", {INT32(0), INT32(7), INT32(-7), INT32(123456), INT32(INT32_MIN), INT32(INT32_MAX)}},
      {"u", {UINT32(0), UINT32(42), UINT32(UINT32_MAX)}},
      {"x", {UINT32(0), UINT32(0xbeef), UINT32(0xdeadbeef)}},
      {"X", {UINT32(0xf), UINT32(0xdeadbeef)}},
      {"ld", {INT64(-1), INT64(INT64_MIN), INT64(INT64_MAX), INT64(-1234567890123)}},
      {"lu", {UINT64(UINT64_MAX), UINT64(10000000000)}},
      {"lx", {UINT64(0x123456789abcdef), UINT64(0)}},
      {"lX", {UINT64(0xfedcba9876543210)}},
  };
  for (const char *Layout : Layouts) {
    for (const Conversion &C : Conversions) {
      std::string FormatString = std::string(Layout) + C.Letter;
      for (const Value &V : C.Values) {
        std::visit(
            [&](auto Number) {
              EXPECT_EQ(KitFormat(FormatString.c_str(), Number),
                        HostFormat(FormatString.c_str(), Number))
                  << FormatString << " with " << Number;
            },
            V);
      }
    }
  }
}

// The grammar the formatter and the fuzz target's argument passing share:
// how far a conversion reaches and what it reads.
TEST(ParsePrintConversion, SpansAndArguments) {
  struct Case {
    const CHAR16 *Format;
    UINTN Length;
    PRINT_ARGUMENT Argument;
    CHAR16 Letter;
    BOOLEAN LeftJustify, ZeroPad, WidthArgument;
    UINTN Width;
  };
  const Case Cases[] = {
      {u"%d", 2, PrintArgumentInt32, u'd', FALSE, FALSE, FALSE, 0},
      {u"%-08ldx", 6, PrintArgumentInt64, u'd', TRUE, TRUE, FALSE, 8},
      {u"%0-3i", 5, PrintArgumentInt32, u'i', TRUE, TRUE, FALSE, 3},
      {u"%*x", 3, PrintArgumentUInt32, u'x', FALSE, FALSE, TRUE, 0},
      {u"%-*lX", 5, PrintArgumentUInt64, u'X', TRUE, FALSE, TRUE, 0},
      {u"%lu", 3, PrintArgumentUInt64, u'u', FALSE, FALSE, FALSE, 0},
      {u"%c", 2, PrintArgumentCharacter, u'c', FALSE, FALSE, FALSE, 0},
      {u"%lc", 3, PrintArgumentCharacter, u'c', FALSE, FALSE, FALSE, 0},
      {u"%s", 2, PrintArgumentText16, u's', FALSE, FALSE, FALSE, 0},
      {u"%12S", 4, PrintArgumentText16, u'S', FALSE, FALSE, FALSE, 12},
      {u"%la", 3, PrintArgumentText8, u'a', FALSE, FALSE, FALSE, 0},
      {u"%p", 2, PrintArgumentPointer, u'p', FALSE, FALSE, FALSE, 0},
      {u"%r", 2, PrintArgumentStatus, u'r', FALSE, FALSE, FALSE, 0},
      {u"%99999999d", 10, PrintArgumentInt32, u'd', FALSE, FALSE, FALSE, PRINT_MAXIMUM_WIDTH},
      {u"%%", 2, PrintArgumentNone, u'%', FALSE, FALSE, FALSE, 0},
      {u"%5k", 3, PrintArgumentNone, u'k', FALSE, FALSE, FALSE, 5},
      {u"%*5d", 3, PrintArgumentNone, u'5', FALSE, FALSE, TRUE, 0},
      {u"%-5", 3, PrintArgumentNone, 0, TRUE, FALSE, FALSE, 5},
      {u"%l", 2, PrintArgumentNone, 0, FALSE, FALSE, FALSE, 0},
      {u"%", 1, PrintArgumentNone, 0, FALSE, FALSE, FALSE, 0},
  };
  for (const Case &C : Cases) {
    std::u16string Format(C.Format);
    SCOPED_TRACE(std::string(Format.begin(), Format.end()));
    PRINT_CONVERSION Got = ParsePrintConversion(C.Format);
    EXPECT_EQ(Got.Length, C.Length);
    EXPECT_EQ(Got.Argument, C.Argument);
    EXPECT_EQ(Got.Letter, C.Letter);
    EXPECT_EQ(Got.LeftJustify, C.LeftJustify);
    EXPECT_EQ(Got.ZeroPad, C.ZeroPad);
    EXPECT_EQ(Got.WidthArgument, C.WidthArgument);
    EXPECT_EQ(Got.Width, C.Width);
  }
}

TEST(UnicodeSPrint, UnnamedStatusPrintsInHex) {
  std::u16string Text = Format(u"%r", EncodeError(99));
  EXPECT_EQ(Text.substr(0, 3), u"0x8") << std::string(Text.begin(), Text.end());
  EXPECT_EQ(Text.back(), u'3');
}

TEST(UnicodeSPrint, NeverWritesPastTheBuffer) {
  CHAR16 Buffer[8];
  for (CHAR16 &Slot : Buffer) {
    Slot = u'#';
  }
  // Room for 5 characters and the NUL in the first 12 bytes.
  UINTN Count = UnicodeSPrint(Buffer, 12, u"%S and more", u"ODRIX [error]");
  EXPECT_EQ(Count, 5u);
  EXPECT_EQ(std::u16string(Buffer), u"ODRIX");
  EXPECT_EQ(Buffer[6], u'#');
  EXPECT_EQ(Buffer[7], u'#');
}

TEST(UnicodeSPrint, HugeWidthIsCapped) {
  static CHAR16 Buffer[4096];
  UINTN Count = UnicodeSPrint(Buffer, sizeof(Buffer), u"%999999999d", 1);
  EXPECT_LT(Count, 1024u);
  EXPECT_EQ(Buffer[Count - 1], u'1');
}

TEST(UnicodeSPrint, BufferTooSmallForAnythingWritesNothing) {
  CHAR16 Buffer[1] = {u'#'};
  EXPECT_EQ(UnicodeSPrint(Buffer, 1, u"x"), 0u);
  EXPECT_EQ(Buffer[0], u'#');
  EXPECT_EQ(UnicodeSPrint(Buffer, 2, u"x"), 0u);
  EXPECT_EQ(Buffer[0], 0);
}

// The three spellings read one table; each look-up walks its own blob, so
// each is checked at the ends, in a gap and past the range.
TEST(EfiStatusName, NamesAndSymbolsWarningsAndGaps) {
  struct Case {
    EFI_STATUS Status;
    const char *Name; // nullptr: no name, no symbol
    const char *Symbol;
  };
  const Case Cases[] = {
      {EFI_SUCCESS, "Success", "EFI_SUCCESS"},
      {EFI_LOAD_ERROR, "Load Error", "EFI_LOAD_ERROR"},
      {EFI_TIMEOUT, "Time Out", "EFI_TIMEOUT"},
      {EFI_END_OF_FILE, "End of File", "EFI_END_OF_FILE"},
      {EFI_HTTP_ERROR, "HTTP Error", "EFI_HTTP_ERROR"},
      {EFI_WARN_UNKNOWN_GLYPH, "Warning Unknown Glyph", "EFI_WARN_UNKNOWN_GLYPH"},
      {EFI_WARN_RESET_REQUIRED, "Warning Reset Required", "EFI_WARN_RESET_REQUIRED"},
      {EncodeError(29), nullptr, nullptr},
      {EncodeError(0), nullptr, nullptr},
      {EncodeError(36), nullptr, nullptr},
      {EncodeError(0x41), nullptr, nullptr},
      {8, nullptr, nullptr},
      {0x41, nullptr, nullptr},
      {1000, nullptr, nullptr},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Status);
    if (C.Name == nullptr) {
      EXPECT_EQ(EfiStatusName(C.Status), nullptr);
      EXPECT_EQ(EfiStatusAsciiName(C.Status), nullptr);
      EXPECT_EQ(EfiStatusSymbol(C.Status), nullptr);
      continue;
    }
    ASSERT_NE(EfiStatusName(C.Status), nullptr);
    std::u16string Wide;
    for (const char *Character = C.Name; *Character != 0; Character++) {
      Wide += static_cast<char16_t>(*Character);
    }
    EXPECT_EQ(std::u16string(EfiStatusName(C.Status)), Wide);
    EXPECT_STREQ(EfiStatusAsciiName(C.Status), C.Name);
    EXPECT_STREQ(EfiStatusSymbol(C.Status), C.Symbol);
  }
}

} // namespace
