#include <Labels/Trace.h>

#include <Sim/Text.h>

std::vector<std::string> StreamOpenLines(UINTN Mode) {
  std::string Line = "QueryMode " + std::to_string(Mode) + " -> Success";
  return {Line, Line, Line};
}

std::vector<std::string> LabelSteps(size_t Label, const AttributeCase &Attributes,
                                    const char *PositionStatus, const char *WriteStatus) {
  const LabelRow &Row = LabelTable[Label];
  return {
      "SetCursorPosition " + std::to_string(Row.Column) + " " + std::to_string(Row.Row) + " -> " +
          PositionStatus,
      "SetAttribute " + Sim::Hex2(Attributes.Written[Label]) + " -> Success",
      "Write \"" + std::string(Row.Text) + "\" -> " + WriteStatus,
      "SetAttribute " + Sim::Hex2(Attributes.Starting) + " -> Success",
  };
}

std::vector<std::string> AllLabelSteps(const AttributeCase &Attributes) {
  std::vector<std::string> Lines;
  for (size_t Label = 0; Label < LabelCount; Label++) {
    Append(Lines, LabelSteps(Label, Attributes));
  }
  return Lines;
}

std::vector<std::string> ClosingLines(UINTN Column, UINTN Row, UINTN Attribute, const char *Exit) {
  return {
      "Cursor " + std::to_string(Column) + " " + std::to_string(Row),
      "Attribute " + Sim::Hex2(Attribute),
      "Pool 0 blocks 0 bytes outstanding",
      std::string("Exit ") + Exit,
  };
}

std::vector<std::string> ClosingLines(velmora::labels::Cell Cursor, UINTN Attribute,
                                      const char *Exit) {
  return ClosingLines(static_cast<UINTN>(Cursor.column), static_cast<UINTN>(Cursor.row), Attribute,
                      Exit);
}

std::vector<std::string> CleanTrace(const AttributeCase &Attributes) {
  std::vector<std::string> Lines = StreamOpenLines();
  Append(Lines, AllLabelSteps(Attributes));
  Append(Lines, ClosingLines(velmora::labels::kEndCursor, Attributes.Starting));
  return Lines;
}

std::u16string AllLabelText() {
  std::u16string Text;
  for (const LabelRow &Row : LabelTable) {
    Text += Sim::FromUtf8(Row.Text);
  }
  return Text;
}
