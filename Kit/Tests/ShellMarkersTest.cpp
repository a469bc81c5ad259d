#include "ShellMarkers.h"

#include <Library/PrintLib.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::u16string Shield(const CHAR16 *Format, UINTN Capacity = 64) {
  std::vector<CHAR16> Buffer(Capacity + 1, u'#');
  UINTN Written = ShellShieldMarkers(Buffer.data(), Capacity, Format);
  EXPECT_EQ(Buffer[Capacity], u'#') << "wrote past the capacity";
  std::u16string Text(Buffer.data());
  EXPECT_EQ(Text.size(), Written);
  return Text;
}

TEST(ShellShieldMarkers, DoublesThePercentOfEveryMarkerOnly) {
  const struct {
    const CHAR16 *Format;
    const CHAR16 *Shielded;
  } Cases[] = {
      {u"%H%S", u"%%H%S"},
      {u"%B%S", u"%%B%S"},
      {u"%V%S", u"%%V%S"},
      {u"%N%S", u"%%N%S"},
      {u"%E%S", u"%%E%S"},
      {u"a%Hb%Ec", u"a%%Hb%%Ec"},
      {u"%S %d %%", u"%S %d %%"},
      // A literal percent before a marker letter: the marker's own '%' is
      // the second one, and only that one is doubled.
      {u"%%H", u"%%%H"},
      {u"%h%n", u"%h%n"},
      {u"%", u"%"},
      {u"", u""},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(Shield(Case.Format), Case.Shielded);
  }
}

TEST(ShellShieldMarkers, TruncatesWithinCapacity) {
  EXPECT_EQ(Shield(u"%H%S", 4), u"%%H");
  EXPECT_EQ(Shield(u"ab%H", 4), u"ab%");
  EXPECT_EQ(Shield(u"abc", 1), u"");
  CHAR16 Untouched = u'#';
  EXPECT_EQ(ShellShieldMarkers(&Untouched, 0, u"abc"), 0u);
  EXPECT_EQ(Untouched, u'#');
}

// Shielded, a marker comes through the formatter as its two characters, and
// the label after it as it stands.
TEST(ShellShieldMarkers, MarkerSurvivesTheFormatter) {
  CHAR16 Shielded[32];
  CHAR16 Expanded[64];
  ShellShieldMarkers(Shielded, 32, u"%E%S");
  UnicodeSPrint(Expanded, sizeof(Expanded), Shielded, u"ODRIX [error]");
  EXPECT_EQ(std::u16string(Expanded), u"%EODRIX [error]");
}

TEST(ShellMarkerAttribute, ForegroundOnTheStartingBackground) {
  const struct {
    CHAR16 Letter;
    UINTN Starting;
    UINTN Attribute;
  } Cases[] = {
      {u'H', 0x07, 0x0F}, {u'B', 0x07, 0x01}, {u'V', 0x07, 0x02}, {u'N', 0x07, 0x07},
      {u'E', 0x07, 0x0E}, {u'H', 0x1F, 0x1F}, {u'B', 0x1F, 0x11}, {u'V', 0x1F, 0x12},
      {u'N', 0x1F, 0x1F}, {u'E', 0x1F, 0x1E}, {u'E', 0x4A, 0x4E}, {u'N', 0x4A, 0x4A},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(ShellMarkerAttribute(Case.Letter, Case.Starting), Case.Attribute)
        << char(Case.Letter) << " on " << Case.Starting;
  }
}

TEST(ShellPieceLength, RunsUpToTheNextMarker) {
  EXPECT_EQ(ShellPieceLength(u"ODRIX [highlight]"), 17u);
  EXPECT_EQ(ShellPieceLength(u"%HODRIX"), 0u);
  EXPECT_EQ(ShellPieceLength(u"ab%Vcd"), 2u);
  EXPECT_EQ(ShellPieceLength(u"100% sure%"), 10u);
  EXPECT_EQ(ShellPieceLength(u""), 0u);
  EXPECT_TRUE(ShellIsMarker(u"%N"));
  EXPECT_FALSE(ShellIsMarker(u"%n"));
  EXPECT_FALSE(ShellIsMarker(u"%"));
}

} // namespace
