#include <Library/PrintLib.h>

#include <gtest/gtest.h>

#include <string>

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
