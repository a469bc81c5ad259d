// velmora-debug: `make debug`. Boots the architecture's machine the way
// `make run` does (a warm run: the saved machine at the shell's prompt) with
// QEMU's gdb stub on a socket of its own, runs the debug image from the
// shell, stops the machine as the firmware has loaded it (a write
// watchpoint on the debug image info table's UpdateStatus; DebugImageTable.h
// finds the image's base), and hands the stopped machine to gdb, which
// loads the symbols at that base (on ARM from an ELF file made of the
// image, SymbolFile.h) and runs to main. The serial console stays
// on this terminal; once gdb ends, so does the machine.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "Debugger.h"
#include "GdbRemote.h"
#include "Guest.h"
#include "HostTerminal.h"
#include "LiveConsole.h"
#include "Process.h"
#include "QemuLine.h"
#include "ShellScript.h"
#include "SymbolFile.h"

extern char **environ;

namespace {

using namespace std::chrono_literals;
using velmora::debug::Clock;
using velmora::qemu::GuestOptions;
using velmora::qemu::GuestResult;

constexpr int kExitRunFailed = 1;
constexpr int kExitUsage = 2;

constexpr const char *kUsage = R"(Usage: velmora-debug [OPTION...] --efi FILE [-- ARGUMENT...]

Boots the firmware (OVMF, or AAVMF for AARCH64 and ARM) under QEMU with its
gdb stub, runs FILE (an image built with its DWARF, build/ARCH/debug/) from
the shell with the ARGUMENTs, and opens gdb stopped at the first line of
main, the symbols where the firmware put the image. The serial console
shows on this terminal. gdb reads its commands from this terminal or from
standard input; quitting gdb ends the machine.

  --arch ARCH         IA32 (the default), X64, AARCH64 or ARM
  --efi FILE          the debug image (with its DWARF) to run
  --loader FILE       VelmoraLoader.efi: with --cache, a warm run (as make
                      run's), else the fast boot
  --cache DIR         where the store templates and the saved machine are
  --plain             the firmware's plain full boot instead
  --commands FILE     gdb's commands from FILE (then gdb ends) rather than
                      from standard input
  --gdb PROGRAM       (default gdb for IA32 and X64, gdb-multiarch for
                      AARCH64 and ARM)
  --qemu PROGRAM      (default the architecture's QEMU)
  --stop-timeout SECONDS
                      how long the machine may take to load FILE (default 60)
  --help              this text

Exit status: gdb's; 1 when the machine could not be stopped at FILE; 2 for
a bad command line or a file or program that is not there.
)";

void note(const std::string &text) {
  velmora::qemu::writeAll(STDERR_FILENO, "velmora-debug: " + text + "\n");
}

struct CommandLine {
  GuestOptions guest;
  std::filesystem::path efi;
  std::filesystem::path commands;
  std::string gdb;
  bool plain = false;
  std::chrono::milliseconds stopTimeout{60'000};
  std::vector<std::string> arguments;
};

std::string parse(int argc, char **argv, CommandLine &line) {
  for (int index = 1; index < argc; ++index) {
    const std::string option = argv[index];
    if (option == "--") {
      line.arguments.assign(argv + index + 1, argv + argc);
      break;
    }
    if (option == "--help" || option == "-h") {
      return "help";
    }
    if (option == "--plain") {
      line.plain = true;
      continue;
    }
    if (index + 1 >= argc) {
      return "unknown option or missing value: " + option;
    }
    const std::string value = argv[++index];
    if (option == "--arch") {
      const auto architecture = velmora::qemu::parseArchitecture(value);
      if (!architecture) {
        return "unknown architecture: " + value;
      }
      line.guest.architecture = *architecture;
    } else if (option == "--efi") {
      line.efi = value;
    } else if (option == "--loader") {
      line.guest.loader = value;
    } else if (option == "--cache") {
      line.guest.cacheDirectory = value;
    } else if (option == "--commands") {
      line.commands = value;
    } else if (option == "--gdb") {
      line.gdb = value;
    } else if (option == "--qemu") {
      line.guest.qemu = value;
    } else if (option == "--stop-timeout") {
      char *end = nullptr;
      const double seconds = std::strtod(value.c_str(), &end);
      if (end == value.c_str() || *end != '\0' || seconds <= 0) {
        return "--stop-timeout wants a number of seconds";
      }
      line.stopTimeout = std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    } else {
      return "unknown option: " + option;
    }
  }
  if (line.efi.empty()) {
    return "nothing to debug: give --efi";
  }
  return "";
}

std::optional<std::vector<std::uint8_t>> readFile(const std::filesystem::path &path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return std::nullopt;
  }
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), {});
}

// The temporary folder of the stub's socket and gdb's commands.
class TemporaryFolder {
public:
  TemporaryFolder() {
    std::string name = (std::filesystem::temp_directory_path() / "velmora-debug-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) {
      throw std::runtime_error("no temporary folder: " + std::string(std::strerror(errno)));
    }
    path_ = name;
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path &path() const { return path_; }

private:
  std::filesystem::path path_;
};

// gdb while it runs, for a SIGTERM or SIGHUP to end it too.
std::atomic<pid_t> gGdb{-1};

// Runs gdb on this terminal (its standard input, output and error are
// ours) until it ends: its exit status.
int runGdb(const std::string &program, const std::vector<std::string> &arguments) {
  std::vector<char *> argv;
  std::vector<std::string> words = {program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  for (std::string &word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  // gdb takes Ctrl-C for itself (it stops the machine); this program must
  // not end over it meanwhile.
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ignore, &old);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int error = posix_spawnp(&pid, program.c_str(), nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  gGdb = error == 0 ? pid : -1;
  int status = 0;
  if (error == 0) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  gGdb = -1;
  sigaction(SIGINT, &old, nullptr);
  if (error != 0) {
    throw std::runtime_error("could not start " + program + ": " + std::strerror(error));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void onSignal(int signal) {
  if (const pid_t gdb = gGdb; gdb > 0 && signal != SIGINT) {
    ::kill(gdb, SIGTERM);
  }
  velmora::qemu::requestInterrupt();
}

} // namespace

int main(int argc, char **argv) {
  CommandLine line;
  const std::string error = parse(argc, argv, line);
  if (error == "help") {
    std::cout << kUsage;
    return 0;
  }
  if (!error.empty()) {
    std::cerr << "velmora-debug: " << error << "\n(velmora-debug --help lists the options)\n";
    return kExitUsage;
  }
  const velmora::qemu::Machine &machine = velmora::qemu::machineFor(line.guest.architecture);
  const velmora::debug::DebugTarget &target =
      velmora::debug::debugTargetFor(line.guest.architecture);
  const std::string gdb = line.gdb.empty() ? std::string(target.gdb) : line.gdb;

  if (!velmora::qemu::findProgram(gdb)) {
    note("the debugger " + gdb +
         " is not installed: `make debug` installs it (the debug line of "
         "scripts/packages.txt), or as root: apt-get install " +
         std::string(target.gdb));
    return kExitUsage;
  }
  const std::optional<std::vector<std::uint8_t>> file = readFile(line.efi);
  const std::optional<std::size_t> headersLength =
      file ? velmora::debug::peHeadersLength(*file) : std::nullopt;
  const std::optional<std::uint64_t> preferredBase =
      file ? velmora::debug::preferredImageBase(*file) : std::nullopt;
  if (!file || !headersLength || !preferredBase) {
    note(line.efi.string() + (file ? " is not a PE image" : ": no such file") +
         " (make debug builds build/ARCH/debug/Velmora.efi)");
    return kExitUsage;
  }
  const std::vector<std::uint8_t> identity = *velmora::debug::peIdentity(*file);
  std::optional<velmora::debug::ElfSymbolFile> elf;
  if (!target.readsPe) {
    elf = velmora::debug::armElfSymbolFile(*file);
    if (elf->bytes.empty()) {
      note(line.efi.string() + ": no symbols for gdb from it: " + elf->failure);
      return kExitUsage;
    }
  }
  if (!line.commands.empty() && !std::filesystem::is_regular_file(line.commands)) {
    note("--commands " + line.commands.string() + ": no such file");
    return kExitUsage;
  }

  const TemporaryFolder folder;
  std::filesystem::path symbols = line.efi;
  if (elf) {
    symbols = folder.path() / (line.efi.stem().string() + ".elf");
    std::ofstream(symbols, std::ios::binary)
        .write(reinterpret_cast<const char *>(elf->bytes.data()),
               static_cast<std::streamsize>(elf->bytes.size()));
  }
  const std::filesystem::path socket = folder.path() / "gdb.sock";
  GuestOptions &guest = line.guest;
  guest.path = line.plain || guest.loader.empty() ? velmora::qemu::BootPath::Plain
               : guest.cacheDirectory.empty()     ? velmora::qemu::BootPath::Fast
                                                  : velmora::qemu::BootPath::Warm;
  const std::string program = line.efi.filename().string();
  guest.files.push_back({program, line.efi});
  guest.script = {"cls", velmora::qemu::commandLine(program, line.arguments)};
  for (const std::string &report : velmora::qemu::statusReportOnOwnLine()) {
    guest.script.push_back(report);
  }
  // A person at gdb ends the run; it has no time limit of its own.
  guest.timeout = std::chrono::hours(24 * 365);
  guest.qemuOptions = {"-chardev",
                       "socket,id=gdbstub,path=" + velmora::qemu::optionValue(socket.string()) +
                           ",server=on,wait=off",
                       "-gdb", "chardev:gdbstub"};

  // The stop: the first serial bytes hold the runner back until the
  // watchpoint is set (the shell has not started the image by then).
  std::mutex mutex;
  std::condition_variable changed;
  bool serialSeen = false;
  bool armed = false;
  bool runEnded = false;
  std::optional<std::uint64_t> loadedBase;
  std::string stopFailure;
  std::atomic<Clock::time_point> lastSerial{Clock::now()};
  std::optional<velmora::qemu::LiveConsole> console;
  const std::vector<std::string> hidden = {std::string(velmora::qemu::kResetNote),
                                           std::string(velmora::qemu::kStatusMarker)};
  guest.onStarting = [&] {
    console.emplace(hidden);
    note("starting the " + std::string(machine.name) +
         " firmware with QEMU's gdb stub, to stop "
         "at " +
         program);
  };
  guest.onSerial = [&](std::string_view bytes, auto) {
    for (const velmora::qemu::LiveConsole::Piece &piece : console->serial(bytes)) {
      if (piece.kind == velmora::qemu::LiveConsole::Piece::Kind::Console) {
        velmora::qemu::writeAll(STDOUT_FILENO, piece.bytes);
      }
    }
    lastSerial = Clock::now();
    std::unique_lock lock(mutex);
    if (!serialSeen) {
      serialSeen = true;
      changed.notify_all();
    }
    changed.wait_for(lock, 30s, [&] { return armed || !stopFailure.empty(); });
  };

  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    sigaction(signal, &action, nullptr);
  }

  const Clock::time_point started = Clock::now();
  GuestResult result;
  std::thread run([&] {
    result = velmora::qemu::runGuest(guest);
    std::lock_guard lock(mutex);
    runEnded = true;
    changed.notify_all();
  });
  std::optional<velmora::debug::GdbRemote> stub;
  std::thread stopper([&] {
    const auto fail = [&](const std::string &why) {
      std::lock_guard lock(mutex);
      stopFailure = why;
      changed.notify_all();
    };
    try {
      const Clock::time_point deadline = Clock::now() + line.stopTimeout;
      {
        std::unique_lock lock(mutex);
        if (!changed.wait_until(lock, deadline, [&] { return serialSeen || runEnded; }) ||
            runEnded) {
          lock.unlock();
          fail(runEnded ? "the run ended before the machine said anything"
                        : "the machine said nothing on its console");
          return;
        }
      }
      stub.emplace(socket, deadline);
      const velmora::debug::ReadMemory read = [&](std::uint64_t address, std::size_t length) {
        return stub->readMemory(address, length);
      };
      const velmora::debug::TargetMemory memory = {target.pointerSize, target.memoryStart,
                                                   std::uint64_t(velmora::qemu::kMemoryMiB) << 20};
      // Early in a boot from reset the firmware has not made its tables
      // yet: it runs on a while before the next look.
      std::optional<std::uint64_t> header;
      while (true) {
        if (const std::optional<std::uint64_t> table =
                velmora::debug::findSystemTable(read, memory)) {
          header = velmora::debug::debugImageInfoTable(read, target.pointerSize, *table);
        }
        if (header) {
          break;
        }
        if (Clock::now() >= deadline) {
          fail("the firmware's debug image info table (from its \"IBI SYST\" system table "
               "pointer) was not found");
          return;
        }
        {
          std::lock_guard lock(mutex);
          if (runEnded) {
            fail("the run ended before the firmware's tables were found");
            return;
          }
        }
        stub->continueUntilStop(Clock::now() + 100ms);
        stub->interrupt(deadline + 5s);
      }
      velmora::debug::DebugImageCache cache;
      const auto findIt = [&]() -> std::optional<std::uint64_t> {
        const auto list =
            velmora::debug::readDebugImageList(read, target.pointerSize, *header, &cache);
        if (!list || (list->updateStatus & velmora::debug::kUpdateInProgress) != 0) {
          return std::nullopt;
        }
        return velmora::debug::findImage(read, *list, identity, *headersLength, &cache);
      };
      if (findIt()) {
        fail(program + " was loaded before the debugger was ready");
        return;
      }
      stub->insertWriteWatchpoint(*header, 4);
      {
        std::lock_guard lock(mutex);
        armed = true;
        changed.notify_all();
      }
      while (true) {
        if (!stub->continueUntilStop(deadline)) {
          bool ended = false;
          {
            std::lock_guard lock(mutex);
            ended = runEnded;
          }
          fail(ended ? "the run ended, and " + program + " was never loaded"
                     : program + " was not loaded within the stop timeout");
          return;
        }
        // The Arm machines stop before the write (x86 ones after): past
        // it by one step without the watchpoint, which would stop the step
        // again.
        stub->removeWriteWatchpoint(*header, 4);
        stub->step();
        if (const std::optional<std::uint64_t> base = findIt()) {
          std::lock_guard lock(mutex);
          loadedBase = base;
          changed.notify_all();
          break;
        }
        stub->insertWriteWatchpoint(*header, 4);
      }
      // Gone without detaching: the machine stays stopped for gdb.
      stub.reset();
    } catch (const std::exception &problem) {
      fail(problem.what());
    }
  });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return loadedBase || !stopFailure.empty() || runEnded; });
  }
  int status = kExitRunFailed;
  std::string why;
  {
    std::lock_guard lock(mutex);
    why = stopFailure;
  }
  if (loadedBase) {
    stopper.join();
    std::ostringstream found;
    found << program << " loaded at 0x" << std::hex << *loadedBase << std::dec << " after "
          << std::chrono::duration<double>(Clock::now() - started).count() << " s; gdb takes over";
    note(found.str());
    const std::filesystem::path commands = folder.path() / "start.gdb";
    std::ofstream(commands) << velmora::debug::gdbStartCommands(
        {symbols, *preferredBase, *loadedBase}, socket);
    std::vector<std::string> arguments = {"-q", "-nx", "-x", commands.string()};
    if (!line.commands.empty()) {
      arguments.insert(arguments.end(), {"-batch", "-x", line.commands.string()});
    }
    try {
      status = runGdb(gdb, arguments);
    } catch (const std::exception &problem) {
      note(problem.what());
    }
    // What the last step printed may still be on its way.
    const Clock::time_point patience = Clock::now() + 1s;
    while (Clock::now() < patience && Clock::now() - lastSerial.load() < 200ms) {
      std::this_thread::sleep_for(20ms);
    }
  }
  if (loadedBase) {
    // gdb ended the machine; a machine for warm runs being saved beside it
    // (on a first run) is given the time to be saved.
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 20s, [&] { return runEnded; });
  }
  velmora::qemu::requestInterrupt();
  if (stopper.joinable()) {
    stopper.join();
  }
  run.join();
  if (console) {
    for (const velmora::qemu::LiveConsole::Piece &piece : console->finish()) {
      if (piece.kind == velmora::qemu::LiveConsole::Piece::Kind::Console) {
        velmora::qemu::writeAll(STDOUT_FILENO, piece.bytes);
      }
    }
    velmora::qemu::writeAll(STDOUT_FILENO, "\x1b[0m\r\n");
  }
  if (result.refused) {
    note(result.failure);
    return kExitUsage;
  }
  if (!loadedBase) {
    note("the machine could not be stopped at " + program + ": " +
         (why.empty() ? result.failure : why));
    if (!result.failure.empty() && !why.empty()) {
      note("the run: " + result.failure);
    }
    note("nothing is left running. Try again alone (the machine may have been too slow under "
         "load: --stop-timeout), or look at the boot with make run.");
    return kExitRunFailed;
  }
  note("gdb ended; the machine is off");
  return status;
}
