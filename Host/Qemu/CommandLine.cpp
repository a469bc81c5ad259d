#include "CommandLine.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "LiveConsole.h"
#include "PowerUp.h"
#include "Resources.h"

namespace velmora::qemu {

namespace {

constexpr const char *kUsage = R"(Usage: velmora-qemu run [OPTION...] [-- ARGUMENT...]
       velmora-qemu shell [OPTION...]
       velmora-qemu stick --image FILE [OPTION...]

run: boots the firmware (OVMF, or AAVMF for AARCH64 and ARM) under QEMU,
runs an application from the firmware's shell with the ARGUMENTs, prints
the status the shell saw it return, and powers the machine off.
shell: boots the firmware to its UEFI Shell on this terminal, the --efi
files on FS0:, for you to type commands; leave with "reset -s" or Ctrl-A X.
stick: boots the disk image FILE (a boot stick) as a PC boots a stick
plugged into it: from power-up, through the firmware's boot manager, on a
fresh copy of the variable store. From a terminal you type (leave with
"reset -s" or Ctrl-A X); otherwise nobody types and the run is over at the
stick's shell prompt. The screenshot is taken at that prompt.

  --arch ARCH         {architectures}
  --efi FILE          put FILE in the FAT drive's root folder (repeatable);
                      the first one is the application run
  --boot FILE         put FILE on the drive as \EFI\BOOT\BOOTIA32.EFI (or the
                      ARCH's own name), which the firmware's boot manager
                      starts before the shell
  --command LINE      run this shell line instead of the application
                      (repeatable); each is followed by its status report
  --loader FILE       VelmoraLoader.efi, for the two quicker ways to the
                      shell; with it a run is a warm run: it restores a
                      saved machine, made on the way by the first run that
                      finds none
  --plain             the plain boot instead: the firmware's whole boot, its
                      boot manager falling through to the shell and its
                      countdown (--cold is the old name)
  --fast              the fast boot instead: from the reset vector through
                      the loader, on the store template
  --cache DIR         where the store templates and the saved machine are
                      kept (without one, the fast boot is on the firmware's
                      own store and there is no warm run)
  --screenshot FILE   save a PNG of the firmware's screen once the (first)
                      status has been printed
  --serial-log FILE   save every byte of the serial console
  --quiet             don't show the serial console live
  --no-graphics       no graphics card: the serial terminal is the only
                      console
  --timeout SECONDS   stop QEMU and fail after this long (default {timeout},
                      at most {most}): every boot of the run, a save beside it too
  --qemu PROGRAM      (default qemu-system-i386, -x86_64, -aarch64 or -arm)
  --firmware-code FILE, --firmware-vars FILE
                      the firmware's code and variable store (default
                      the ARCH's, from its Debian firmware package)
  --image FILE        the stick's disk image (stick), on the board's USB
  --secure-boot       the machine that verifies signatures (stick): OVMF's
                      Secure Boot build on X64 (the other architectures have
                      only the one); with no keys in the store it is in
                      Setup Mode and checks nothing
  --full-board        every device of the board (stick), for a reboot
                      through the keyboard controller (MokManager's)
  --help              this text

The stick takes --arch, --screenshot, --serial-log, --quiet, --no-graphics,
--timeout (without a terminal: with one you end it), --qemu and the
firmware's files (--firmware-vars: the store in the state to boot; the
guest's writes go to a copy, as the stick's do).
The shell takes --arch, --efi, --boot, --serial-log, --no-graphics, --qemu
and the firmware's files. A firmware that hangs before its shell is booted
once more. Exit status:
)";

// --timeout's bounds: a millisecond, a day.
constexpr double kLeastTimeout = 0.001;
constexpr const char *kLeastTimeoutText = "0.001";
constexpr double kMostTimeout = 24 * 60 * 60;

} // namespace

std::string parseSeconds(const std::string &option, const std::string &value,
                         std::chrono::milliseconds &seconds) {
  char *end = nullptr;
  const double number = std::strtod(value.c_str(), &end);
  // (nan, inf and 1e300 are numbers to strtod.)
  if (value.empty() || end == value.c_str() || *end != '\0' || !std::isfinite(number) ||
      number < kLeastTimeout || number > kMostTimeout) {
    return option + " wants a number of seconds from " + std::string(kLeastTimeoutText) + " to " +
           std::to_string(static_cast<int>(kMostTimeout)) + ": " + value;
  }
  seconds = std::chrono::milliseconds(std::llround(number * 1000));
  return "";
}

void printUsage() {
  std::string text = kUsage;
  for (const auto &[mark, value] : {
           std::pair<std::string_view, std::string>{"{timeout}",
                                                    std::to_string(kDefaultTimeout.count())},
           {"{most}", std::to_string(static_cast<int>(kMostTimeout))},
           {"{architectures}", architectureChoices(", ", " or ", GuestOptions().architecture)},
       }) {
    text.replace(text.find(mark), mark.size(), value);
  }
  std::cout << text;
  for (const RunExitMeaning &exit : kRunExits) {
    std::cout << "  " << static_cast<int>(exit.exit) << "  " << exit.meaning << "\n";
  }
}

namespace {

// An option with its value: an error message, or empty.
std::string takeValue(const std::string &option, const std::string &value, CommandLine &line,
                      const OwnOptions &own) {
  if (option == "--arch") {
    const std::optional<Architecture> architecture = parseArchitecture(value);
    if (!architecture) {
      return "unknown architecture: " + value;
    }
    line.guest.architecture = *architecture;
  } else if (option == "--efi") {
    line.efiFiles.push_back(value);
  } else if (option == "--boot") {
    line.bootFile = value;
  } else if (option == "--command") {
    line.commands.push_back(value);
  } else if (option == "--screenshot") {
    line.guest.screenshot = value;
  } else if (option == "--serial-log") {
    line.serialLog = value;
  } else if (option == "--timeout") {
    if (std::string error = parseSeconds(option, value, line.guest.timeout); !error.empty()) {
      return error;
    }
  } else if (option == "--qemu") {
    line.guest.qemu = value;
  } else if (option == "--loader") {
    line.guest.loader = value;
  } else if (option == "--cache") {
    line.guest.cacheDirectory = value;
  } else if (option == "--firmware-code") {
    line.guest.firmwareCode = value;
  } else if (option == "--firmware-vars") {
    line.guest.firmwareVariables = value;
  } else if (option == "--image") {
    line.image = value;
  } else if (const std::optional<std::string> taken = own ? own(option, value) : std::nullopt) {
    return *taken;
  } else {
    return "unknown option: " + option;
  }
  return "";
}

// What does not go together, once every option is read: an error
// message, or empty.
std::string lineProblem(const CommandLine &line) {
  const std::pair<bool, const char *> stickOnly[] = {{!line.image.empty(), "--image"},
                                                     {line.secureBoot, "--secure-boot"},
                                                     {line.fullBoard, "--full-board"}};
  if (line.debug) {
    for (const auto &[given, what] : stickOnly) {
      if (given) {
        return std::string(what) + " is for velmora-qemu stick, not for a run under gdb";
      }
    }
    // What velmora-debug's run does not carry out: gdb has the run to
    // itself, as long as gdb goes on.
    const std::pair<bool, const char *> runOnly[] = {
        {!line.commands.empty(), "--command"},
        {!line.bootFile.empty(), "--boot"},
        {line.guest.screenshot.has_value(), "--screenshot"},
        {!line.serialLog.empty(), "--serial-log"},
        {line.quiet, "--quiet"},
        {line.guest.timeout != GuestOptions().timeout, "--timeout (--stop-timeout is the stop's)"}};
    for (const auto &[given, what] : runOnly) {
      if (given) {
        return std::string(what) + " is for velmora-qemu run, not for a run under gdb";
      }
    }
    if (line.efiFiles.empty()) {
      return "nothing to debug: give --efi";
    }
    if (line.way == BootPath::Fast && line.guest.loader.empty()) {
      return "--fast needs the --loader";
    }
    return "";
  }
  if (!line.serialLog.empty()) {
    if (const std::string problem = outputFileProblem(line.serialLog); !problem.empty()) {
      return "--serial-log " + line.serialLog + ": " + problem;
    }
  }
  if (line.stick) {
    const std::pair<bool, const char *> notForTheStick[] = {
        {!line.arguments.empty(), "ARGUMENTs"},     {!line.efiFiles.empty(), "--efi"},
        {!line.bootFile.empty(), "--boot"},         {!line.commands.empty(), "--command"},
        {!line.guest.loader.empty(), "--loader"},   {!line.guest.cacheDirectory.empty(), "--cache"},
        {line.way.has_value(), "--plain or --fast"}};
    for (const auto &[given, what] : notForTheStick) {
      if (given) {
        return std::string(what) + " is not for 'stick': the stick brings its own files";
      }
    }
    if (line.image.empty()) {
      return "nothing to boot: give --image, the stick's disk image";
    }
    if (line.guest.screenshot && !line.guest.graphics) {
      return "--screenshot takes the graphics screen, which --no-graphics leaves out";
    }
    return "";
  }
  for (const auto &[given, what] : stickOnly) {
    if (given) {
      return std::string(what) + " is for 'stick'";
    }
  }
  if (line.shell) {
    const std::pair<bool, const char *> runOnly[] = {
        {!line.arguments.empty(), "ARGUMENTs"},
        {!line.commands.empty(), "--command"},
        {line.guest.screenshot.has_value(), "--screenshot"},
        {line.quiet, "--quiet"},
        {line.guest.timeout != GuestOptions().timeout, "--timeout"}};
    for (const auto &[given, what] : runOnly) {
      if (given) {
        return std::string(what) + " is for 'run': in the shell you type the commands";
      }
    }
    return "";
  }
  if (line.efiFiles.empty() && line.commands.empty() && line.bootFile.empty()) {
    return "nothing to run: give --efi, --boot or --command";
  }
  if (line.way == BootPath::Fast && line.guest.loader.empty()) {
    return "--fast needs the --loader";
  }
  if (line.guest.screenshot && !line.guest.graphics) {
    return "--screenshot takes the graphics screen, which --no-graphics leaves out";
  }
  return "";
}

} // namespace

namespace {

bool asksForHelp(int argc, char **argv, int first) {
  for (int index = first; index < argc && std::string_view(argv[index]) != "--"; ++index) {
    if (std::string_view(argv[index]) == "--help" || std::string_view(argv[index]) == "-h") {
      return true;
    }
  }
  return false;
}

// Argv's options from First on, and the ARGUMENTs after "--".
std::string parseOptions(int argc, char **argv, int first, CommandLine &line,
                         const OwnOptions &own) {
  for (int index = first; index < argc; ++index) {
    const std::string option = argv[index];
    if (option == "--") {
      line.arguments.assign(argv + index + 1, argv + argc);
      break;
    }
    if (option == "--quiet") {
      line.quiet = true;
    } else if (option == "--plain" || option == "--cold" || option == "--fast") {
      const BootPath way = option == "--fast" ? BootPath::Fast : BootPath::Plain;
      if (line.way && *line.way != way) {
        return "--plain and --fast are two different ways: give one";
      }
      line.way = way;
    } else if (option == "--no-graphics") {
      line.guest.graphics = false;
    } else if (option == "--secure-boot") {
      line.secureBoot = true;
    } else if (option == "--full-board") {
      line.fullBoard = true;
    } else if (index + 1 >= argc) {
      return "unknown option or missing value: " + option;
    } else if (const std::string error = takeValue(option, argv[++index], line, own);
               !error.empty()) {
      return error;
    }
  }
  return lineProblem(line);
}

} // namespace

std::string parseCommandLine(int argc, char **argv, CommandLine &line) {
  if (asksForHelp(argc, argv, 1)) {
    return "help";
  }
  const std::string command = argc < 2 ? "" : argv[1];
  if (command != "run" && command != "shell" && command != "stick") {
    return command.empty() ? "no command: give 'run', 'shell' or 'stick'"
                           : "unknown command '" + command + "': give 'run', 'shell' or 'stick'";
  }
  line.shell = command == "shell";
  line.stick = command == "stick";
  return parseOptions(argc, argv, 2, line, {});
}

std::string parseDebugLine(int argc, char **argv, CommandLine &line, const OwnOptions &own) {
  if (asksForHelp(argc, argv, 1)) {
    return "help";
  }
  line.debug = true;
  return parseOptions(argc, argv, 1, line, own);
}

namespace {

// The stick's boot (PowerUp.h), the files and screen options given kept.
void composeStick(CommandLine &line) {
  const GuestOptions given = line.guest;
  line.guest = stickBoot({.architecture = given.architecture,
                          .secureBoot = line.secureBoot,
                          .store = given.firmwareVariables,
                          .removable = {{.image = line.image}},
                          .fullBoard = line.fullBoard},
                         line.attended);
  line.guest.qemu = given.qemu;
  line.guest.firmwareCode = given.firmwareCode;
  line.guest.screenshot = given.screenshot;
  line.guest.graphics = given.graphics;
  line.guest.timeout = given.timeout;
}

} // namespace

void buildScript(CommandLine &line) {
  if (line.stick) {
    composeStick(line);
    return;
  }
  // The boot manager's own path needs the plain boot; with the loader the
  // run is warm unless another way was asked for.
  line.guest.path = !line.bootFile.empty() || line.guest.loader.empty()
                        ? BootPath::Plain
                        : line.way.value_or(BootPath::Warm);
  if (!line.bootFile.empty()) {
    line.guest.files.push_back(
        {std::string(machineFor(line.guest.architecture).removableBootPath), line.bootFile});
  }
  for (const std::string &file : line.efiFiles) {
    line.guest.files.push_back({std::filesystem::path(file).filename().string(), file});
  }
  std::vector<std::string> &script = line.guest.script;
  if (line.shell) {
    // Said on the console itself, where it stays above the prompt.
    script.push_back(commandLine(
        "echo", {"velmora-qemu: the files are on FS0:. Leave with \"reset -s\" or Ctrl-A X."}));
    line.guest.powerOff = false;
    return;
  }
  if (!line.commands.empty()) {
    for (const std::string &command : line.commands) {
      script.push_back(command);
      line.reported.push_back(command);
      for (const std::string &report : statusReportOnOwnLine()) {
        script.push_back(report);
      }
    }
    return;
  }
  if (line.efiFiles.empty()) {
    return; // only the boot manager's image runs
  }
  // A clear screen, so that what the application paints stands alone.
  script.push_back("cls");
  line.program = std::filesystem::path(line.efiFiles.front()).filename().string();
  script.push_back(commandLine(line.program, line.arguments));
  line.reported.push_back(script.back());
  for (const std::string &report : statusReportOnOwnLine()) {
    script.push_back(report);
  }
}

} // namespace velmora::qemu
