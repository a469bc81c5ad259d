// Whole runs of the Velmora image on the simulated machine: the labels, the
// shells it can be started from, and every way the platform can let it down.
#include "ShellSetups.h"
#include "SimulatedMachine.h"
#include <Labels/Trace.h>

#include <Protocol/EfiShellEnvironment2.h>
#include <Protocol/EfiShellInterface.h>
#include <Protocol/HiiConfigRouting.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiFont.h>
#include <Protocol/HiiImage.h>
#include <Protocol/HiiString.h>
#include <Protocol/Shell.h>
#include <Protocol/ShellParameters.h>

#include <algorithm>

using Sim::Call;
using Sim::CallKind;
using Sim::ShellKind;

namespace {

using CasePrinting::operator<<;

using namespace ShellSetups;

// A case that is the index of a label is named by the label's number.
auto LabelNumber = [](const auto &Info) { return "Label" + std::to_string(Info.param + 1); };

std::string AttributeName(UINTN Attribute) { return Sim::Hex2(Attribute).substr(2); }

// The traced lines without the four closing ones.
std::vector<std::string> CallLines(std::vector<std::string> Trace) {
  Trace.resize(Trace.size() >= 4 ? Trace.size() - 4 : 0);
  return Trace;
}

// The AllocatePool numbers of each print call: those made after the
// previous console or output call and before the call's SetCursorPosition.
std::vector<std::vector<UINTN>> PrintCallAllocations(const Sim::CallLog &Log) {
  std::vector<std::vector<UINTN>> PerLabel;
  std::vector<UINTN> Pending;
  for (const Call &Entry : Log.Calls()) {
    if (Entry.Kind == CallKind::AllocatePool) {
      Pending.push_back(Entry.Number);
    } else if (Entry.Kind == CallKind::SetCursorPosition) {
      PerLabel.push_back(Pending);
      Pending.clear();
    } else if (Sim::IsTraced(Entry)) {
      Pending.clear();
    }
  }
  return PerLabel;
}

// OtherInk: the cells expected to be written besides the labels.
void ExpectLabelsOnScreen(const Sim::Console &Screen, const AttributeCase &Attributes,
                          UINTN OtherInk = 0) {
  UINTN Inked = OtherInk;
  for (size_t Label = 0; Label < LabelCount; Label++) {
    const LabelRow &Row = LabelTable[Label];
    std::u16string Text = Sim::FromUtf8(Row.Text);
    EXPECT_EQ(Screen.TextAt(Row.Column, Row.Row, Text.size()), Text);
    for (UINTN Offset = 0; Offset < Text.size(); Offset++) {
      EXPECT_EQ(Screen.At(Row.Column + Offset, Row.Row).Attribute, Attributes.Written[Label])
          << Row.Text << ", cell " << Offset;
    }
    EXPECT_EQ(Screen.At(Row.Column - 1, Row.Row).Glyph, u' ') << "nothing before " << Row.Text;
    Inked += Text.size() - std::count(Text.begin(), Text.end(), u' ');
  }
  EXPECT_EQ(Screen.InkedCells(), Inked) << "something besides the labels is on the screen";
}

// ---------------------------------------------------------------------------
// Clean runs: every shell, every starting attribute.

class Labels : public SimulatedMachine,
               public ::testing::WithParamInterface<std::tuple<ShellSetup, AttributeCase>> {
protected:
  void SetUp() override {
    Config.Shell = std::get<0>(GetParam()).Shell;
    Config.Console.Attribute = Attributes().Starting;
  }
  const AttributeCase &Attributes() { return std::get<1>(GetParam()); }
};

// The whole trace: three stream opens, then per label its position, its
// attribute, one write of the whole label and the starting attribute back;
// afterwards the cursor just after the last label and the attribute as the
// run found it.
TEST_P(Labels, FourStepsPerLabelAndTheAttributeBack) {
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(Trace(), CleanTrace(Attributes()));
}

TEST_P(Labels, PaintedAtTheirPlacesInTheirAttributes) {
  EXPECT_EQ(Run(), EFI_SUCCESS);
  ExpectLabelsOnScreen(Machine().ConOut(), Attributes());
}

INSTANTIATE_TEST_SUITE_P(
    Run, Labels,
    ::testing::Combine(::testing::Values(Shell2, Shell2OnImage, Shell2ServingOlder, Shell1),
                       ::testing::Values(GreyOnBlack, WhiteOnBlue, GreyOnRed, BlackOnGrey,
                                         BlackOnBlack, WhiteOnGrey)),
    [](const auto &Info) {
      return std::string(std::get<0>(Info.param).Name) + "_" +
             AttributeName(std::get<1>(Info.param).Starting);
    });

// ---------------------------------------------------------------------------
// The command line changes nothing.

struct ArgumentsCase {
  const char *Name;
  std::vector<std::u16string> Arguments;
};

class Arguments : public SimulatedMachine, public ::testing::WithParamInterface<ArgumentsCase> {};

TEST_P(Arguments, ChangeNothing) {
  Config.Shell.Arguments = GetParam().Arguments;
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(Trace(), CleanTrace(GreyOnBlack));
  ExpectLabelsOnScreen(Machine().ConOut(), GreyOnBlack);
}

TEST_P(Arguments, ChangeNothingUnderTheOlderShell) {
  Config.Shell.Kind = ShellKind::Shell1;
  Config.Shell.Arguments = GetParam().Arguments;
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(Trace(), CleanTrace(GreyOnBlack));
}

INSTANTIATE_TEST_SUITE_P(
    Run, Arguments,
    ::testing::Values(ArgumentsCase{"OneFlag", {u"-v"}}, ArgumentsCase{"Three", {u"a", u"b", u"c"}},
                      ArgumentsCase{"Markers", {u"%H%S", u"%N", u"%%"}},
                      ArgumentsCase{"EmptyDashesAndAccent", {u"", u"--", u"\u00E9"}},
                      ArgumentsCase{"Forty", std::vector<std::u16string>(40, u"many")}),
    CaseName);

// ---------------------------------------------------------------------------
// Redirected output: text to the file, cursor and attribute to the console.

class Redirect : public SimulatedMachine, public ::testing::WithParamInterface<ShellSetup> {};

TEST_P(Redirect, TextGoesToTheFileAndTheConsoleOnlyMovesAndSwitches) {
  Config.Shell = GetParam().Shell;
  Config.Shell.RedirectStdOut = true;
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(Machine().TheShell().RedirectText(), AllLabelText());
  EXPECT_EQ(Machine().ConOut().InkedCells(), 0u) << "a label reached the console";
  std::vector<std::string> Expected = StreamOpenLines();
  Append(Expected, AllLabelSteps(GreyOnBlack));
  // The last position set is the last label's, and no text moved it on.
  Append(Expected,
         ClosingLines(velmora::labels::Cell{velmora::labels::kLabels[LabelCount - 1].column,
                                            velmora::labels::kLabels[LabelCount - 1].row},
                      0x07));
  EXPECT_EQ(Trace(), Expected);
}

INSTANTIATE_TEST_SUITE_P(Run, Redirect, ::testing::Values(Shell2, Shell1), CaseName);

// ---------------------------------------------------------------------------
// Positions the console refuses.

struct RefusalCase {
  const char *Name;
  UINTN Columns, Rows;
  bool RefuseAll;
  UINTN FailedPosition; // a SetCursorPosition to fail with a device error, 0 for none
  std::vector<size_t> Refused;
  const char *Status;
};

class RefusedPositions : public SimulatedMachine,
                         public ::testing::WithParamInterface<RefusalCase> {};

// A refused position still switches the attribute, writes the label and
// sets the attribute back; only where the label lands changes.
TEST_P(RefusedPositions, StillSwitchWriteAndRestore) {
  const RefusalCase &Case = GetParam();
  Config.Console.Columns = Case.Columns;
  Config.Console.Rows = Case.Rows;
  Config.Console.RefuseAllPositions = Case.RefuseAll;
  if (Case.FailedPosition != 0) {
    FailCall(CallKind::SetCursorPosition, Case.FailedPosition);
  }
  EXPECT_EQ(Run(), EFI_SUCCESS);

  std::vector<std::string> Expected =
      StreamOpenLines(Case.Columns == 80 && Case.Rows == 25 ? 0 : 2);
  for (size_t Label = 0; Label < LabelCount; Label++) {
    bool Refused = std::count(Case.Refused.begin(), Case.Refused.end(), Label) != 0;
    Append(Expected, LabelSteps(Label, GreyOnBlack, Refused ? Case.Status : "Success"));
  }
  std::vector<std::string> Lines = Trace();
  EXPECT_EQ(CallLines(Lines), Expected);
  // Where the cursor ends is the console's matter; the rest is not.
  std::vector<std::string> Closing = ClosingLines(0, 0, 0x07);
  EXPECT_EQ(std::vector<std::string>(Lines.end() - 3, Lines.end()),
            std::vector<std::string>(Closing.begin() + 1, Closing.end()));
}

INSTANTIATE_TEST_SUITE_P(
    Run, RefusedPositions,
    ::testing::Values(
        RefusalCase{"NoCursorAddressing", 80, 25, true, 0, {0, 1, 2, 3, 4}, "Unsupported"},
        RefusalCase{"TwelveColumns", 12, 25, false, 0, {4}, "Unsupported"},
        RefusalCase{"TwelveRows", 80, 12, false, 0, {4}, "Unsupported"},
        RefusalCase{"TenByTen", 10, 10, false, 0, {3, 4}, "Unsupported"},
        RefusalCase{"ThirteenByThirteenFits", 13, 13, false, 0, {}, "Unsupported"},
        RefusalCase{"DeviceErrorOnTheThird", 80, 25, false, 3, {2}, "Device Error"}),
    CaseName);

// With no cursor addressing the labels run on from the top left, each in
// its own attribute.
class NoCursorAddressing : public SimulatedMachine {};

TEST_F(NoCursorAddressing, LabelsLandWhereTheCursorStands) {
  Config.Console.RefuseAllPositions = true;
  EXPECT_EQ(Run(), EFI_SUCCESS);
  const Sim::Console &Screen = Machine().ConOut();
  EXPECT_EQ(Screen.TextAt(0, 0, AllLabelText().size()), AllLabelText());
  UINTN Cell = 0;
  for (size_t Label = 0; Label < LabelCount; Label++) {
    for (size_t Offset = 0; LabelTable[Label].Text[Offset] != 0; Offset++, Cell++) {
      EXPECT_EQ(Screen.At(Cell % 80, Cell / 80).Attribute, GreyOnBlack.Written[Label]);
    }
  }
  EXPECT_EQ(Trace().front(), "QueryMode 0 -> Success");
}

// ---------------------------------------------------------------------------
// Writes that fail: that label's output ends, its attribute still goes back.

class FailedWrite : public SimulatedMachine, public ::testing::WithParamInterface<size_t> {};

TEST_P(FailedWrite, EndsThatLabelOnlyAndTheAttributeGoesBack) {
  size_t Label = GetParam();
  FailCall(CallKind::Write, Label + 1);
  EXPECT_EQ(Run(), EFI_SUCCESS);
  std::vector<std::string> Expected = StreamOpenLines();
  for (size_t Each = 0; Each < LabelCount; Each++) {
    Append(Expected,
           LabelSteps(Each, GreyOnBlack, "Success", Each == Label ? "Device Error" : "Success"));
  }
  // A failed last write leaves the cursor where that label was to start.
  const velmora::labels::Label &Failed = velmora::labels::kLabels[Label];
  bool Last = Label + 1 == LabelCount;
  Append(Expected, ClosingLines(Last ? velmora::labels::Cell{Failed.column, Failed.row}
                                     : velmora::labels::kEndCursor,
                                0x07));
  EXPECT_EQ(Trace(), Expected);
  const LabelRow &Row = LabelTable[Label];
  EXPECT_EQ(Machine().ConOut().TextAt(Row.Column, Row.Row, 5), u"     ");
}

INSTANTIATE_TEST_SUITE_P(Run, FailedWrite, ::testing::Range<size_t>(0, LabelCount), LabelNumber);

// ---------------------------------------------------------------------------
// A restore the console refuses is tried once more, and only once.

class RefusedRestore : public SimulatedMachine, public ::testing::WithParamInterface<size_t> {
protected:
  // Each label sets its own attribute and then the starting one back, so in
  // a clean run the label's restore is the second SetAttribute of its four
  // steps.
  UINTN Restore() const { return 2 * (GetParam() + 1); }
  // The calls up to the label's restore, which the console refuses.
  std::vector<std::string> UpToTheRefusal() const {
    std::vector<std::string> Lines = StreamOpenLines();
    for (size_t Each = 0; Each <= GetParam(); Each++) {
      Append(Lines, LabelSteps(Each, GreyOnBlack));
    }
    Lines.back() = "SetAttribute 0x07 -> Device Error";
    return Lines;
  }
};

TEST_P(RefusedRestore, IsTriedAgainSoNoLaterLabelTakesTheMarkersAttribute) {
  size_t Label = GetParam();
  FailCall(CallKind::SetAttribute, Restore());
  EXPECT_EQ(Run(), EFI_SUCCESS);
  std::vector<std::string> Expected = UpToTheRefusal();
  Expected.push_back("SetAttribute 0x07 -> Success");
  for (size_t Each = Label + 1; Each < LabelCount; Each++) {
    Append(Expected, LabelSteps(Each, GreyOnBlack));
  }
  Append(Expected, ClosingLines(velmora::labels::kEndCursor, 0x07));
  EXPECT_EQ(Trace(), Expected);
  ExpectLabelsOnScreen(Machine().ConOut(), GreyOnBlack);
}

// A console that keeps refusing is not pressed further: the call ends after
// the second try and the next label's print begins. Each print takes its
// starting attribute from the console when it is called, so the marker's
// attribute, still in force, is the one the later labels start from: they
// are painted on its background, each sets it back, and the run leaves it.
TEST_P(RefusedRestore, IsNotTriedAThirdTimeAndTheNextLabelsStartFromWhatIsInForce) {
  size_t Label = GetParam();
  FailCall(CallKind::SetAttribute, Restore());
  FailCall(CallKind::SetAttribute, Restore() + 1);
  EXPECT_EQ(Run(), EFI_SUCCESS);
  UINTN LeftInForce = GreyOnBlack.Written[Label];
  AttributeCase Later = {LeftInForce, {}};
  for (size_t Each = 0; Each < LabelCount; Each++) {
    Later.Written[Each] =
        velmora::labels::attributeFor(velmora::labels::kLabels[Each], LeftInForce);
  }
  std::vector<std::string> Expected = UpToTheRefusal();
  Expected.push_back("SetAttribute 0x07 -> Device Error");
  for (size_t Each = Label + 1; Each < LabelCount; Each++) {
    Append(Expected, LabelSteps(Each, Later));
  }
  Append(Expected, ClosingLines(velmora::labels::kEndCursor, LeftInForce));
  EXPECT_EQ(Trace(), Expected);
}

INSTANTIATE_TEST_SUITE_P(Run, RefusedRestore, ::testing::Range<size_t>(0, LabelCount), LabelNumber);

// ---------------------------------------------------------------------------
// Memory the platform can't give.

class WorkBuffer : public SimulatedMachine,
                   public ::testing::WithParamInterface<std::tuple<size_t, size_t>> {};

// A print call without its work buffers prints nothing and touches neither
// cursor nor attribute; the other labels print as ever.
TEST_P(WorkBuffer, MissingOneSkipsThatLabelOnly) {
  auto [Label, Buffer] = GetParam();
  EXPECT_EQ(Run(), EFI_SUCCESS);
  std::vector<std::vector<UINTN>> Allocations = PrintCallAllocations(Machine().Log());
  ASSERT_EQ(Allocations.size(), LabelCount);
  ASSERT_EQ(Allocations[Label].size(), 2u) << "two work buffers per print call";

  FailCall(CallKind::AllocatePool, Allocations[Label][Buffer]);
  EXPECT_EQ(Run(), EFI_SUCCESS);
  std::vector<std::string> Expected = StreamOpenLines();
  for (size_t Each = 0; Each < LabelCount; Each++) {
    if (Each != Label) {
      Append(Expected, LabelSteps(Each, GreyOnBlack));
    }
  }
  // Without the last label the cursor stands after the one before it.
  bool Last = Label + 1 == LabelCount;
  Append(Expected, ClosingLines(Last ? velmora::labels::endOf(velmora::labels::kLabels[Label - 1])
                                     : velmora::labels::kEndCursor,
                                0x07));
  EXPECT_EQ(Trace(), Expected);
  const LabelRow &Row = LabelTable[Label];
  EXPECT_EQ(Machine().ConOut().TextAt(Row.Column, Row.Row, 5), u"     ");
}

INSTANTIATE_TEST_SUITE_P(Run, WorkBuffer,
                         ::testing::Combine(::testing::Range<size_t>(0, LabelCount),
                                            ::testing::Values<size_t>(0, 1)),
                         [](const auto &Info) {
                           return "Label" + std::to_string(std::get<0>(Info.param) + 1) + "Buffer" +
                                  std::to_string(std::get<1>(Info.param) + 1);
                         });

// The start-up's process data is the first allocation after the library
// constructors, whose last act is the HII look-ups.
class Memory : public SimulatedMachine {};

TEST_F(Memory, WithoutProcessDataNothingPrintsAndMainNeverRuns) {
  EXPECT_EQ(Run(), EFI_SUCCESS);
  UINTN ProcessData = ProcessDataAllocation(Machine().Log());
  ASSERT_NE(ProcessData, 0u) << "no allocation between the HII look-ups and the first console call";

  FailCall(CallKind::AllocatePool, ProcessData);
  EXPECT_EQ(Run(), EFI_UNSUPPORTED);
  EXPECT_EQ(Trace(), ClosingLines(0, 0, 0x07, "Unsupported"));
  EXPECT_EQ(Machine().ConOut().InkedCells(), 0u);
}

// Whatever allocation fails, the run ends in one of its two statuses with
// the attribute as it found it and, checked by the fixture, nothing held.
TEST_F(Memory, EveryAllocationCanFail) {
  EXPECT_EQ(Run(), EFI_SUCCESS);
  UINTN Allocations = Machine().Log().Count(CallKind::AllocatePool);
  ASSERT_GT(Allocations, 2 * LabelCount);
  for (UINTN Number = 1; Number <= Allocations; Number++) {
    SCOPED_TRACE("allocation " + std::to_string(Number) + " failed");
    Config.Faults = Sim::FaultPlan();
    FailCall(CallKind::AllocatePool, Number);
    EFI_STATUS Status = Run();
    EXPECT_TRUE(Status == EFI_SUCCESS || Status == EFI_UNSUPPORTED) << Sim::StatusText(Status);
    EXPECT_EQ(Machine().ConOut().Mode().Attribute, 0x07);
  }
}

// ---------------------------------------------------------------------------
// Console streams that can't be opened.

struct StreamFailureCase {
  UINTN FailedQuery;
  bool MessageFailsToo;
};

void PrintTo(const StreamFailureCase &Case, std::ostream *Out) {
  *Out << "QueryMode " << Case.FailedQuery << (Case.MessageFailsToo ? " and the message" : "");
}

class StreamOpenFailure : public SimulatedMachine,
                          public ::testing::WithParamInterface<StreamFailureCase> {};

// The streams open in a chain, so the failed query is the last; the error
// goes once straight to the console, and main still paints every label.
TEST_P(StreamOpenFailure, ReportedOnceOnTheConsoleAndTheLabelsStillPaint) {
  const StreamFailureCase &Case = GetParam();
  FailCall(CallKind::QueryMode, Case.FailedQuery);
  if (Case.MessageFailsToo) {
    FailCall(CallKind::OutputString, 1);
  }
  EXPECT_EQ(Run(), EFI_SUCCESS);

  EXPECT_EQ(Machine().Log().Count(CallKind::QueryMode), Case.FailedQuery);
  std::vector<Call> Messages = Calls(CallKind::OutputString);
  ASSERT_EQ(Messages.size(), 1u);
  std::string Message = Sim::ToUtf8(Messages[0].Text);
  const std::string Prefix = "ERROR Initializing Standard IO: ";
  const std::string Suffix = ".\n    Device Error\n";
  EXPECT_EQ(Message.substr(0, Prefix.size()), Prefix) << Message;
  ASSERT_GT(Message.size(), Prefix.size() + Suffix.size()) << "no error text: " << Message;
  EXPECT_EQ(Message.substr(Message.size() - Suffix.size()), Suffix) << Message;
  EXPECT_EQ(Messages[0].Stream, Sim::Device::ConOut);

  std::vector<std::string> Lines = Trace();
  auto FirstLabel = std::find(Lines.begin(), Lines.end(), "SetCursorPosition 4 4 -> Success");
  ASSERT_NE(FirstLabel, Lines.end());
  EXPECT_EQ(std::vector<std::string>(FirstLabel, Lines.end()), [] {
    std::vector<std::string> Rest = AllLabelSteps(GreyOnBlack);
    Append(Rest, ClosingLines(velmora::labels::kEndCursor, 0x07));
    return Rest;
  }());
  UINTN MessageInk = 0;
  if (!Case.MessageFailsToo) {
    // A line feed moves down only, so the second line starts where the
    // first one ended.
    UINTN FirstLine = Message.find('\n');
    EXPECT_EQ(Machine().ConOut().TextAt(0, 0, FirstLine),
              Sim::FromUtf8(Message.substr(0, FirstLine)));
    EXPECT_EQ(Machine().ConOut().TextAt(FirstLine, 1, 16), u"    Device Error");
    MessageInk = std::count_if(Message.begin(), Message.end(),
                               [](char Char) { return Char != ' ' && Char != '\n'; });
  }
  ExpectLabelsOnScreen(Machine().ConOut(), GreyOnBlack, MessageInk);
}

INSTANTIATE_TEST_SUITE_P(Run, StreamOpenFailure,
                         ::testing::Values(StreamFailureCase{1, false}, StreamFailureCase{2, false},
                                           StreamFailureCase{3, false}, StreamFailureCase{1, true}),
                         [](const auto &Info) {
                           return "Query" + std::to_string(Info.param.FailedQuery) +
                                  (Info.param.MessageFailsToo ? "AndMessage" : "");
                         });

// ---------------------------------------------------------------------------
// Shells without the protocols the application needs.

class MissingShell : public SimulatedMachine, public ::testing::WithParamInterface<ShellSetup> {};

TEST_P(MissingShell, NothingPrintsAndTheImageIsUnsupported) {
  Config.Shell = GetParam().Shell;
  EXPECT_EQ(Run(), EFI_UNSUPPORTED);
  EXPECT_EQ(Trace(), ClosingLines(0, 0, 0x07, "Unsupported"));
  EXPECT_EQ(Machine().ConOut().InkedCells(), 0u);
  EXPECT_EQ(Machine().StdErr().InkedCells(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Run, MissingShell,
                         ::testing::Values(NoShell, Shell2WithoutParameters, Shell1WithoutInterface,
                                           ShellSetup{"BothWithoutTheirArguments",
                                                      {.OlderShellToo = true,
                                                       .WithoutParameters = true,
                                                       .WithoutInterface = true}}),
                         CaseName);

// Shells that give the arguments but lack some other piece still see main
// run to its end.
class PartialShell : public SimulatedMachine, public ::testing::WithParamInterface<ShellSetup> {};

TEST_P(PartialShell, MainStillRunsAndReturnsSuccess) {
  Config.Shell = GetParam().Shell;
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(Machine().Log().Count(CallKind::SetCursorPosition), LabelCount);
  EXPECT_EQ(Machine().ConOut().Mode().Attribute, 0x07);
}

INSTANTIATE_TEST_SUITE_P(Run, PartialShell,
                         ::testing::Values(Shell2WithoutShellProtocol, Shell1WithoutEnvironment,
                                           Shell2ServingOlderWithoutParameters),
                         CaseName);

// ---------------------------------------------------------------------------
// The library constructors and destructors, in their order.

class LibraryOrder : public SimulatedMachine, public ::testing::WithParamInterface<ShellSetup> {};

// The standard library's block is reserved before the shell library opens
// anything and freed only once the shell library has closed all it holds:
// it is an allocation made before the run's first OpenProtocol, and its
// FreePool comes after the run's last CloseProtocol.
TEST_P(LibraryOrder, TheStandardLibrarysBlockOutlastsTheShellLibrarysProtocols) {
  Config.Shell = GetParam().Shell;
  Run();
  const std::vector<Call> &Log = Machine().Log().Calls();
  auto Is = [](CallKind Kind) { return [Kind](const Call &Entry) { return Entry.Kind == Kind; }; };
  auto FirstOpen = std::find_if(Log.begin(), Log.end(), Is(CallKind::OpenProtocol));
  ASSERT_NE(FirstOpen, Log.end()) << "the shell library opened nothing";
  auto Block = std::find_if(Log.begin(), FirstOpen, [](const Call &Entry) {
    return Entry.Kind == CallKind::AllocatePool && Entry.Status == EFI_SUCCESS;
  });
  ASSERT_NE(Block, FirstOpen) << "no block was reserved before the shell library's first open";
  auto Freed = std::find_if(Block, Log.end(), [&](const Call &Entry) {
    return Entry.Kind == CallKind::FreePool && Entry.Pointer == Block->Pointer;
  });
  ASSERT_NE(Freed, Log.end()) << "the block reserved first is never freed";
  auto LastClose = std::find_if(Log.rbegin(), Log.rend(), Is(CallKind::CloseProtocol));
  if (LastClose != Log.rend()) {
    EXPECT_GT(Freed - Log.begin(), Log.rend() - LastClose - 1)
        << "the block was freed before the last close (calls numbered in the log)";
  }
  EXPECT_TRUE(std::none_of(Freed + 1, Log.end(), Is(CallKind::FreePool)))
      << "the block reserved first is not the last one freed";
}

INSTANTIATE_TEST_SUITE_P(Run, LibraryOrder,
                         ::testing::Values(Shell2, Shell2OnImage, Shell2ServingOlder, Shell1,
                                           Shell1OnTwoHandles, Shell2ServingOlderWithoutParameters,
                                           NoShell),
                         CaseName);

struct LookupCase {
  ShellSetup Setup;
  // The shell library's look-ups: `OpenProtocol Shell on Image -> Success`.
  std::vector<std::string> Lookups;
};

void PrintTo(const LookupCase &Case, std::ostream *Out) { *Out << Case.Setup.Name; }

class Constructors : public SimulatedMachine, public ::testing::WithParamInterface<LookupCase> {};

// The shell library looks for the shell protocol (on the image's handle,
// then anywhere) before it opens the parameters protocol, and for the older
// shell only when one of those two is missing: its environment on the first
// handle that carries it, then its interface on the image's handle. The HII
// look-ups come after all of them.
TEST_P(Constructors, TheShellLibraryLooksForTheShellInOrder) {
  Config.Shell = GetParam().Setup.Shell;
  Run();
  const Sim::HandleDatabase &Handles = Machine().Boot().Handles();
  std::vector<std::string> Lookups;
  for (const Call &Entry : Machine().Log().Calls()) {
    if (Entry.Kind == CallKind::LocateProtocol &&
        CompareGuid(&Entry.Protocol, &gEfiHiiStringProtocolGuid)) {
      break;
    }
    std::string Line = Sim::CallKindName(Entry.Kind);
    if (Entry.Kind == CallKind::OpenProtocol) {
      Line += " " + Sim::ProtocolName(Entry.Protocol) + " on " + Handles.HandleName(Entry.Handle);
    } else if (Entry.Kind == CallKind::LocateProtocol || Entry.Kind == CallKind::LocateHandle) {
      Line += " " + Sim::ProtocolName(Entry.Protocol);
    } else {
      continue;
    }
    Lookups.push_back(Line + " -> " + Sim::StatusText(Entry.Status));
  }
  EXPECT_EQ(Lookups, GetParam().Lookups);
}

INSTANTIATE_TEST_SUITE_P(
    Run, Constructors,
    ::testing::Values(
        LookupCase{Shell2,
                   {"OpenProtocol Shell on Image -> Unsupported", "LocateProtocol Shell -> Success",
                    "OpenProtocol ShellParameters on Image -> Success"}},
        LookupCase{Shell2OnImage,
                   {"OpenProtocol Shell on Image -> Success",
                    "OpenProtocol ShellParameters on Image -> Success"}},
        // Both Shell 2.0 protocols found: the older shell is not looked for.
        LookupCase{Shell2ServingOlder,
                   {"OpenProtocol Shell on Image -> Unsupported", "LocateProtocol Shell -> Success",
                    "OpenProtocol ShellParameters on Image -> Success"}},
        LookupCase{Shell2ServingOlderWithoutParameters,
                   {"OpenProtocol Shell on Image -> Unsupported", "LocateProtocol Shell -> Success",
                    "OpenProtocol ShellParameters on Image -> Unsupported",
                    "LocateHandle ShellEnvironment2 -> Success",
                    "OpenProtocol ShellEnvironment2 on Shell -> Success",
                    "OpenProtocol ShellInterface on Image -> Success"}},
        LookupCase{Shell1,
                   {"OpenProtocol Shell on Image -> Unsupported",
                    "LocateProtocol Shell -> Not Found",
                    "OpenProtocol ShellParameters on Image -> Unsupported",
                    "LocateHandle ShellEnvironment2 -> Success",
                    "OpenProtocol ShellEnvironment2 on Shell -> Success",
                    "OpenProtocol ShellInterface on Image -> Success"}},
        // Two handles do not fit the room for one: the library asks again
        // with room for both and takes the first, the shell's own.
        LookupCase{Shell1OnTwoHandles,
                   {"OpenProtocol Shell on Image -> Unsupported",
                    "LocateProtocol Shell -> Not Found",
                    "OpenProtocol ShellParameters on Image -> Unsupported",
                    "LocateHandle ShellEnvironment2 -> Buffer Too Small",
                    "LocateHandle ShellEnvironment2 -> Success",
                    "OpenProtocol ShellEnvironment2 on Shell -> Success",
                    "OpenProtocol ShellInterface on Image -> Success"}},
        LookupCase{NoShell,
                   {"OpenProtocol Shell on Image -> Unsupported",
                    "LocateProtocol Shell -> Not Found",
                    "OpenProtocol ShellParameters on Image -> Unsupported",
                    "LocateHandle ShellEnvironment2 -> Not Found",
                    "OpenProtocol ShellInterface on Image -> Unsupported"}}),
    [](const auto &Info) { return std::string(Info.param.Setup.Name); });

// ---------------------------------------------------------------------------
// The library destructors.

struct CloseCase {
  ShellSetup Setup;
  std::vector<EFI_GUID> Closed; // the successful closes, in order
};

void PrintTo(const CloseCase &Case, std::ostream *Out) { *Out << Case.Setup.Name; }

class Destructors : public SimulatedMachine, public ::testing::WithParamInterface<CloseCase> {};

// The shell library closes, as the image, what it opened: the older
// environment, the older interface, the shell protocol, the parameters.
// Its opens and closes name no controller; the entry's name the image.
TEST_P(Destructors, CloseWhatTheShellLibraryOpenedInItsOrder) {
  Config.Shell = GetParam().Setup.Shell;
  Run();
  const EFI_GUID *Order[] = {&gEfiShellEnvironment2Guid, &gEfiShellInterfaceGuid,
                             &gEfiShellProtocolGuid, &gEfiShellParametersProtocolGuid};
  auto Rank = [&](const EFI_GUID &Guid) {
    return std::find_if(std::begin(Order), std::end(Order),
                        [&](const EFI_GUID *Each) { return CompareGuid(Each, &Guid); }) -
           std::begin(Order);
  };
  std::vector<Call> Opened = Calls(CallKind::OpenProtocol);
  std::vector<EFI_GUID> Closed;
  ptrdiff_t Previous = -1;
  for (const Call &Close : Calls(CallKind::CloseProtocol)) {
    EXPECT_EQ(Close.Agent, Machine().ImageHandle());
    EXPECT_TRUE(std::any_of(Opened.begin(), Opened.end(),
                            [&](const Call &Open) {
                              return Open.Status == EFI_SUCCESS && Open.Handle == Close.Handle &&
                                     Open.Protocol == Close.Protocol && Open.Agent == Close.Agent &&
                                     Open.Controller == Close.Controller;
                            }))
        << "closed where it was not opened: " << testing::PrintToString(Close.Protocol);
    if (Close.Controller != nullptr) {
      continue;
    }
    EXPECT_GT(Rank(Close.Protocol), Previous)
        << "closed out of order: " << testing::PrintToString(Close.Protocol);
    Previous = Rank(Close.Protocol);
    if (Close.Status == EFI_SUCCESS) {
      Closed.push_back(Close.Protocol);
    }
  }
  EXPECT_EQ(Closed, GetParam().Closed);
}

INSTANTIATE_TEST_SUITE_P(
    Run, Destructors,
    ::testing::Values(
        CloseCase{Shell2, {gEfiShellParametersProtocolGuid}},
        CloseCase{Shell2OnImage, {gEfiShellProtocolGuid, gEfiShellParametersProtocolGuid}},
        CloseCase{Shell1, {gEfiShellEnvironment2Guid, gEfiShellInterfaceGuid}},
        CloseCase{Shell1OnTwoHandles, {gEfiShellEnvironment2Guid, gEfiShellInterfaceGuid}},
        // With both Shell 2.0 protocols there, the older shell is not looked
        // for even where it is offered.
        CloseCase{Shell2ServingOlder, {gEfiShellParametersProtocolGuid}},
        CloseCase{
            {"Shell2OnImageServingOlder", {.ShellProtocolOnImage = true, .OlderShellToo = true}},
            {gEfiShellProtocolGuid, gEfiShellParametersProtocolGuid}},
        CloseCase{
            {"Shell2OnImageServingOlderWithoutParameters",
             {.ShellProtocolOnImage = true, .OlderShellToo = true, .WithoutParameters = true}},
            {gEfiShellEnvironment2Guid, gEfiShellInterfaceGuid, gEfiShellProtocolGuid}},
        CloseCase{
            {"Shell2ServingOlderWithoutShellProtocol",
             {.OlderShellToo = true, .WithoutShellProtocol = true}},
            {gEfiShellEnvironment2Guid, gEfiShellInterfaceGuid, gEfiShellParametersProtocolGuid}},
        CloseCase{NoShell, {}}),
    [](const auto &Info) { return std::string(Info.param.Setup.Name); });

// The entry holds the protocol that gave it the arguments open, as the image
// for the image, until main has returned, then closes it: whether or not the
// shell library holds the same protocol, nothing the entry opened outlives
// the run. (The fault sweep refuses each open in turn, and the fixture
// checks that nothing is left open.)
struct EntryCase {
  ShellSetup Setup;
  const EFI_GUID *Arguments; // the protocol with the arguments, NULL for none
};

void PrintTo(const EntryCase &Case, std::ostream *Out) { *Out << Case.Setup.Name; }

class Entry : public SimulatedMachine, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(Entry, ClosesTheProtocolWithTheArgumentsOnceMainHasReturned) {
  Config.Shell = GetParam().Setup.Shell;
  Run();
  EFI_HANDLE Image = Machine().ImageHandle();
  const std::vector<Call> &Log = Machine().Log().Calls();
  auto LastConsoleCall = std::find_if(Log.rbegin(), Log.rend(), Sim::IsTraced);
  std::vector<EFI_GUID> Closed;
  for (auto Each = Log.begin(); Each != Log.end(); ++Each) {
    if (Each->Kind != CallKind::CloseProtocol || Each->Controller != Image) {
      continue;
    }
    EXPECT_EQ(Each->Handle, Image);
    EXPECT_EQ(Each->Agent, Image);
    EXPECT_EQ(Each->Status, EFI_SUCCESS);
    if (LastConsoleCall != Log.rend()) {
      EXPECT_GT(Each - Log.begin(), Log.rend() - LastConsoleCall - 1)
          << "closed before main's last console call";
    }
    Closed.push_back(Each->Protocol);
  }
  std::vector<EFI_GUID> Expected;
  if (GetParam().Arguments != nullptr) {
    Expected.push_back(*GetParam().Arguments);
  }
  EXPECT_EQ(Closed, Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Run, Entry,
    ::testing::Values(EntryCase{Shell2, &gEfiShellParametersProtocolGuid},
                      EntryCase{Shell2ServingOlder, &gEfiShellParametersProtocolGuid},
                      EntryCase{Shell1, &gEfiShellInterfaceGuid},
                      EntryCase{Shell2ServingOlderWithoutParameters, &gEfiShellInterfaceGuid},
                      EntryCase{Shell2WithoutParameters, nullptr}, EntryCase{NoShell, nullptr}),
    [](const auto &Info) { return std::string(Info.param.Setup.Name); });

// ---------------------------------------------------------------------------
// Start-up.

class StartUp : public SimulatedMachine {};

TEST_F(StartUp, LooksUpTheHiiProtocolsInOrderAndDoesWithoutThem) {
  EXPECT_EQ(Run(), EFI_SUCCESS);
  std::vector<EFI_GUID> Hii;
  for (const Call &Lookup : Calls(CallKind::LocateProtocol)) {
    if (!(Lookup.Protocol == gEfiShellProtocolGuid)) {
      Hii.push_back(Lookup.Protocol);
      EXPECT_EQ(Lookup.Status, EFI_NOT_FOUND);
    }
  }
  EXPECT_EQ(Hii, (std::vector<EFI_GUID>{gEfiHiiStringProtocolGuid, gEfiHiiDatabaseProtocolGuid,
                                        gEfiHiiConfigRoutingProtocolGuid, gEfiHiiFontProtocolGuid,
                                        gEfiHiiImageProtocolGuid}));
}

// One loaded module serves many runs: a run after a failed one starts from
// scratch, with nothing of the failure left in the kit's state.
TEST_F(StartUp, TheModuleRunsAgainAsNew) {
  Config.Shell.Kind = ShellKind::Shell1;
  FailCall(CallKind::Write, 2);
  FailCall(CallKind::QueryMode, 1);
  Run();
  Config = Sim::MachineConfig();
  Config.Shell.Kind = ShellKind::None;
  EXPECT_EQ(Run(), EFI_UNSUPPORTED);
  Config = Sim::MachineConfig();
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(Trace(), CleanTrace(GreyOnBlack));
}

} // namespace
