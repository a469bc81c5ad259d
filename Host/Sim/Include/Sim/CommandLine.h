// The options of the velmora-sim command.
#pragma once

#include <Sim/Machine.h>

#include <string>

namespace Sim {

struct CommandLine {
  std::string ImagePath;
  MachineConfig Machine;
  // Where the shell's redirect file is written after the run, if anywhere.
  std::string RedirectPath;
  bool Trace = false;
  // The trace shows the pool calls too.
  bool TracePool = false;
  bool Screen = true;
  bool Colour = true;
  bool Help = false;
};

// Parses Argv (Argv[0] is the command's name) over Options, which carries
// the defaults. Returns an empty string when the arguments are good, else a
// message for the user.
std::string ParseCommandLine(int Argc, const char *const *Argv, CommandLine &Options);
std::string UsageText(const std::string &CommandName);

} // namespace Sim
