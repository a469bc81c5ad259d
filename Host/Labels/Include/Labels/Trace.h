// What the simulated machine's trace of a run of Velmora is expected to
// hold, in the kit's types: written out from the label table (Labels.h)
// rather than computed the way the kit computes it.
#pragma once

#include <Labels/Labels.h>
#include <Sim/Text.h>
#include <Uefi.h>

#include <array>
#include <ostream>
#include <string>
#include <vector>

struct LabelRow {
  UINTN Column;
  UINTN Row;
  const char *Text;
};

inline constexpr size_t LabelCount = velmora::labels::kLabelCount;

inline constexpr std::array<LabelRow, LabelCount> LabelTable = [] {
  std::array<LabelRow, LabelCount> Table{};
  for (size_t Index = 0; Index < LabelCount; Index++) {
    const velmora::labels::Label &Label = velmora::labels::kLabels[Index];
    Table[Index] = {static_cast<UINTN>(Label.column), static_cast<UINTN>(Label.row),
                    Label.text.data()};
  }
  return Table;
}();

// A starting attribute and the attribute each label is written in.
struct AttributeCase {
  UINTN Starting;
  std::array<UINTN, LabelCount> Written;
};

inline void PrintTo(const AttributeCase &Case, std::ostream *Out) {
  *Out << "starting attribute " << Sim::Hex2(Case.Starting);
}

inline constexpr AttributeCase GreyOnBlack = {0x07, {0x0F, 0x01, 0x02, 0x07, 0x0E}};
inline constexpr AttributeCase WhiteOnBlue = {0x1F, {0x1F, 0x11, 0x12, 0x1F, 0x1E}};
inline constexpr AttributeCase GreyOnRed = {0x47, {0x4F, 0x41, 0x42, 0x47, 0x4E}};
inline constexpr AttributeCase BlackOnGrey = {0x70, {0x7F, 0x71, 0x72, 0x70, 0x7E}};
// The lowest and the highest attribute: every bit clear, every bit set.
inline constexpr AttributeCase BlackOnBlack = {0x00, {0x0F, 0x01, 0x02, 0x00, 0x0E}};
inline constexpr AttributeCase WhiteOnGrey = {0x7F, {0x7F, 0x71, 0x72, 0x7F, 0x7E}};

// The cases are written out by hand; the table's foregrounds must give them.
constexpr bool AgreesWithTheTable(const AttributeCase &Case) {
  for (size_t Index = 0; Index < LabelCount; Index++) {
    if (Case.Written[Index] !=
        velmora::labels::attributeFor(velmora::labels::kLabels[Index], Case.Starting)) {
      return false;
    }
  }
  return true;
}
static_assert(AgreesWithTheTable(GreyOnBlack) && AgreesWithTheTable(WhiteOnBlue) &&
              AgreesWithTheTable(GreyOnRed) && AgreesWithTheTable(BlackOnGrey) &&
              AgreesWithTheTable(BlackOnBlack) && AgreesWithTheTable(WhiteOnGrey));

// The standard library's three console streams, each opened with one
// QueryMode of the mode in force.
std::vector<std::string> StreamOpenLines(UINTN Mode = 0);
// The four steps of one label: position, its attribute, one write of the
// whole label, the starting attribute back.
std::vector<std::string> LabelSteps(size_t Label, const AttributeCase &Attributes,
                                    const char *PositionStatus = "Success",
                                    const char *WriteStatus = "Success");
std::vector<std::string> AllLabelSteps(const AttributeCase &Attributes);
// The closing lines with the cursor at Cursor.
std::vector<std::string> ClosingLines(velmora::labels::Cell Cursor, UINTN Attribute,
                                      const char *Exit = "Success");
std::vector<std::string> ClosingLines(UINTN Column, UINTN Row, UINTN Attribute,
                                      const char *Exit = "Success");
// The whole trace of a clean run on an 80x25 console.
std::vector<std::string> CleanTrace(const AttributeCase &Attributes);
// All labels one after the other, as they reach a redirect file.
std::u16string AllLabelText();

template <typename T> void Append(std::vector<T> &To, const std::vector<T> &From) {
  To.insert(To.end(), From.begin(), From.end());
}
