// velmora-sim: runs the Velmora image on the simulated machine and shows
// what it did to the console.
#include <Sim/CommandLine.h>
#include <Sim/Machine.h>
#include <Sim/Screen.h>
#include <Sim/Text.h>

#include <fstream>
#include <iostream>

#ifndef VELMORA_SIM_DEFAULT_IMAGE
#define VELMORA_SIM_DEFAULT_IMAGE ""
#endif

namespace {

constexpr int ExitImageSucceeded = 0;
constexpr int ExitImageFailed = 1;
constexpr int ExitCannotRun = 2;
constexpr int ExitFaultNeverFired = 3;

int CannotRun(const std::string &Message, bool ShowHint = false) {
  std::cerr << "velmora-sim: " << Message << "\n";
  if (ShowHint) {
    std::cerr << "Try 'velmora-sim --help'.\n";
  }
  return ExitCannotRun;
}

bool WriteFile(const std::string &Path, const std::vector<UINT8> &Bytes) {
  std::ofstream File(Path, std::ios::binary | std::ios::trunc);
  File.write(reinterpret_cast<const char *>(Bytes.data()),
             static_cast<std::streamsize>(Bytes.size()));
  return static_cast<bool>(File.flush());
}

} // namespace

int main(int Argc, char **Argv) {
  Sim::CommandLine Options;
  Options.ImagePath = VELMORA_SIM_DEFAULT_IMAGE;
  std::string Error = Sim::ParseCommandLine(Argc, Argv, Options);
  if (!Error.empty()) {
    return CannotRun(Error, true);
  }
  if (Options.Help) {
    std::cout << Sim::UsageText("velmora-sim");
    return ExitImageSucceeded;
  }
  if (Options.ImagePath.empty()) {
    return CannotRun("no image to run: give one with --image PATH", true);
  }
  Sim::HostImage Image(Options.ImagePath);
  if (!Image.Loaded()) {
    return CannotRun(Image.Error());
  }

  Sim::Machine Machine(Options.Machine);
  EFI_STATUS Status = Machine.Run(Image);

  if (Options.Trace) {
    for (const std::string &Line : Machine.TraceLines(Options.TracePool)) {
      std::cout << Line << "\n";
    }
  }
  if (Options.Screen) {
    std::cout << Sim::RenderScreen(Machine.ConOut(), Options.Colour);
  }
  if (!Options.Trace) {
    std::cout << "Exit " << Sim::StatusText(Status) << "\n";
  }
  std::cout.flush();
  if (!Options.RedirectPath.empty() &&
      !WriteFile(Options.RedirectPath, Machine.TheShell().RedirectBytes())) {
    return CannotRun("cannot write the redirect file " + Options.RedirectPath);
  }
  // Said after the run's own output, where a person reads last, and with a
  // status of its own: a run meant to test a failure tested nothing.
  std::vector<std::string> Unfired = Machine.UnfiredFaults();
  for (const std::string &Line : Unfired) {
    std::cerr << "velmora-sim: planned fault " << Line << "\n";
  }
  if (!Unfired.empty()) {
    return ExitFaultNeverFired;
  }
  return Status == EFI_SUCCESS ? ExitImageSucceeded : ExitImageFailed;
}
