// The one fixture of the host tests: a simulated machine built from Config,
// which a test sets up (and tells how to fail) before it builds or runs it.
#pragma once

#include "CaseNames.h"

#include <Sim/Machine.h>
#include <Sim/Text.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// The Velmora host image, loaded once for the whole test program: the kit
// starts every run from scratch, so one module serves every test.
const Sim::HostImage &VelmoraImage();

class SimulatedMachine : public ::testing::Test {
protected:
  Sim::MachineConfig Config;

  // The machine built from Config, built on first use.
  Sim::Machine &Machine();
  // Builds a fresh machine from Config (dropping any earlier one) and runs
  // the image on it. Every run must leave no pool block, no bad free and no
  // protocol the image opened still open; the run is checked for that here,
  // so that every test checks it.
  EFI_STATUS Run();

  void FailCall(Sim::CallKind Kind, UINTN Number) { Config.Faults.FailCall(Kind, Number); }

  EFI_SYSTEM_TABLE *System() { return Machine().SystemTable(); }
  EFI_BOOT_SERVICES *Boot() { return Machine().SystemTable()->BootServices; }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut() { return Machine().SystemTable()->ConOut; }
  std::vector<std::string> Trace() { return Machine().TraceLines(); }
  std::vector<Sim::Call> Calls(Sim::CallKind Kind) { return Machine().Log().Of(Kind); }

private:
  void ExpectLeftClean();

  std::unique_ptr<Sim::Machine> Built;
};

// The number of the AllocatePool that got the standard library's process
// data in a run: the first allocation after the library constructors, whose
// last act is the HII look-ups, and before any console call. 0 when the run
// made none, as when main's start-up never ran.
UINTN ProcessDataAllocation(const Sim::CallLog &Log);

// A table's case prints as its name rather than as a dump of its bytes,
// which would read the padding between its members. A test file brings it
// into its own namespace with `using CasePrinting::operator<<;` so that
// gtest finds it.
namespace CasePrinting {
template <typename Case>
auto operator<<(std::ostream &Out, const Case &Each) -> decltype(void(Each.Name), Out) {
  return Out << Each.Name;
}
} // namespace CasePrinting

// gtest prints these in failure messages.
void PrintTo(const EFI_GUID &Guid, std::ostream *Out);
bool operator==(const EFI_GUID &A, const EFI_GUID &B);
namespace Sim {
void PrintTo(const Call &Entry, std::ostream *Out);
}
