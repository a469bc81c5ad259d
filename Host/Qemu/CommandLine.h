// velmora-qemu's command line: its options, which go together, and the
// run they make (the files, the script, the way to the shell).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Guest.h"

namespace velmora::qemu {

struct CommandLine {
  bool shell = false; // the shell command, not run
  bool debug = false; // velmora-debug's line: the first --efi run under gdb
  // The stick command: Image booted from power-up (PowerUp.h), with
  // SecureBoot's machine and the full board if asked. Attended: a person
  // at this terminal types (else nobody does, and the boot is over at the
  // stick's prompt); main() says which before buildScript().
  bool stick = false;
  std::filesystem::path image;
  bool secureBoot = false;
  bool fullBoard = false;
  bool attended = false;
  GuestOptions guest;
  std::vector<std::string> efiFiles;
  std::string bootFile;
  std::vector<std::string> commands;
  std::vector<std::string> arguments;
  std::string serialLog;
  bool quiet = false;
  // --plain or --fast: the way asked for instead of the warm run.
  std::optional<BootPath> way;
  // The script's lines whose status it reports, and the application run.
  std::vector<std::string> reported;
  std::string program;
};

// The usage text, the exit statuses with it.
void printUsage();

// Fills Line from Argv: an error message, "help", or empty.
std::string parseCommandLine(int argc, char **argv, CommandLine &line);

// A tool's own options beside the runner's, each with a value: given every
// option the runner does not know, with its value; nothing when it is none
// of the tool's either, else an error message or empty.
using OwnOptions =
    std::function<std::optional<std::string>(const std::string &option, const std::string &value)>;

// velmora-debug's command line: the runner's options (those of a run that
// velmora-debug carries out) and Own's, no command word before them.
std::string parseDebugLine(int argc, char **argv, CommandLine &line, const OwnOptions &own);

// A number of seconds within --timeout's bounds, for Option: an error
// message, or empty with Seconds set.
std::string parseSeconds(const std::string &option, const std::string &value,
                         std::chrono::milliseconds &seconds);

// The run's way, drive files and script, from Line.
void buildScript(CommandLine &line);

} // namespace velmora::qemu
