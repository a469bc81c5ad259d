// A screen of character cells rebuilt from the bytes the firmware's serial
// terminal sends, so that a test can ask what stands where, in which
// attribute, after a real boot.
//
// The firmware's terminal (a PC-ANSI terminal on the first serial port) was
// watched to emit only these:
//   ESC [ 2 J                 clear the screen (always followed by ESC[01;01H)
//   ESC [ RR ; CC H           put the cursor on row RR, column CC (1-based,
//                             two digits)
//   ESC [ 0 m / ESC [ 1 m     bright foreground off / on; each attribute
//                             change is sent as this, then ESC[3Fm, ESC[4Bm
//   ESC [ 3F m / ESC [ 4B m   foreground / background colour, ANSI numbering
//   ESC [ = 3 h               the terminal's mode (80x25 colour), on a reset
//   CR, LF, BS and printable bytes
// U-Boot's serial console, which the UEFI applications it starts write to,
// sends these as well, and others:
//   ESC [ B ; F ; G m         an attribute in one sequence (ESC[0;37;40m)
//   ESC [ R ; C H             cursor moves without leading zeros
//   ESC [ ? 2 5 l / h         hide / show the cursor
//   ESC 7 ESC [ r ESC [ 999 ; 999 H ESC [ 6 n ESC 8
//                             its size query: save the cursor, the whole
//                             screen as the scrolling region, the cursor to
//                             the far corner, report where it is, restore;
//                             unanswered, U-Boot takes 80x25 after a short
//                             wait, so the query is only counted
// The terminal is 80 columns by 50 rows: its driver refuses a cursor
// position at column 80 or beyond, and a full row moves its cursor to the
// start of the next row at once (no deferred wrap as in xterm), which is what
// this screen does too. LF on the last row scrolls.
//
// Anything else is counted in unknownSequences() and otherwise ignored, so a
// test can insist that nothing undecoded came by.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::terminal {

// EFI text attribute: foreground in bits 0-3 (bit 3 bright), background in
// bits 4-6.
using Attribute = std::uint8_t;
inline constexpr Attribute kDefaultAttribute = 0x07;

struct Cell {
  char32_t ch = U' ';
  Attribute attribute = kDefaultAttribute;
  friend bool operator==(const Cell &, const Cell &) = default;
};

struct Position {
  int column = 0;
  int row = 0;
  friend bool operator==(const Position &, const Position &) = default;
};

class Screen {
public:
  static constexpr int kColumns = 80;
  static constexpr int kRows = 50;

  explicit Screen(int columns = kColumns, int rows = kRows);

  // Decodes more bytes; a sequence split across calls is carried over.
  void feed(std::string_view bytes);

  int columns() const { return columns_; }
  int rows() const { return rows_; }
  const Cell &cell(int column, int row) const;
  Position cursor() const { return cursor_; }
  Attribute attribute() const { return attribute_; }
  bool cursorVisible() const { return cursorVisible_; }
  // How often the cursor's position was asked for (ESC[6n).
  int cursorQueries() const { return cursorQueries_; }

  // The characters of a row, trailing blanks dropped. Characters outside
  // ASCII are shown as '?'.
  std::string rowText(int row) const;
  // Length characters from column on row (clipped to the row).
  std::string text(Position at, int length) const;
  // Every row, one per line, for a failure message.
  std::string dump() const;
  // Where Text first stands within a single row, scanning from the top.
  std::optional<Position> find(std::string_view text) const;

  // Escape sequences and control bytes that were not decoded, as seen.
  const std::vector<std::string> &unknownSequences() const { return unknown_; }

private:
  enum class State { Ground, Escape, Csi };

  void print(char32_t ch);
  void lineFeed();
  void executeCsi(char final);
  void executeEscape(char final);
  void executePrivateMode(std::string_view parameters, char final);
  void selectGraphicRendition();
  void eraseScreen();
  Cell &at(int column, int row);
  Cell blank() const { return Cell{U' ', attribute_}; }

  int columns_;
  int rows_;
  std::vector<Cell> cells_;
  Position cursor_;
  Attribute attribute_ = kDefaultAttribute;
  bool cursorVisible_ = true;
  int cursorQueries_ = 0;
  // ESC 7's cursor and attribute, which ESC 8 restores.
  Position savedCursor_;
  Attribute savedAttribute_ = kDefaultAttribute;

  State state_ = State::Ground;
  std::string sequence_; // the escape sequence being read, ESC included
  std::vector<std::string> unknown_;
};

// The printable text of a byte stream with every escape sequence removed;
// CR, LF and BS are kept as they are.
std::string stripEscapes(std::string_view bytes);

// EFI colour number (0-7) for an ANSI colour number (0-7): the two orders
// swap blue with red and cyan with brown (ANSI yellow).
int efiColourFromAnsi(int ansi);

} // namespace velmora::terminal
