// Every single fault a whole run can meet, one run each: every pool
// allocation, every protocol look-up, every console call and every write to
// the shell's standard output in turn, under every shell the image can be started from and
// without each of the protocols it looks for. The calls to fail are counted
// in a clean run of each setup first, so the sweep follows the code as the
// code changes.
#include "ShellSetups.h"
#include "SimulatedMachine.h"
#include <Labels/Trace.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <unistd.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMORA_HAS_SANITIZER_INTERFACE 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define VELMORA_HAS_SANITIZER_INTERFACE 1
#endif
#ifdef VELMORA_HAS_SANITIZER_INTERFACE
#include <sanitizer/common_interface_defs.h>
#endif

using Sim::Call;
using Sim::CallKind;

namespace {

// A crash takes the whole test program down before gtest can say which case
// it was in, so the case is named on standard error first; the earlier
// handler (the default, or a sanitizer's) then takes the signal as before.
class CrashNote {
public:
  CrashNote() {
    for (size_t Index = 0; Index < std::size(Signals); Index++) {
      struct sigaction Note = {};
      Note.sa_handler = Noted;
      sigemptyset(&Note.sa_mask);
      sigaction(Signals[Index], &Note, &Previous[Index]);
    }
#ifdef VELMORA_HAS_SANITIZER_INTERFACE
    __sanitizer_set_death_callback(Write);
#endif
    Active = this;
  }
  ~CrashNote() {
    Active = nullptr;
#ifdef VELMORA_HAS_SANITIZER_INTERFACE
    __sanitizer_set_death_callback(nullptr);
#endif
    for (size_t Index = 0; Index < std::size(Signals); Index++) {
      sigaction(Signals[Index], &Previous[Index], nullptr);
    }
  }
  CrashNote(const CrashNote &) = delete;
  CrashNote &operator=(const CrashNote &) = delete;

  void Set(const std::string &Name) {
    std::snprintf(Text, sizeof Text, "fault sweep: the run of case \"%s\" did not end\n",
                  Name.c_str());
  }

private:
  static constexpr int Signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

  static void Write() {
    if (Active != nullptr) {
      ssize_t Ignored = write(STDERR_FILENO, Active->Text, std::strlen(Active->Text));
      (void)Ignored;
    }
  }
  static void Noted(int Signal) {
    Write();
    for (size_t Index = 0; Active != nullptr && Index < std::size(Signals); Index++) {
      if (Signals[Index] == Signal) {
        sigaction(Signal, &Active->Previous[Index], nullptr);
      }
    }
    // Returning makes the faulting instruction fault again, or abort raise
    // again, now into the earlier handler.
  }

  static inline CrashNote *Active = nullptr;
  struct sigaction Previous[std::size(Signals)] = {};
  char Text[512] = {};
};

// A way of starting the image, with the attribute in force before the run.
struct StartSetup {
  ShellSetups::ShellSetup Setup;
  const AttributeCase &Attributes;
  // Whether the image handle carries a protocol with the arguments, so that
  // main runs at all.
  bool Started;
  // Whether the older shell's interface is there to give the arguments
  // should the open of the parameters protocol be refused.
  bool SecondRoute = false;
};

const StartSetup Setups[] = {
    {ShellSetups::Shell2, GreyOnBlack, true},
    {{"Shell2OnBlue", ShellSetups::Shell2.Shell}, WhiteOnBlue, true},
    {ShellSetups::Shell2OnImage, GreyOnRed, true},
    {ShellSetups::Shell2ServingOlder, GreyOnBlack, true, true},
    {ShellSetups::Shell1, BlackOnGrey, true},
    {ShellSetups::Shell1OnTwoHandles, GreyOnBlack, true},
    {ShellSetups::Shell2WithoutShellProtocol, GreyOnBlack, true},
    {ShellSetups::Shell2ServingOlderWithoutParameters, GreyOnBlack, true},
    {ShellSetups::Shell2WithoutParameters, GreyOnBlack, false},
    {ShellSetups::Shell2WithoutEither, GreyOnBlack, false},
    {ShellSetups::Shell1WithoutInterface, GreyOnBlack, false},
    {ShellSetups::NoShell, GreyOnBlack, false},
};

// The calls the platform can let the image down in. A FreePool or a
// CloseProtocol that fails leaves its block or its open behind whatever the
// image does, so those two are not swept.
constexpr CallKind SweptKinds[] = {
    CallKind::AllocatePool, CallKind::OpenProtocol, CallKind::LocateProtocol,
    CallKind::LocateHandle, CallKind::QueryMode,    CallKind::SetCursorPosition,
    CallKind::SetAttribute, CallKind::OutputString, CallKind::Write,
};

using CallId = std::pair<CallKind, UINTN>;

// The label whose print call made each swept call of a run. A print call
// gets its work buffers before it moves the cursor, and every label has a
// position, so its allocations are those between the previous console call
// and its SetCursorPosition, and its console calls run from that
// SetCursorPosition to the next. Calls before the first label are the
// start-up's and have no entry.
std::map<CallId, size_t> LabelOfEachCall(const Sim::CallLog &Log) {
  std::map<CallId, size_t> Owner;
  std::vector<UINTN> Pending;
  size_t Positioned = 0;
  for (const Call &Entry : Log.Calls()) {
    if (Entry.Number == 0) {
      continue;
    }
    if (Entry.Kind == CallKind::AllocatePool) {
      Pending.push_back(Entry.Number);
      continue;
    }
    if (!Sim::IsTraced(Entry)) {
      continue;
    }
    if (Entry.Kind == CallKind::SetCursorPosition) {
      for (UINTN Number : Pending) {
        Owner[{CallKind::AllocatePool, Number}] = Positioned;
      }
      Positioned++;
    }
    Pending.clear();
    if (Positioned > 0) {
      Owner[{Entry.Kind, Entry.Number}] = Positioned - 1;
    }
  }
  return Owner;
}

// The OpenProtocol that gave the entry its arguments in a clean run: the
// last one that succeeded before the process data was allocated. 0 when
// main's start-up never ran.
UINTN ArgumentsOpen(const Sim::CallLog &Log, UINTN ProcessData) {
  UINTN Found = 0;
  for (const Call &Entry : Log.Calls()) {
    if (Entry.Kind == CallKind::AllocatePool && Entry.Number == ProcessData) {
      return Found;
    }
    if (Entry.Kind == CallKind::OpenProtocol && Entry.Status == EFI_SUCCESS) {
      Found = Entry.Number;
    }
  }
  return 0;
}

struct SweepCase {
  std::string Name;
  const StartSetup *Start = nullptr;
  std::optional<CallId> Fault;
  // The label whose print call the failed call belongs to, if any.
  std::optional<size_t> Label;
  bool ProcessData = false;
  bool Arguments = false;
};

class FaultSweep : public SimulatedMachine {
protected:
  void Configure(const StartSetup &Start) {
    Config = Sim::MachineConfig();
    Config.Shell = Start.Setup.Shell;
    Config.Console.Attribute = Start.Attributes.Starting;
  }

  // The clean run of a setup, then one case per swept call it made.
  std::vector<SweepCase> CasesOf(const StartSetup &Start) {
    Configure(Start);
    Run();
    const Sim::CallLog &Log = Machine().Log();
    if (Start.Started) {
      EXPECT_EQ(Log.Count(CallKind::SetCursorPosition), LabelCount)
          << Start.Setup.Name << ": a clean run positions every label once";
    }
    std::map<CallId, size_t> Owner = LabelOfEachCall(Log);
    UINTN ProcessData = ProcessDataAllocation(Log);
    EXPECT_EQ(ProcessData != 0, Start.Started)
        << Start.Setup.Name << ": the process data is allocated exactly when main's start-up runs";
    UINTN Arguments = ArgumentsOpen(Log, ProcessData);
    EXPECT_EQ(Arguments != 0, Start.Started)
        << Start.Setup.Name << ": an open gave the entry its arguments exactly when main ran";

    std::vector<SweepCase> Cases(1);
    Cases[0].Name = std::string(Start.Setup.Name) + ", no fault";
    Cases[0].Start = &Start;
    for (CallKind Kind : SweptKinds) {
      for (UINTN Number = 1; Number <= Log.Count(Kind); Number++) {
        SweepCase Case;
        Case.Name = std::string(Start.Setup.Name) + ", " + Sim::CallKindName(Kind) + " " +
                    std::to_string(Number) + " fails";
        Case.Start = &Start;
        Case.Fault = CallId{Kind, Number};
        if (auto Found = Owner.find({Kind, Number}); Found != Owner.end()) {
          Case.Label = Found->second;
          Case.Name += " (label " + std::to_string(Found->second + 1) + ")";
        }
        Case.ProcessData = Kind == CallKind::AllocatePool && Number == ProcessData;
        if (Case.ProcessData) {
          Case.Name += " (process data)";
        }
        Case.Arguments = Kind == CallKind::OpenProtocol && Number == Arguments;
        if (Case.Arguments) {
          Case.Name += " (the arguments)";
        }
        Cases.push_back(std::move(Case));
      }
    }
    return Cases;
  }

  void Check(const SweepCase &Case) {
    const AttributeCase &Attributes = Case.Start->Attributes;
    Configure(*Case.Start);
    if (Case.Fault) {
      FailCall(Case.Fault->first, Case.Fault->second);
    }
    // The fixture checks that no pool block, bad free or open protocol is
    // left behind.
    EFI_STATUS Status = Run();

    bool MainRuns =
        Case.Start->Started && !Case.ProcessData && !(Case.Arguments && !Case.Start->SecondRoute);
    EXPECT_EQ(Status, MainRuns ? EFI_SUCCESS : EFI_UNSUPPORTED) << Sim::StatusText(Status);
    const Sim::Console &Screen = Machine().ConOut();
    EXPECT_EQ(static_cast<UINTN>(Screen.Mode().Attribute), Attributes.Starting)
        << "attribute at the end of the run";

    // Whatever a print call met, the next one starts in the attribute the
    // run found: no label's attribute outlives its call.
    // A print call's console steps begin with its cursor move.
    UINTN InForce = Attributes.Starting;
    for (const Call &Entry : Machine().Log().Calls()) {
      if (Entry.Kind == CallKind::SetCursorPosition && Entry.Stream == Sim::Device::ConOut) {
        EXPECT_EQ(InForce, Attributes.Starting)
            << "attribute in force at SetCursorPosition " << Entry.Number << " " << Entry.Args.at(0)
            << " " << Entry.Args.at(1);
      }
      if (Entry.Kind == CallKind::SetAttribute && Entry.Stream == Sim::Device::ConOut &&
          Entry.Status == EFI_SUCCESS) {
        InForce = Entry.Args.at(0);
      }
    }

    if (!MainRuns) {
      EXPECT_EQ(Screen.InkedCells(), 0u) << "something was printed although main never ran";
      EXPECT_EQ(Machine().StdErr().InkedCells(), 0u);
      return;
    }
    for (size_t Label = 0; Label < LabelCount; Label++) {
      if (Case.Label == Label) {
        continue;
      }
      const LabelRow &Row = LabelTable[Label];
      std::u16string Text = Sim::FromUtf8(Row.Text);
      EXPECT_EQ(Screen.TextAt(Row.Column, Row.Row, Text.size()), Text)
          << "label " << Label + 1 << " is missing";
      std::vector<UINTN> Cells;
      for (UINTN Offset = 0; Offset < Text.size(); Offset++) {
        Cells.push_back(Screen.At(Row.Column + Offset, Row.Row).Attribute);
      }
      EXPECT_EQ(Cells, std::vector<UINTN>(Text.size(), Attributes.Written[Label]))
          << "the attribute of label " << Label + 1 << "'s cells";
    }
  }
};

TEST_F(FaultSweep, EverySingleFaultLeavesTheRunSound) {
  std::vector<SweepCase> Cases;
  for (const StartSetup &Start : Setups) {
    SCOPED_TRACE(std::string(Start.Setup.Name) + ", clean run");
    Append(Cases, CasesOf(Start));
  }
  ASSERT_FALSE(HasFailure()) << "the clean runs the cases are counted from went wrong";

  CrashNote Note;
  for (const SweepCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Note.Set(Case.Name);
    Check(Case);
  }
}

} // namespace
