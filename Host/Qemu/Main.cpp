// velmora-qemu: boots IA32, X64 or AArch64 firmware under QEMU and runs an application
// from its shell, showing the firmware's serial console live.
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "Guest.h"
#include "HostTerminal.h"
#include "LiveConsole.h"
#include "Resources.h"
#include "Screen.h"

namespace {

using velmora::qemu::GuestOptions;
using velmora::qemu::GuestResult;
using velmora::qemu::writeAll;

using velmora::qemu::RunExit;

int exitWith(RunExit exit) { return static_cast<int>(exit); }

constexpr const char *kUsage = R"(Usage: velmora-qemu run [OPTION...] [-- ARGUMENT...]
       velmora-qemu shell [OPTION...]

run: boots the firmware (OVMF, or AAVMF for AARCH64 and ARM) under QEMU,
runs an application from the firmware's shell with the ARGUMENTs, prints
the status the shell saw it return, and powers the machine off.
shell: boots the firmware to its UEFI Shell on this terminal, the --efi
files on FS0:, for you to type commands; leave with "reset -s" or Ctrl-A X.

  --arch ARCH         IA32 (the default), X64, AARCH64 or ARM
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
  --timeout SECONDS   stop QEMU and fail after this long (default 90, at
                      most 86400): every boot of the run, a save beside it too
  --qemu PROGRAM      (default qemu-system-i386, -x86_64, -aarch64 or -arm)
  --firmware-code FILE, --firmware-vars FILE
                      the firmware's code and variable store (default
                      the ARCH's, from its Debian firmware package)
  --help              this text

The shell takes --arch, --efi, --boot, --serial-log, --no-graphics, --qemu
and the firmware's files. A firmware that hangs before its shell is booted
once more. Exit status:
)";

void printUsage() {
  std::cout << kUsage;
  for (const velmora::qemu::RunExitMeaning &exit : velmora::qemu::kRunExits) {
    std::cout << "  " << static_cast<int>(exit.exit) << "  " << exit.meaning << "\n";
  }
}

// --timeout's bounds: a millisecond, a day.
constexpr double kLeastTimeout = 0.001;
constexpr const char *kLeastTimeoutText = "0.001";
constexpr double kMostTimeout = 24 * 60 * 60;

void onSignal(int) { velmora::qemu::requestInterrupt(); }

void catchSignals() {
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: the runner's wait returns and sees the request.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    sigaction(signal, &action, nullptr);
  }
}

struct CommandLine {
  bool shell = false; // the shell command, not run
  GuestOptions guest;
  std::vector<std::string> efiFiles;
  std::string bootFile;
  std::vector<std::string> commands;
  std::vector<std::string> arguments;
  std::string serialLog;
  bool quiet = false;
  // --plain or --fast: the way asked for instead of the warm run.
  std::optional<velmora::qemu::BootPath> way;
  // The script's lines whose status it reports, and the application run.
  std::vector<std::string> reported;
  std::string program;
};

// Fills Line from Argv; an error message, or empty.
std::string parse(int argc, char **argv, CommandLine &line) {
  for (int index = 1; index < argc && std::string_view(argv[index]) != "--"; ++index) {
    if (std::string_view(argv[index]) == "--help" || std::string_view(argv[index]) == "-h") {
      return "help";
    }
  }
  const std::string command = argc < 2 ? "" : argv[1];
  if (command != "run" && command != "shell") {
    return command.empty() ? "no command: give 'run' or 'shell'"
                           : "unknown command '" + command + "': give 'run' or 'shell'";
  }
  line.shell = command == "shell";
  for (int index = 2; index < argc; ++index) {
    const std::string option = argv[index];
    if (option == "--") {
      line.arguments.assign(argv + index + 1, argv + argc);
      break;
    }
    if (option == "--quiet") {
      line.quiet = true;
      continue;
    }
    if (option == "--plain" || option == "--cold" || option == "--fast") {
      const velmora::qemu::BootPath way =
          option == "--fast" ? velmora::qemu::BootPath::Fast : velmora::qemu::BootPath::Plain;
      if (line.way && *line.way != way) {
        return "--plain and --fast are two different ways: give one";
      }
      line.way = way;
      continue;
    }
    if (option == "--no-graphics") {
      line.guest.graphics = false;
      continue;
    }
    if (index + 1 >= argc) {
      return "unknown option or missing value: " + option;
    }
    const std::string value = argv[++index];
    if (option == "--arch") {
      const std::optional<velmora::qemu::Architecture> architecture =
          velmora::qemu::parseArchitecture(value);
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
      char *end = nullptr;
      const double seconds = std::strtod(value.c_str(), &end);
      // (nan, inf and 1e300 are numbers to strtod.)
      if (end == value.c_str() || *end != '\0' || !std::isfinite(seconds) ||
          seconds < kLeastTimeout || seconds > kMostTimeout) {
        return "--timeout wants a number of seconds from " + std::string(kLeastTimeoutText) +
               " to " + std::to_string(static_cast<int>(kMostTimeout)) + ": " + value;
      }
      line.guest.timeout = std::chrono::milliseconds(std::llround(seconds * 1000));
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
    } else {
      return "unknown option: " + option;
    }
  }
  if (!line.serialLog.empty()) {
    if (const std::string problem = velmora::qemu::outputFileProblem(line.serialLog);
        !problem.empty()) {
      return "--serial-log " + line.serialLog + ": " + problem;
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
  if (line.way == velmora::qemu::BootPath::Fast && line.guest.loader.empty()) {
    return "--fast needs the --loader";
  }
  if (line.guest.screenshot && !line.guest.graphics) {
    return "--screenshot takes the graphics screen, which --no-graphics leaves out";
  }
  return "";
}

void buildScript(CommandLine &line) {
  // The boot manager's own path needs the plain boot; with the loader the
  // run is warm unless another way was asked for.
  using velmora::qemu::BootPath;
  line.guest.path = !line.bootFile.empty() || line.guest.loader.empty()
                        ? BootPath::Plain
                        : line.way.value_or(BootPath::Warm);
  if (!line.bootFile.empty()) {
    line.guest.files.push_back(
        {std::string(velmora::qemu::machineFor(line.guest.architecture).removableBootPath),
         line.bootFile});
  }
  for (const std::string &file : line.efiFiles) {
    line.guest.files.push_back({std::filesystem::path(file).filename().string(), file});
  }
  std::vector<std::string> &script = line.guest.script;
  if (line.shell) {
    // Said on the console itself, where it stays above the prompt.
    script.push_back(velmora::qemu::commandLine(
        "echo", {"velmora-qemu: the files are on FS0:. Leave with \"reset -s\" or Ctrl-A X."}));
    line.guest.powerOff = false;
    return;
  }
  if (!line.commands.empty()) {
    for (const std::string &command : line.commands) {
      script.push_back(command);
      line.reported.push_back(command);
      for (const std::string &report : velmora::qemu::statusReportOnOwnLine()) {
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
  script.push_back(velmora::qemu::commandLine(line.program, line.arguments));
  line.reported.push_back(script.back());
  for (const std::string &report : velmora::qemu::statusReportOnOwnLine()) {
    script.push_back(report);
  }
}

// The runner's own lines on stderr, apart from the console on stdout.
void note(const std::string &text) { writeAll(STDERR_FILENO, "velmora-qemu: " + text + "\n"); }

} // namespace

int main(int argc, char **argv) {
  CommandLine line;
  const std::string error = parse(argc, argv, line);
  if (error == "help") {
    printUsage();
    return exitWith(RunExit::Ok);
  }
  if (!error.empty()) {
    std::cerr << "velmora-qemu: " << error << "\n(velmora-qemu --help lists the options)\n";
    return exitWith(RunExit::Usage);
  }
  try {
    buildScript(line);
  } catch (const std::exception &problem) {
    std::cerr << "velmora-qemu: " << problem.what() << "\n";
    return exitWith(RunExit::Usage);
  }
  const velmora::qemu::Machine &machine = velmora::qemu::machineFor(line.guest.architecture);
  const bool live = !line.quiet;
  const velmora::qemu::TerminalTitle title;

  // The runner's status reports and the firmware's word on the power off
  // are the summary's business.
  std::vector<std::string> hidden = {std::string(velmora::qemu::kResetNote)};
  if (!line.shell) {
    hidden.emplace_back(velmora::qemu::kStatusMarker);
  }
  std::optional<velmora::qemu::LiveConsole> console;
  const auto show = [&](const velmora::qemu::LiveConsole::Pieces &pieces, double since) {
    for (const velmora::qemu::LiveConsole::Piece &piece : pieces) {
      if (piece.kind == velmora::qemu::LiveConsole::Piece::Kind::Console) {
        writeAll(STDOUT_FILENO, piece.bytes);
      } else {
        std::ostringstream text;
        text << machine.name << " shell up after " << std::fixed << std::setprecision(1) << since
             << " s" << (line.program.empty() ? "" : ", running " + line.program);
        title.show(text.str());
      }
    }
  };
  if (live) {
    line.guest.onSerial = [&](std::string_view bytes, auto since) {
      show(console->serial(bytes), std::chrono::duration<double>(since).count());
    };
  }
  velmora::qemu::QuitKeys quitKeys;
  bool quit = false;
  std::optional<velmora::qemu::RawKeyboard> keyboard;
  if (line.shell) {
    line.guest.timeout = std::chrono::hours(24 * 365); // the person ends it
    line.guest.keyboard = STDIN_FILENO;
    line.guest.onKeys = [&](std::string_view keys) {
      std::optional<std::string> send = quitKeys.typed(keys);
      quit = quit || !send;
      return send;
    };
    keyboard.emplace();
  }
  catchSignals();

  const auto start = [&] {
    console.emplace(hidden);
    if (live) {
      // What this boot runs: the machine's own files unless others were given.
      const std::string code = line.guest.firmwareCode.empty() ? std::string(machine.firmwareCode)
                                                               : line.guest.firmwareCode.string();
      const std::string qemu =
          line.guest.qemu.empty() ? std::string(machine.qemu) : line.guest.qemu;
      note("starting the " + std::string(machine.name) + " firmware " + code + " under " + qemu +
           (line.shell ? "; leave its shell with \"reset -s\" or Ctrl-A X" : ""));
      title.show(std::string(machine.name) + " firmware starting");
    }
  };
  // Each boot says so as it starts, the one after a stall as well.
  line.guest.onStarting = start;
  const GuestResult result =
      velmora::qemu::runGuestRetryingStall(line.guest, [&](const GuestResult &stalled) {
        if (live) {
          show(console->finish(), 0);
          writeAll(STDOUT_FILENO, "\x1b[0m\r\n");
        }
        note(stalled.failure + "; booting once more");
      });
  keyboard.reset();
  if (result.refused) {
    std::cerr << "velmora-qemu: " << result.failure << "\n";
    return exitWith(RunExit::Usage);
  }

  for (const std::string &notice : result.notices) {
    std::cerr << "velmora-qemu: " << notice << "\n";
  }
  if (!line.serialLog.empty()) {
    try {
      velmora::qemu::writeFile(line.serialLog, result.serial);
    } catch (const std::exception &error) {
      note(std::string("the serial log was not saved: ") + error.what());
    }
  }
  // The console may have left colours and a half line behind (once a boot
  // started: a run can fail before).
  if (live && console) {
    show(console->finish(), result.elapsed.count());
    writeAll(STDOUT_FILENO, "\x1b[0m\r\n");
  }
  const std::vector<std::string> summary = velmora::qemu::summaryLines({
      .result = result,
      .elapsed = result.elapsed,
      .commands = line.reported,
      .screenshot = line.guest.screenshot,
      .program = line.program,
      .bootEnded = result.bootEnded,
  });
  const bool left = line.shell && (quit || result.poweredOff);
  for (std::size_t index = 0; index + 1 < summary.size(); ++index) {
    std::cout << "velmora-qemu: " << summary[index] << "\n";
  }
  const velmora::qemu::RunVerdict verdict = velmora::qemu::runVerdict(result, line.reported, left);
  if (verdict.exit == RunExit::RunFailed) {
    std::cerr << "velmora-qemu: " << verdict.line << "\n";
    if (line.quiet && !result.serial.empty()) {
      const std::string text = velmora::terminal::stripEscapes(result.serial);
      std::cerr << "velmora-qemu: the console's last output:\n"
                << text.substr(text.size() > 2000 ? text.size() - 2000 : 0) << "\n";
    }
    return exitWith(verdict.exit);
  }
  std::cout << "velmora-qemu: " << (quit ? "left the shell (Ctrl-A X); " : "") << summary.back()
            << "\n";
  if (verdict.exit == RunExit::ReportMissing) {
    std::cerr << "velmora-qemu: " << verdict.line << "\n";
  }
  return exitWith(verdict.exit);
}
