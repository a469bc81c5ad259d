// velmora-qemu: boots IA32, X64 or AArch64 firmware under QEMU and runs an application
// from its shell, showing the firmware's serial console live.
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "Guest.h"
#include "Screen.h"

namespace {

using velmora::qemu::GuestOptions;
using velmora::qemu::GuestResult;

constexpr int kExitOk = 0;
constexpr int kExitRunFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitApplicationFailed = 3;

constexpr const char *kUsage = R"(Usage: velmora-qemu run [OPTION...] [-- ARGUMENT...]

Boots the firmware (OVMF, or AAVMF for AARCH64) under QEMU, runs an
application from the firmware's shell with the ARGUMENTs, prints the status
the shell saw it return, and powers the machine off.

  --arch ARCH         IA32 (the default), X64 or AARCH64
  --efi FILE          put FILE in the FAT drive's root folder (repeatable);
                      the first one is the application run
  --boot FILE         put FILE on the drive as \EFI\BOOT\BOOTIA32.EFI (or the
                      ARCH's own name), which the firmware's boot manager
                      starts before the shell
  --command LINE      run this shell line instead of the application
                      (repeatable); each is followed by its status report
  --cold              the firmware's plain full boot: its boot manager
                      falling through to the shell and its countdown
  --loader FILE       VelmoraLoader.efi, which makes the boot fast: without
                      --cold the run restores a saved machine, made on the
                      way by the first run that finds none
  --cache DIR         where the warm variable stores and the saved machine
                      are kept (without one, no warm run)
  --screenshot FILE   save a PNG of the firmware's screen once the (first)
                      status has been printed
  --serial-log FILE   save every byte of the serial console
  --quiet             don't show the serial console live
  --no-graphics       no graphics card: the serial terminal is the only
                      console
  --timeout SECONDS   stop QEMU and fail after this long (default 90)
  --qemu PROGRAM      (default qemu-system-i386, -x86_64 or -aarch64)
  --firmware-code FILE, --firmware-vars FILE
                      the firmware's code and variable store (default
                      the ARCH's, from its Debian firmware package)

Exit status: 0 when every status was 0, 3 when one was not, 1 when the
boot went wrong, 2 for a bad command line.
)";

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

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written <= 0) {
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

std::string describeStatus(std::uint64_t status) {
  std::ostringstream text;
  text << "0x" << std::hex << std::uppercase << status;
  const std::string name = velmora::qemu::statusName(status);
  if (!name.empty()) {
    text << " (" << name << ")";
  }
  return text.str();
}

struct CommandLine {
  GuestOptions guest;
  std::vector<std::string> efiFiles;
  std::string bootFile;
  std::vector<std::string> commands;
  std::vector<std::string> arguments;
  std::string serialLog;
  bool quiet = false;
  bool cold = false;
};

// Fills Line from Argv; an error message, or empty.
std::string parse(int argc, char **argv, CommandLine &line) {
  if (argc < 2 || std::string(argv[1]) != "run") {
    return "the only command is 'run'";
  }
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
    if (option == "--cold") {
      line.cold = true;
      continue;
    }
    if (option == "--no-graphics") {
      line.guest.graphics = false;
      continue;
    }
    if (option == "--help") {
      return "help";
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
      if (end == value.c_str() || *end != '\0' || seconds <= 0) {
        return "--timeout wants a number of seconds";
      }
      line.guest.timeout = std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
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
  if (line.efiFiles.empty() && line.commands.empty() && line.bootFile.empty()) {
    return "nothing to run: give --efi, --boot or --command";
  }
  return "";
}

void buildScript(CommandLine &line) {
  // The boot manager's own path needs the plain boot; the others are fast
  // when the loader is there.
  const bool fast = !line.cold && line.bootFile.empty() && !line.guest.loader.empty();
  line.guest.path = fast ? velmora::qemu::BootPath::Warm : velmora::qemu::BootPath::Plain;
  if (!line.bootFile.empty()) {
    line.guest.files.push_back(
        {std::string(velmora::qemu::machineFor(line.guest.architecture).removableBootPath),
         line.bootFile});
  }
  for (const std::string &file : line.efiFiles) {
    line.guest.files.push_back({std::filesystem::path(file).filename().string(), file});
  }
  std::vector<std::string> &script = line.guest.script;
  if (!line.commands.empty()) {
    for (const std::string &command : line.commands) {
      script.push_back(command);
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
  script.push_back(velmora::qemu::commandLine(
      std::filesystem::path(line.efiFiles.front()).filename().string(), line.arguments));
  for (const std::string &report : velmora::qemu::statusReportOnOwnLine()) {
    script.push_back(report);
  }
}

} // namespace

int main(int argc, char **argv) {
  CommandLine line;
  const std::string error = parse(argc, argv, line);
  if (error == "help") {
    std::cout << kUsage;
    return kExitOk;
  }
  if (!error.empty()) {
    std::cerr << "velmora-qemu: " << error << "\n\n" << kUsage;
    return kExitUsage;
  }
  try {
    buildScript(line);
  } catch (const std::exception &problem) {
    std::cerr << "velmora-qemu: " << problem.what() << "\n";
    return kExitUsage;
  }
  if (!line.quiet) {
    line.guest.onSerial = [](std::string_view bytes, auto) { writeAll(STDOUT_FILENO, bytes); };
  }
  catchSignals();

  const GuestResult result = velmora::qemu::runGuest(line.guest);

  for (const std::string &notice : result.notices) {
    std::cerr << "velmora-qemu: " << notice << "\n";
  }
  if (!line.serialLog.empty()) {
    std::ofstream(line.serialLog, std::ios::binary) << result.serial;
  }
  // The console may have left colours and a half line behind.
  if (!line.quiet) {
    writeAll(STDOUT_FILENO, "\x1b[0m\r\n");
  }
  int exitCode = kExitOk;
  for (const velmora::qemu::StatusReport &report : result.reports) {
    std::cout << "velmora-qemu: status " << describeStatus(report.status) << "\n";
    if (report.status != 0) {
      exitCode = kExitApplicationFailed;
    }
  }
  if (!result.ok()) {
    std::cerr << "velmora-qemu: " << result.failure << "\n";
    if (line.quiet && !result.serial.empty()) {
      const std::string text = velmora::terminal::stripEscapes(result.serial);
      std::cerr << "velmora-qemu: the console's last output:\n"
                << text.substr(text.size() > 2000 ? text.size() - 2000 : 0) << "\n";
    }
    return kExitRunFailed;
  }
  if (line.guest.screenshot) {
    std::cout << "velmora-qemu: screen saved to " << line.guest.screenshot->string() << "\n";
  }
  std::cout << "velmora-qemu: powered off after " << std::fixed << std::setprecision(1)
            << result.elapsed.count() << " s\n";
  return exitCode;
}
