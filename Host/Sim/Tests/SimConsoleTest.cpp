// The simulated console against what EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL
// promises: the host runs are only as good as this stand-in for a screen.
#include "SimulatedMachine.h"

#include <functional>

using Sim::CallKind;

namespace {

using CasePrinting::operator<<;

struct OutputCase {
  const char *Name;
  UINTN Columns, Rows;
  UINTN StartColumn, StartRow;
  const char16_t *Text;
  UINTN EndColumn, EndRow;
  std::vector<std::u16string> Screen; // every row, top to bottom
};

class ConsoleOutput : public SimulatedMachine, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(ConsoleOutput, MovesTheCursorAndFillsTheCells) {
  const OutputCase &Case = GetParam();
  Config.Console.Columns = Case.Columns;
  Config.Console.Rows = Case.Rows;
  ASSERT_EQ(ConOut()->SetCursorPosition(ConOut(), Case.StartColumn, Case.StartRow), EFI_SUCCESS);
  EXPECT_EQ(ConOut()->OutputString(ConOut(), Case.Text), EFI_SUCCESS);
  EXPECT_EQ(ConOut()->Mode->CursorColumn, static_cast<INT32>(Case.EndColumn));
  EXPECT_EQ(ConOut()->Mode->CursorRow, static_cast<INT32>(Case.EndRow));
  std::vector<std::u16string> Screen;
  for (UINTN Row = 0; Row < Case.Rows; Row++) {
    Screen.push_back(Machine().ConOut().RowText(Row));
  }
  EXPECT_EQ(Screen, Case.Screen);
}

INSTANTIATE_TEST_SUITE_P(
    Sim, ConsoleOutput,
    ::testing::Values(
        OutputCase{"Advances", 6, 3, 1, 1, u"ab", 3, 1, {u"      ", u" ab   ", u"      "}},
        OutputCase{"CarriageReturnGoesToColumn0",
                   6,
                   3,
                   3,
                   1,
                   u"ab\rc",
                   1,
                   1,
                   {u"      ", u"c  ab ", u"      "}},
        OutputCase{
            "LineFeedKeepsTheColumn", 6, 3, 2, 0, u"a\nb", 4, 1, {u"  a   ", u"   b  ", u"      "}},
        OutputCase{"BackspaceStepsBackAndOverwrites",
                   6,
                   3,
                   2,
                   0,
                   u"ab\bc",
                   4,
                   0,
                   {u"  ac  ", u"      ", u"      "}},
        OutputCase{"BackspaceStopsAtColumn0",
                   6,
                   3,
                   0,
                   1,
                   u"\b\bx",
                   1,
                   1,
                   {u"      ", u"x     ", u"      "}},
        OutputCase{"WrapsAtTheRightEdge", 4, 3, 2, 0, u"abcd", 2, 1, {u"  ab", u"cd  ", u"    "}},
        OutputCase{"FillingTheLastCellWraps", 4, 3, 2, 1, u"ab", 0, 2, {u"    ", u"  ab", u"    "}},
        OutputCase{
            "LineFeedOnTheLastRowScrolls", 4, 3, 1, 2, u"a\nb", 3, 2, {u"    ", u" a  ", u"  b "}},
        OutputCase{"WrapOnTheLastRowScrolls", 4, 2, 2, 1, u"abc", 1, 1, {u"  ab", u"c   "}},
        OutputCase{
            "CrLfStartsTheNextLine", 5, 3, 3, 0, u"a\r\nb", 1, 1, {u"   a ", u"b    ", u"     "}}),
    CaseName);

class Console : public SimulatedMachine {};

TEST_F(Console, WritesInTheCurrentAttribute) {
  ASSERT_EQ(ConOut()->SetAttribute(ConOut(), 0x1E), EFI_SUCCESS);
  ASSERT_EQ(ConOut()->OutputString(ConOut(), u"ab"), EFI_SUCCESS);
  ASSERT_EQ(ConOut()->SetAttribute(ConOut(), 0x07), EFI_SUCCESS);
  ASSERT_EQ(ConOut()->OutputString(ConOut(), u"c"), EFI_SUCCESS);
  const Sim::Console &Screen = Machine().ConOut();
  EXPECT_EQ(Screen.At(0, 0).Attribute, 0x1E);
  EXPECT_EQ(Screen.At(1, 0).Attribute, 0x1E);
  EXPECT_EQ(Screen.At(2, 0).Attribute, 0x07);
  EXPECT_EQ(Screen.At(3, 0).Attribute, 0x07) << "an untouched cell keeps the starting attribute";
}

TEST_F(Console, StartsBlankInTheStartingAttributeWithTheCursorHome) {
  Config.Console.Attribute = 0x1F;
  EXPECT_EQ(ConOut()->Mode->Attribute, 0x1F);
  EXPECT_EQ(ConOut()->Mode->CursorColumn, 0);
  EXPECT_EQ(ConOut()->Mode->CursorRow, 0);
  EXPECT_EQ(Machine().ConOut().InkedCells(), 0u);
  EXPECT_EQ(Machine().ConOut().At(79, 24).Attribute, 0x1F);
}

TEST_F(Console, ScrollingBlanksTheNewRowInTheCurrentAttribute) {
  Config.Console.Columns = 3;
  Config.Console.Rows = 2;
  ASSERT_EQ(ConOut()->SetCursorPosition(ConOut(), 0, 1), EFI_SUCCESS);
  ASSERT_EQ(ConOut()->SetAttribute(ConOut(), 0x40), EFI_SUCCESS);
  ASSERT_EQ(ConOut()->OutputString(ConOut(), u"x\n"), EFI_SUCCESS);
  EXPECT_EQ(Machine().ConOut().RowText(0), u"x  ");
  EXPECT_EQ(Machine().ConOut().RowText(1), u"   ");
  EXPECT_EQ(Machine().ConOut().At(2, 1).Attribute, 0x40);
}

struct PositionCase {
  const char *Name;
  UINTN Columns, Rows;
  bool RefuseAll;
  UINTN Column, Row;
  EFI_STATUS Expected;
};

class ConsolePosition : public SimulatedMachine,
                        public ::testing::WithParamInterface<PositionCase> {};

TEST_P(ConsolePosition, MovesOnlyInsideTheMode) {
  const PositionCase &Case = GetParam();
  Config.Console.Columns = Case.Columns;
  Config.Console.Rows = Case.Rows;
  Config.Console.RefuseAllPositions = Case.RefuseAll;
  Machine().ConOut().Put(u"ab"); // the cursor at (2, 0) beforehand
  EXPECT_EQ(ConOut()->SetCursorPosition(ConOut(), Case.Column, Case.Row), Case.Expected);
  bool Moved = Case.Expected == EFI_SUCCESS;
  EXPECT_EQ(ConOut()->Mode->CursorColumn, static_cast<INT32>(Moved ? Case.Column : 2));
  EXPECT_EQ(ConOut()->Mode->CursorRow, static_cast<INT32>(Moved ? Case.Row : 0));
}

INSTANTIATE_TEST_SUITE_P(
    Sim, ConsolePosition,
    ::testing::Values(
        PositionCase{"Origin", 80, 25, false, 0, 0, EFI_SUCCESS},
        PositionCase{"LastCell", 80, 25, false, 79, 24, EFI_SUCCESS},
        PositionCase{"ColumnPastTheEdge", 80, 25, false, 80, 0, EFI_UNSUPPORTED},
        PositionCase{"RowPastTheBottom", 80, 25, false, 0, 25, EFI_UNSUPPORTED},
        PositionCase{"MinusOneAsUintn", 80, 25, false, static_cast<UINTN>(-1), 3, EFI_UNSUPPORTED},
        PositionCase{"LabelRowInATwelveRowMode", 80, 12, false, 12, 12, EFI_UNSUPPORTED},
        PositionCase{"LabelInAThirteenByThirteenMode", 13, 13, false, 12, 12, EFI_SUCCESS},
        PositionCase{"RefusedEverywhere", 80, 25, true, 4, 4, EFI_UNSUPPORTED}),
    CaseName);

struct AttributeCase {
  UINTN Attribute;
  EFI_STATUS Expected;
};

void PrintTo(const AttributeCase &Case, std::ostream *Out) { *Out << Sim::Hex2(Case.Attribute); }

class ConsoleAttribute : public SimulatedMachine,
                         public ::testing::WithParamInterface<AttributeCase> {};

TEST_P(ConsoleAttribute, KeepsSevenBitAttributesOnly) {
  const AttributeCase &Case = GetParam();
  EXPECT_EQ(ConOut()->SetAttribute(ConOut(), Case.Attribute), Case.Expected);
  INT32 Expected = Case.Expected == EFI_SUCCESS ? static_cast<INT32>(Case.Attribute) : 0x07;
  EXPECT_EQ(ConOut()->Mode->Attribute, Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sim, ConsoleAttribute,
    ::testing::Values(AttributeCase{0x00, EFI_SUCCESS}, AttributeCase{0x1F, EFI_SUCCESS},
                      AttributeCase{0x7F, EFI_SUCCESS}, AttributeCase{0x80, EFI_UNSUPPORTED},
                      AttributeCase{0x8F, EFI_UNSUPPORTED}, AttributeCase{0x100, EFI_UNSUPPORTED}),
    [](const auto &Info) { return Sim::Hex2(Info.param.Attribute); });

struct ModeCase {
  const char *Name;
  UINTN Columns, Rows;
  INT32 MaxMode, Mode;
  // What QueryMode answers for modes 0 to MaxMode (one past the last).
  std::vector<std::pair<UINTN, UINTN>> Sizes; // {0, 0} for EFI_UNSUPPORTED
};

class ConsoleModes : public SimulatedMachine, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ConsoleModes, NumberedAsUefiConsolesNumberThem) {
  const ModeCase &Case = GetParam();
  Config.Console.Columns = Case.Columns;
  Config.Console.Rows = Case.Rows;
  EXPECT_EQ(ConOut()->Mode->MaxMode, Case.MaxMode);
  EXPECT_EQ(ConOut()->Mode->Mode, Case.Mode);
  for (UINTN Mode = 0; Mode < Case.Sizes.size(); Mode++) {
    UINTN Columns = 0;
    UINTN Rows = 0;
    EFI_STATUS Status = ConOut()->QueryMode(ConOut(), Mode, &Columns, &Rows);
    auto [ExpectedColumns, ExpectedRows] = Case.Sizes[Mode];
    if (ExpectedColumns == 0) {
      EXPECT_EQ(Status, EFI_UNSUPPORTED) << "mode " << Mode;
    } else {
      EXPECT_EQ(Status, EFI_SUCCESS) << "mode " << Mode;
      EXPECT_EQ(Columns, ExpectedColumns) << "mode " << Mode;
      EXPECT_EQ(Rows, ExpectedRows) << "mode " << Mode;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sim, ConsoleModes,
    ::testing::Values(ModeCase{"Default", 80, 25, 1, 0, {{80, 25}, {0, 0}}},
                      ModeCase{"EightyByFifty", 80, 50, 2, 1, {{80, 25}, {80, 50}, {0, 0}}},
                      ModeCase{"Other", 100, 31, 3, 2, {{80, 25}, {0, 0}, {100, 31}, {0, 0}}},
                      ModeCase{"Small", 13, 12, 3, 2, {{80, 25}, {0, 0}, {13, 12}, {0, 0}}}),
    CaseName);

// Each console call, failed at its second use, does nothing and says so;
// the first and third go through.
struct FaultCase {
  CallKind Kind;
  std::function<EFI_STATUS(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *)> Make;
};

void PrintTo(const FaultCase &Case, std::ostream *Out) { *Out << Sim::CallKindName(Case.Kind); }

class ConsoleFaults : public SimulatedMachine, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ConsoleFaults, FailsTheChosenCallOnlyAndLeavesTheConsoleAlone) {
  const FaultCase &Case = GetParam();
  FailCall(Case.Kind, 2);
  EXPECT_EQ(Case.Make(ConOut()), EFI_SUCCESS);
  const SIMPLE_TEXT_OUTPUT_MODE Before = *ConOut()->Mode;
  std::u16string RowBefore = Machine().ConOut().RowText(1);
  EXPECT_EQ(Case.Make(ConOut()), EFI_DEVICE_ERROR);
  EXPECT_EQ(ConOut()->Mode->CursorColumn, Before.CursorColumn);
  EXPECT_EQ(ConOut()->Mode->CursorRow, Before.CursorRow);
  EXPECT_EQ(ConOut()->Mode->Attribute, Before.Attribute);
  EXPECT_EQ(Machine().ConOut().RowText(1), RowBefore);
  EXPECT_EQ(Case.Make(ConOut()), EFI_SUCCESS);
  EXPECT_EQ(Machine().Log().Count(Case.Kind), 3u);
}

INSTANTIATE_TEST_SUITE_P(
    Sim, ConsoleFaults,
    ::testing::Values(FaultCase{CallKind::SetCursorPosition,
                                [](auto *Out) {
                                  return Out->SetCursorPosition(Out, Out->Mode->CursorColumn + 1,
                                                                1);
                                }},
                      FaultCase{CallKind::SetAttribute,
                                [](auto *Out) {
                                  return Out->SetAttribute(Out, Out->Mode->Attribute + 1);
                                }},
                      FaultCase{CallKind::QueryMode,
                                [](auto *Out) {
                                  UINTN Columns = 0;
                                  UINTN Rows = 0;
                                  return Out->QueryMode(Out, 0, &Columns, &Rows);
                                }},
                      FaultCase{CallKind::OutputString,
                                [](auto *Out) { return Out->OutputString(Out, u"x\n"); }}),
    [](const auto &Info) { return std::string(Sim::CallKindName(Info.param.Kind)); });

TEST_F(Console, HookFailsWhatItChooses) {
  Config.Faults.SetHook([](CallKind Kind, UINTN Number) {
    return Kind == CallKind::OutputString && Number % 2 == 0 ? EFI_DEVICE_ERROR : EFI_SUCCESS;
  });
  std::vector<EFI_STATUS> Statuses;
  for (const char16_t *Text : {u"a", u"b", u"c", u"d"}) {
    Statuses.push_back(ConOut()->OutputString(ConOut(), Text));
  }
  EXPECT_EQ(Statuses, (std::vector<EFI_STATUS>{EFI_SUCCESS, EFI_DEVICE_ERROR, EFI_SUCCESS,
                                               EFI_DEVICE_ERROR}));
  EXPECT_EQ(Machine().ConOut().RowText(0).substr(0, 3), u"ac ");
}

TEST_F(Console, PlannedFaultsWinOverTheHook) {
  Config.Faults.SetHook([](CallKind, UINTN) { return EFI_SUCCESS; });
  FailCall(CallKind::OutputString, 1);
  EXPECT_EQ(ConOut()->OutputString(ConOut(), u"a"), EFI_DEVICE_ERROR);
}

// The system table's standard error is a console of its own: what an image
// prints there must not pass for console output, nor use up a fault meant
// for the console.
TEST_F(Console, StandardErrorIsSeparateAndUncounted) {
  FailCall(CallKind::OutputString, 1);
  EXPECT_EQ(System()->StdErr->OutputString(System()->StdErr, u"e"), EFI_SUCCESS);
  EXPECT_EQ(ConOut()->OutputString(ConOut(), u"o"), EFI_DEVICE_ERROR);
  EXPECT_EQ(Machine().StdErr().RowText(0)[0], u'e');
  EXPECT_EQ(Machine().ConOut().InkedCells(), 0u);
  EXPECT_EQ(Machine().Log().Count(CallKind::OutputString), 1u);
  EXPECT_EQ(Trace(), (std::vector<std::string>{"StdErr OutputString \"e\" -> Success",
                                               "OutputString \"o\" -> Device Error"}));
}

TEST_F(Console, RejectsMissingArguments) {
  UINTN Columns = 0;
  EXPECT_EQ(ConOut()->OutputString(ConOut(), nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ConOut()->QueryMode(ConOut(), 0, &Columns, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ConOut()->QueryMode(ConOut(), 0, nullptr, &Columns), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ConOut()->SetAttribute(nullptr, 0x07), EFI_INVALID_PARAMETER);
}

} // namespace
