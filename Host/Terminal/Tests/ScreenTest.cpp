// The decoder against bytes the firmware's serial terminal really sent
// (Fixtures/, see TerminalFixture.cpp there) and against single sequences in
// the form the firmware sends them. uboot-*-stick.bin are U-Boot's serial
// console booting the stick (build/<ARCH>/Velmora-usb.img) unattended,
// qemu-x86 with the stick as IDE disk, qemu_arm64 as virtio disk, from
// power on to the shell's prompt after Velmora.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include <Labels/Labels.h>

#include "Screen.h"

namespace velmora::terminal {
namespace {

std::string fixture(const std::string &name) {
  std::ifstream in(std::string(VELMORA_TERMINAL_FIXTURES) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << "missing fixture " << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The bytes before the first Marker found at or after From.
std::string_view upTo(std::string_view bytes, std::string_view marker, std::size_t from = 0) {
  const std::size_t at = bytes.find(marker, from);
  EXPECT_NE(at, std::string_view::npos) << "no " << marker << " in the fixture";
  return bytes.substr(0, at);
}

// How the firmware's terminal sends an attribute, as seen on the wire:
// brightness, then the ANSI foreground, then the ANSI background.
std::string firmwareAttribute(Attribute attribute) {
  static constexpr int kAnsiOfEfi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return std::string("\x1b[") + ((attribute & 0x08) ? "1" : "0") + "m\x1b[3" +
         std::to_string(kAnsiOfEfi[attribute & 7]) + "m\x1b[4" +
         std::to_string(kAnsiOfEfi[(attribute >> 4) & 7]) + "m";
}

void expectText(const Screen &screen, Position at, std::string_view text, Attribute attribute) {
  EXPECT_EQ(screen.text(at, static_cast<int>(text.size())), text)
      << "at " << at.column << "," << at.row << "\n"
      << screen.dump();
  for (int index = 0; index < static_cast<int>(text.size()); ++index) {
    EXPECT_EQ(screen.cell(at.column + index, at.row).attribute, attribute)
        << "attribute of '" << text[static_cast<std::size_t>(index)] << "' at " << at.column + index
        << "," << at.row;
  }
}

TEST(ScreenStart, BlankLightGrayOnBlackWithTheCursorHome) {
  const Screen screen;
  EXPECT_EQ(screen.columns(), 80);
  EXPECT_EQ(screen.rows(), 50);
  EXPECT_EQ(screen.cursor(), (Position{0, 0}));
  EXPECT_EQ(screen.attribute(), 0x07);
  EXPECT_EQ(screen.cell(79, 49), (Cell{U' ', 0x07}));
  EXPECT_EQ(screen.dump(), std::string(50, '\n'));
}

TEST(ScreenCursorPosition, TwoDigitOneBasedRowThenColumn) {
  struct Case {
    const char *bytes;
    Position expected;
  };
  const Case cases[] = {
      {"\x1b[01;01H", {0, 0}},
      {"\x1b[05;05H", {4, 4}},
      {"\x1b[13;26H", {25, 12}},
      {"\x1b[11;80H", {79, 10}},
      {"\x1b[50;01H", {0, 49}},
      {"\x1b[50;80H", {79, 49}},
      // Not sent by the firmware, read as terminals read them.
      {"\x1b[H", {0, 0}},
      {"\x1b[7;3H", {2, 6}},
      {"\x1b[99;99H", {79, 49}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bytes + 1);
    Screen screen;
    screen.feed("\x1b[30;30H");
    screen.feed(c.bytes);
    EXPECT_EQ(screen.cursor(), c.expected);
    EXPECT_TRUE(screen.unknownSequences().empty());
  }
}

TEST(ScreenAttribute, EveryAttributeInTheFirmwaresOwnSequence) {
  for (int value = 0; value < 0x80; ++value) {
    const auto attribute = static_cast<Attribute>(value);
    SCOPED_TRACE(value);
    Screen screen;
    screen.feed(firmwareAttribute(attribute) + "x");
    EXPECT_EQ(screen.attribute(), attribute);
    EXPECT_EQ(screen.cell(0, 0), (Cell{U'x', attribute}));
  }
}

TEST(ScreenAttribute, ResetBrightAndCombinedParameters) {
  struct Case {
    const char *bytes;
    Attribute expected;
  };
  const Case cases[] = {
      {"\x1b[1m\x1b[37m\x1b[44m\x1b[0m", 0x07},  // 0 is the terminal's default
      {"\x1b[0m\x1b[30m\x1b[47m\x1b[1m", 0x78},  // bright keeps the colours
      {"\x1b[1m\x1b[33m\x1b[41m\x1b[34m", 0x49}, // a colour keeps bright
      {"\x1b[1;33;41m", 0x4E},
      {"\x1b[m", 0x07},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bytes + 1);
    Screen screen;
    screen.feed(c.bytes);
    EXPECT_EQ(screen.attribute(), c.expected);
    EXPECT_TRUE(screen.unknownSequences().empty());
  }
}

TEST(ScreenClear, FillsWithTheCurrentAttributeAndKeepsTheCursor) {
  Screen screen;
  screen.feed("text\x1b[20;10H" + firmwareAttribute(0x4E) + "\x1b[2J");
  EXPECT_EQ(screen.cursor(), (Position{9, 19}));
  for (Position at : {Position{0, 0}, Position{3, 0}, Position{79, 49}}) {
    EXPECT_EQ(screen.cell(at.column, at.row), (Cell{U' ', 0x4E}));
  }
}

TEST(ScreenMotion, ControlBytesAsTheFirmwareMeansThem) {
  struct Case {
    const char *name;
    std::string bytes;
    Position cursor;
    int row;
    const char *rowText;
  };
  const Case cases[] = {
      {"CR returns to column 0", "abc\rX", {1, 0}, 0, "Xbc"},
      {"LF goes down only", "ab\ncd", {4, 1}, 1, "  cd"},
      {"CR LF", "ab\r\ncd", {2, 1}, 1, "cd"},
      {"BS steps back", "abc\b\bX", {2, 0}, 0, "aXc"},
      {"BS stops at column 0", "\b\bX", {1, 0}, 0, "X"},
      {"a full row moves the cursor to the next row at once",
       std::string(80, '=') + "\r\nX",
       {1, 2},
       2,
       "X"},
      {"printing past the last column wraps", "\x1b[01;78Habcde", {2, 1}, 1, "de"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Screen screen;
    screen.feed(c.bytes);
    EXPECT_EQ(screen.cursor(), c.cursor);
    EXPECT_EQ(screen.rowText(c.row), c.rowText);
  }
}

TEST(ScreenMotion, LineFeedOnTheLastRowScrolls) {
  Screen screen;
  screen.feed("top\x1b[50;01Hbottom\r\nnext");
  EXPECT_EQ(screen.rowText(0), "");
  EXPECT_EQ(screen.rowText(48), "bottom");
  EXPECT_EQ(screen.rowText(49), "next");
  EXPECT_EQ(screen.cursor(), (Position{4, 49}));
}

TEST(ScreenUnknown, RecordedAndOtherwiseHarmless) {
  struct Case {
    const char *bytes;
    const char *recorded;
  };
  const Case cases[] = {
      {"\x1b[?7l", "\x1b[?7l"},       {"\x1b[K", "\x1b[K"}, {"\x1b[4m", "\x1b[4m"},
      {"\x1b(B", "\x1b(B"},           {"\x07", "\\x07"},    {"\t", "\\x09"},
      {"\x1b[1;2;3H", "\x1b[1;2;3H"}, {"\x1b[5r", "\x1b[5r"}, {"\x1b[5n", "\x1b[5n"},
      {"\x1b" "9", "\x1b" "9"},       {"\x1b[?25x", "\x1b[?25x"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.recorded);
    Screen screen;
    screen.feed(firmwareAttribute(0x1E) + "\x1b[03;03H" + c.bytes);
    ASSERT_EQ(screen.unknownSequences().size(), 1u);
    EXPECT_EQ(screen.unknownSequences()[0], c.recorded);
    EXPECT_EQ(screen.attribute(), 0x1E);
    EXPECT_EQ(screen.cursor(), (Position{2, 2}));
  }
}

// U-Boot's console, in the forms it sends them.
TEST(ScreenUBoot, AttributesInOneSequence) {
  struct Case {
    const char *bytes;
    Attribute expected;
  };
  const Case cases[] = {
      {"\x1b[0;37;40m", 0x07}, {"\x1b[1;37;40m", 0x0F}, {"\x1b[1;33;40m", 0x0E},
      {"\x1b[0;34;40m", 0x01}, {"\x1b[0;32;40m", 0x02}, {"\x1b[0;30;47m", 0x70},
      // The leading 0 drops the brightness that came before.
      {"\x1b[1;33;40m\x1b[0;33;40m", 0x06},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bytes + 1);
    Screen screen;
    screen.feed(firmwareAttribute(0x1F));
    screen.feed(c.bytes);
    EXPECT_EQ(screen.attribute(), c.expected);
    EXPECT_TRUE(screen.unknownSequences().empty());
  }
}

TEST(ScreenUBoot, CursorHiddenAndShown) {
  Screen screen;
  EXPECT_TRUE(screen.cursorVisible());
  screen.feed("\x1b[5;5Hab\x1b[?25l");
  EXPECT_FALSE(screen.cursorVisible());
  screen.feed("\x1b[?25h");
  EXPECT_TRUE(screen.cursorVisible());
  EXPECT_EQ(screen.cursor(), (Position{6, 4}));
  EXPECT_TRUE(screen.unknownSequences().empty());
}

TEST(ScreenUBoot, TheSizeQueryLeavesCursorAndAttributeAsTheyWere) {
  Screen screen;
  screen.feed("\x1b[7;3H\x1b[1;33;40m");
  screen.feed("\x1b" "7\x1b[r\x1b[999;999H\x1b[6n");
  // Meanwhile the cursor stands in the far corner the answer would name.
  EXPECT_EQ(screen.cursor(), (Position{79, 49}));
  EXPECT_EQ(screen.cursorQueries(), 1);
  screen.feed("\x1b[0;37;40m\x1b" "8x");
  EXPECT_EQ(screen.cell(2, 6), (Cell{U'x', 0x0E}));
  EXPECT_EQ(screen.cursor(), (Position{3, 6}));
  EXPECT_TRUE(screen.unknownSequences().empty());
}

TEST(FixtureUBoot, EveryLabelInItsCellAndAttributeAndNothingUndecoded) {
  for (const char *name : {"uboot-x86-stick.bin", "uboot-arm64-stick.bin"}) {
    SCOPED_TRACE(name);
    const std::string bytes = fixture(name);
    Screen screen;
    screen.feed(upTo(bytes, "Velmora.efi returned"));
    EXPECT_TRUE(screen.unknownSequences().empty()) << screen.unknownSequences().front();
    EXPECT_EQ(screen.cursorQueries(), 1);
    for (const velmora::labels::Label &label : velmora::labels::kLabels) {
      expectText(screen, {label.column, label.row}, label.text,
                 static_cast<Attribute>(velmora::labels::attributeFor(label, 0x07)));
    }
    EXPECT_EQ(screen.cursor(),
              (Position{velmora::labels::kEndCursor.column, velmora::labels::kEndCursor.row}));
    EXPECT_TRUE(screen.cursorVisible());
  }
}

TEST(ScreenUnknown, TheTerminalsModeIsKnown) {
  Screen screen;
  screen.feed("\x1b[2J\x1b[01;01H\x1b[=3h\x1b[2J\x1b[01;01H");
  EXPECT_TRUE(screen.unknownSequences().empty());
}

TEST(ScreenFeed, SplitAnywhereDecodesTheSame) {
  const std::string bytes = fixture("colours-and-motion.bin");
  Screen whole;
  whole.feed(bytes);
  for (std::size_t cut : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}}) {
    SCOPED_TRACE(cut);
    Screen pieces;
    for (std::size_t at = 0; at < bytes.size(); at += cut) {
      pieces.feed(std::string_view(bytes).substr(at, cut));
    }
    EXPECT_EQ(pieces.dump(), whole.dump());
    EXPECT_EQ(pieces.cursor(), whole.cursor());
    EXPECT_EQ(pieces.attribute(), whole.attribute());
    for (int row = 0; row < whole.rows(); ++row) {
      for (int column = 0; column < whole.columns(); ++column) {
        ASSERT_EQ(pieces.cell(column, row), whole.cell(column, row)) << column << "," << row;
      }
    }
  }
}

TEST(ScreenQueries, TextFindAndRows) {
  Screen screen;
  screen.feed("\x1b[05;05H" + firmwareAttribute(0x0F) + "ODRIX [highlight]");
  EXPECT_EQ(screen.find("ODRIX"), (Position{4, 4}));
  EXPECT_EQ(screen.find("[highlight]"), (Position{10, 4}));
  EXPECT_EQ(screen.find("absent"), std::nullopt);
  EXPECT_EQ(screen.find(""), std::nullopt);
  EXPECT_EQ(screen.text(Position{2, 4}, 4), "  OD");
  EXPECT_EQ(screen.text(Position{78, 4}, 5), "  ");
  EXPECT_EQ(screen.rowText(4), "    ODRIX [highlight]");
  EXPECT_THROW(screen.cell(80, 0), std::out_of_range);
  EXPECT_THROW(screen.cell(0, -1), std::out_of_range);
}

TEST(StripEscapes, KeepsTextAndControlBytes) {
  struct Case {
    const char *bytes;
    const char *text;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"\x1b[1m\x1b[33m\x1b[40mShell> \x1b[0m\x1b[37m\x1b[40mecho", "Shell> echo"},
      {"Press \x1b[1m\x1b[37m\x1b[40mESC\x1b[0m in", "Press ESC in"},
      {"\x1b[2J\x1b[01;01H\x1b[=3ha\r\nb\bc", "a\r\nb\bc"},
      {"cut \x1b[1", "cut "},
      {"\x1b(Bx", "x"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(stripEscapes(c.bytes), c.text);
  }
}

TEST(Colours, EfiOrderFromAnsiOrder) {
  // ANSI: black red green yellow blue magenta cyan white.
  const int expected[8] = {0x0, 0x4, 0x2, 0x6, 0x1, 0x5, 0x3, 0x7};
  for (int ansi = 0; ansi < 8; ++ansi) {
    EXPECT_EQ(efiColourFromAnsi(ansi), expected[ansi]) << ansi;
  }
}

// The boot up to the end of the shell's countdown: the boot manager's
// lines, cleared by the shell, its banner, mapping table and countdown.
TEST(FixtureShellStart, BannerMappingTableAndCountdown) {
  Screen screen;
  screen.feed(fixture("shell-start.bin"));
  EXPECT_TRUE(screen.unknownSequences().empty());
  expectText(screen, {0, 0}, "UEFI Interactive Shell v2.2", 0x07);
  expectText(screen, {0, 1}, "EDK II", 0x07);
  expectText(screen, {0, 3}, "Mapping table", 0x0E);
  expectText(screen, {6, 4}, "FS0:", 0x0E);
  expectText(screen, {11, 4}, "Alias(s):", 0x0F);
  expectText(screen, {5, 6}, "BLK0:", 0x0E);
  // The countdown is put on the row after the mapping table.
  expectText(screen, {0, 8}, "Press ", 0x07);
  expectText(screen, {6, 8}, "ESC", 0x0F);
  expectText(screen, {9, 8}, " in 5 seconds to skip ", 0x07);
  expectText(screen, {31, 8}, "startup.nsh", 0x0E);
  EXPECT_EQ(screen.rowText(8),
            "Press ESC in 5 seconds to skip startup.nsh or any other key to continue.");
  EXPECT_EQ(screen.find("BdsDxe"), std::nullopt) << "the shell's clear screen removed it";
  EXPECT_EQ(screen.cursor(), (Position{0, 9}));
  EXPECT_EQ(screen.attribute(), 0x07);
}

TEST(FixtureColours, EveryAttributeStandsInItsCell) {
  const std::string bytes = fixture("colours-and-motion.bin");
  Screen screen;
  // Up to the second clear screen, which paints everything yellow on red.
  screen.feed(upTo(bytes, "\x1b[23;11H"));
  EXPECT_TRUE(screen.unknownSequences().empty());
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (int background = 0; background < 8; ++background) {
    for (int foreground = 0; foreground < 16; ++foreground) {
      const auto attribute = static_cast<Attribute>(foreground | background << 4);
      const std::string name{kHex[attribute >> 4], kHex[attribute & 15]};
      SCOPED_TRACE(name);
      expectText(screen, {foreground * 3, 1 + background}, name, attribute);
      EXPECT_EQ(screen.cell(foreground * 3 + 2, 1 + background).ch, U' ');
    }
  }
}

TEST(FixtureColours, WrapControlBytesAndClears) {
  const std::string bytes = fixture("colours-and-motion.bin");
  Screen screen;
  screen.feed(upTo(bytes, "\x1b[23;11H"));
  // The serial terminal is 80 columns wide: text from column 76 goes on at
  // the start of the next row. (The console's own report, after it, names
  // the 100-column graphics console's cursor.)
  expectText(screen, {76, 11}, "WRAP", 0x1E);
  expectText(screen, {0, 12}, "PED-TEXT", 0x1E);
  expectText(screen, {8, 12}, "[firmware cursor 88,11 attribute 1E]", 0x07);
  // A row of exactly 80 characters, then CR LF: the terminal has moved to
  // the next row already, so the text after it lands one row further down.
  EXPECT_EQ(screen.rowText(14).size(), 80u);
  EXPECT_EQ(screen.rowText(15), "");
  EXPECT_EQ(screen.rowText(16), "after[firmware cursor 5,15 attribute 07]");
  EXPECT_EQ(screen.rowText(18), "CRrriage");
  EXPECT_EQ(screen.rowText(19), "line feed");
  EXPECT_EQ(screen.rowText(20), "         LF");
  EXPECT_EQ(screen.rowText(21), "baBS[firmware cursor 4,21 attribute 07]");

  // A clear screen in yellow on red paints every cell so.
  const std::size_t lastClear = bytes.rfind("\x1b[2J");
  Screen cleared;
  cleared.feed(std::string_view(bytes).substr(0, lastClear));
  expectText(cleared, {0, 0}, "cleared", 0x4E);
  expectText(cleared, {7, 0}, "[firmware cursor 7,0 attribute 4E]", 0x07);
  for (Position at : {Position{42, 0}, Position{0, 1}, Position{79, 49}}) {
    EXPECT_EQ(cleared.cell(at.column, at.row), (Cell{U' ', 0x4E}));
  }
  EXPECT_EQ(cleared.find("WRAP"), std::nullopt);

  // At the end: cleared in light gray on black, the cursor at 5,5.
  Screen end;
  end.feed(bytes);
  EXPECT_TRUE(end.unknownSequences().empty());
  EXPECT_EQ(end.dump(), std::string(50, '\n'));
  EXPECT_EQ(end.cell(0, 0), (Cell{U' ', 0x07}));
  EXPECT_EQ(end.cursor(), (Position{5, 5}));
  EXPECT_EQ(end.attribute(), 0x07);
}

// With the serial terminal as the only console, its own cursor reports
// stand where it put them, less the rows scrolled away since: the decoder's
// wrapping and scrolling agree with the firmware's.
TEST(FixtureSerialOnly, TheFirmwaresCursorReportsStandWhereTheySay) {
  Screen screen;
  screen.feed(fixture("serial-only.bin"));
  EXPECT_TRUE(screen.unknownSequences().empty());
  constexpr int kScrolled = 3; // three line feeds on the last row
  // A full row moves the cursor to the next row at once, so the CR LF
  // after it leaves a blank row.
  EXPECT_EQ(screen.rowText(10 - kScrolled).size(), 80u);
  EXPECT_EQ(screen.rowText(11 - kScrolled), "");
  EXPECT_EQ(screen.find("[firmware cursor 1,12 attribute 07]"), (Position{1, 12 - kScrolled}));
  EXPECT_EQ(screen.rowText(47 - kScrolled), "row47");
  EXPECT_EQ(screen.rowText(49 - kScrolled), "row49");
  EXPECT_EQ(screen.find("[firmware cursor 8,49 attribute 07]"), (Position{8, 49 - 2}));
  EXPECT_EQ(screen.rowText(47), "scrolled[firmware cursor 8,49 attribute 07]");
  // Text from column 76 on the last row wraps and scrolls.
  EXPECT_EQ(screen.text(Position{76, 48}, 4), "WRAP");
  EXPECT_EQ(screen.find("[firmware cursor 10,49 attribute 07]"), (Position{10, 49}));
  EXPECT_EQ(screen.rowText(49), "-AT-BOTTOM[firmware cursor 10,49 attribute 07]");
  EXPECT_EQ(screen.cursor(), (Position{46, 49}));
}

} // namespace
} // namespace velmora::terminal
