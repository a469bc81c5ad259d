#include <Sim/Console.h>

#include <algorithm>
#include <stdexcept>

namespace Sim {

namespace {

constexpr CHAR16 Blank = u' ';
constexpr UINTN MaxAttribute = 0x7F;
// A bound only so that a typing slip on the command line can't ask for
// gigabytes of cells.
constexpr UINTN MaxDimension = 1000;

} // namespace

Console::Console(Device Stream, const ConsoleConfig &Config, CallLog &Log)
    : Stream(Stream), Log(Log), RefuseAllPositions(Config.RefuseAllPositions) {
  if (Config.Columns == 0 || Config.Rows == 0 || Config.Columns > MaxDimension ||
      Config.Rows > MaxDimension) {
    throw std::invalid_argument("a text mode needs 1 to 1000 columns and rows");
  }
  if (Config.Attribute > MaxAttribute) {
    throw std::invalid_argument("a text attribute is at most 0x7F");
  }
  Modes.push_back({80, 25});
  if (Config.Columns == 80 && Config.Rows == 50) {
    Modes.push_back({80, 50});
  } else if (Config.Columns != 80 || Config.Rows != 25) {
    Modes.push_back({80, 0});
    Modes.push_back({Config.Columns, Config.Rows});
  }
  Size = Modes.back();
  Grid.assign(Size.Columns * Size.Rows, Cell{Blank, static_cast<UINT8>(Config.Attribute)});

  ModeData.MaxMode = static_cast<INT32>(Modes.size());
  ModeData.Mode = static_cast<INT32>(Modes.size() - 1);
  ModeData.Attribute = static_cast<INT32>(Config.Attribute);
  ModeData.CursorColumn = 0;
  ModeData.CursorRow = 0;
  ModeData.CursorVisible = TRUE;

  Binding.Owner = this;
  Binding.Protocol.OutputString = OutputString;
  Binding.Protocol.QueryMode = QueryMode;
  Binding.Protocol.SetAttribute = SetAttribute;
  Binding.Protocol.SetCursorPosition = SetCursorPosition;
  Binding.Protocol.ClearScreen = ClearScreen;
  Binding.Protocol.Mode = &ModeData;
  // No image run here resets the console, tests a string, changes the mode
  // or hides the cursor: those members answer that they can't.
  Binding.Protocol.Reset = [](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, BOOLEAN)
                               EFIAPI { return EFI_UNSUPPORTED; };
  Binding.Protocol.TestString = [](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, CONST CHAR16 *)
                                    EFIAPI { return EFI_UNSUPPORTED; };
  Binding.Protocol.SetMode = [](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN)
                                 EFIAPI { return EFI_UNSUPPORTED; };
  Binding.Protocol.EnableCursor = [](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, BOOLEAN)
                                      EFIAPI { return EFI_UNSUPPORTED; };
}

std::u16string Console::RowText(UINTN Row) const { return TextAt(0, Row, Size.Columns); }

std::u16string Console::TextAt(UINTN Column, UINTN Row, UINTN Length) const {
  std::u16string Text;
  for (UINTN Index = Row * Size.Columns + Column; Index < Grid.size() && Length > 0;
       Index++, Length--) {
    Text += Grid[Index].Glyph;
  }
  return Text;
}

UINTN Console::InkedCells() const {
  return std::count_if(Grid.begin(), Grid.end(),
                       [](const Cell &Each) { return Each.Glyph != Blank; });
}

void Console::Put(std::u16string_view Text) {
  for (CHAR16 Char : Text) {
    switch (Char) {
    case u'\0':
      break;
    case u'\r':
      ModeData.CursorColumn = 0;
      break;
    case u'\n':
      LineFeed();
      break;
    case u'\b':
      if (ModeData.CursorColumn > 0) {
        ModeData.CursorColumn--;
      }
      break;
    default:
      PutGlyph(Char);
      break;
    }
  }
}

// Writing into the last column wraps at once to the start of the next row,
// so the cursor always stands on a cell the next glyph can take.
void Console::PutGlyph(CHAR16 Glyph) {
  UINTN Index = ModeData.CursorRow * Size.Columns + ModeData.CursorColumn;
  Grid[Index] = Cell{Glyph, static_cast<UINT8>(ModeData.Attribute)};
  ModeData.CursorColumn++;
  if (static_cast<UINTN>(ModeData.CursorColumn) == Size.Columns) {
    ModeData.CursorColumn = 0;
    LineFeed();
  }
}

// A line feed moves down only; the column is the carriage return's matter.
void Console::LineFeed() {
  if (static_cast<UINTN>(ModeData.CursorRow) + 1 < Size.Rows) {
    ModeData.CursorRow++;
  } else {
    ScrollUp();
  }
}

void Console::ScrollUp() {
  std::copy(Grid.begin() + Size.Columns, Grid.end(), Grid.begin());
  std::fill(Grid.end() - Size.Columns, Grid.end(),
            Cell{Blank, static_cast<UINT8>(ModeData.Attribute)});
}

Console *Console::Of(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  return This != nullptr ? reinterpret_cast<ProtocolBinding *>(This)->Owner : nullptr;
}

EFI_STATUS EFIAPI Console::OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                        CONST CHAR16 *String) {
  Console *Self = Of(This);
  if (Self == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Call Entry = Self->Log.Begin(CallKind::OutputString, Self->Stream);
  if (String == nullptr) {
    return Self->Log.End(std::move(Entry), EFI_INVALID_PARAMETER);
  }
  Entry.Text = String;
  EFI_STATUS Status = Entry.FireFault();
  if (!EFI_ERROR(Status)) {
    Self->Put(Entry.Text);
  }
  return Self->Log.End(std::move(Entry), Status);
}

EFI_STATUS EFIAPI Console::QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber,
                                     UINTN *Columns, UINTN *Rows) {
  Console *Self = Of(This);
  if (Self == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Call Entry = Self->Log.Begin(CallKind::QueryMode, Self->Stream);
  Entry.Args = {ModeNumber};
  if (Columns == nullptr || Rows == nullptr) {
    return Self->Log.End(std::move(Entry), EFI_INVALID_PARAMETER);
  }
  EFI_STATUS Status = Entry.FireFault();
  if (!EFI_ERROR(Status)) {
    if (ModeNumber >= Self->Modes.size() || Self->Modes[ModeNumber].Rows == 0) {
      Status = EFI_UNSUPPORTED;
    } else {
      *Columns = Self->Modes[ModeNumber].Columns;
      *Rows = Self->Modes[ModeNumber].Rows;
    }
  }
  return Self->Log.End(std::move(Entry), Status);
}

EFI_STATUS EFIAPI Console::SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute) {
  Console *Self = Of(This);
  if (Self == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Call Entry = Self->Log.Begin(CallKind::SetAttribute, Self->Stream);
  Entry.Args = {Attribute};
  EFI_STATUS Status = Entry.FireFault();
  if (!EFI_ERROR(Status)) {
    if (Attribute > MaxAttribute) {
      Status = EFI_UNSUPPORTED;
    } else {
      Self->ModeData.Attribute = static_cast<INT32>(Attribute);
    }
  }
  return Self->Log.End(std::move(Entry), Status);
}

EFI_STATUS EFIAPI Console::SetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Column,
                                             UINTN Row) {
  Console *Self = Of(This);
  if (Self == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Call Entry = Self->Log.Begin(CallKind::SetCursorPosition, Self->Stream);
  Entry.Args = {Column, Row};
  EFI_STATUS Status = Entry.FireFault();
  if (!EFI_ERROR(Status)) {
    if (Self->RefuseAllPositions || Column >= Self->Size.Columns || Row >= Self->Size.Rows) {
      Status = EFI_UNSUPPORTED;
    } else {
      Self->ModeData.CursorColumn = static_cast<INT32>(Column);
      Self->ModeData.CursorRow = static_cast<INT32>(Row);
    }
  }
  return Self->Log.End(std::move(Entry), Status);
}

// Every cell blank in the attribute in force, the cursor home.
EFI_STATUS EFIAPI Console::ClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  Console *Self = Of(This);
  if (Self == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Call Entry = Self->Log.Begin(CallKind::ClearScreen, Self->Stream);
  EFI_STATUS Status = Entry.FireFault();
  if (!EFI_ERROR(Status)) {
    std::fill(Self->Grid.begin(), Self->Grid.end(),
              Cell{Blank, static_cast<UINT8>(Self->ModeData.Attribute)});
    Self->ModeData.CursorColumn = 0;
    Self->ModeData.CursorRow = 0;
  }
  return Self->Log.End(std::move(Entry), Status);
}

} // namespace Sim
