// The simulated text console: EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL over a grid
// of cells.
#pragma once

#include <Protocol/SimpleTextOut.h>
#include <Sim/CallLog.h>

#include <string>
#include <vector>

namespace Sim {

struct ConsoleConfig {
  // The size of the text mode in force. Mode 0 is always 80x25 and mode 1
  // 80x50 where that is available, as UEFI consoles number them; any other
  // size becomes mode 2.
  UINTN Columns = 80;
  UINTN Rows = 25;
  // The attribute in force before the image starts, at most 0x7F.
  UINTN Attribute = EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK);
  // A console without cursor addressing: every SetCursorPosition is
  // answered EFI_UNSUPPORTED.
  bool RefuseAllPositions = false;
};

struct Cell {
  CHAR16 Glyph;
  UINT8 Attribute;
};

class Console {
public:
  // Throws std::invalid_argument for a size of 0 or an attribute above 0x7F.
  Console(Device Stream, const ConsoleConfig &Config, CallLog &Log);
  Console(const Console &) = delete;
  Console &operator=(const Console &) = delete;

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Protocol() { return &Binding.Protocol; }
  const SIMPLE_TEXT_OUTPUT_MODE &Mode() const { return ModeData; }

  UINTN Columns() const { return Size.Columns; }
  UINTN Rows() const { return Size.Rows; }
  const Cell &At(UINTN Column, UINTN Row) const { return Grid[Row * Size.Columns + Column]; }
  std::u16string RowText(UINTN Row) const;
  // The glyphs of Length cells from (Column, Row) on, following the wrap.
  std::u16string TextAt(UINTN Column, UINTN Row, UINTN Length) const;
  // Cells whose glyph is not a blank.
  UINTN InkedCells() const;

  // Writes text at the cursor exactly as OutputString does, without
  // logging an OutputString call: the shell's console output uses it.
  void Put(std::u16string_view Text);

private:
  struct TextMode {
    UINTN Columns;
    UINTN Rows; // 0: the mode number exists but the console can't do it
  };
  // The protocol must come first: the entries get back from the protocol
  // pointer they are handed to the console that owns it.
  struct ProtocolBinding {
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol;
    Console *Owner;
  };

  // NULL for a NULL This; any other pointer is trusted to be a console's.
  static Console *Of(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This);
  static EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                        CONST CHAR16 *String);
  static EFI_STATUS EFIAPI QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber,
                                     UINTN *Columns, UINTN *Rows);
  static EFI_STATUS EFIAPI SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute);
  static EFI_STATUS EFIAPI SetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Column,
                                             UINTN Row);
  static EFI_STATUS EFIAPI ClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This);

  void PutGlyph(CHAR16 Glyph);
  void LineFeed();
  void ScrollUp();

  Device Stream;
  CallLog &Log;
  bool RefuseAllPositions;
  std::vector<TextMode> Modes;
  TextMode Size;
  std::vector<Cell> Grid;
  SIMPLE_TEXT_OUTPUT_MODE ModeData = {};
  ProtocolBinding Binding = {};
};

} // namespace Sim
