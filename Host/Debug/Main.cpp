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
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "CommandLine.h"
#include "Debugger.h"
#include "GdbProcess.h"
#include "GdbRemote.h"
#include "Guest.h"
#include "HostTerminal.h"
#include "LiveConsole.h"
#include "MachineStop.h"
#include "Process.h"
#include "QemuLine.h"
#include "ShellScript.h"
#include "SymbolFile.h"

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
standard input; quitting gdb (quit, or Ctrl-D) ends the machine, and so
does the end of standard input.

  --arch ARCH         {architectures}
  --efi FILE          the debug image (with its DWARF) to run; further ones
                      go on the drive beside it
  --loader FILE       VelmoraLoader.efi: a warm run (as make run's), or with
                      --fast the fast boot
  --cache DIR         where the store templates and the saved machine are
  --plain, --fast     the firmware's plain full boot, or the fast boot,
                      instead
  --no-graphics       no graphics card: the serial terminal is the only
                      console
  --qemu PROGRAM      (default the architecture's QEMU)
  --firmware-code FILE, --firmware-vars FILE
                      the firmware's code and variable store (default
                      the ARCH's, from its Debian firmware package)
  --commands FILE     gdb's commands from FILE (then gdb ends) rather than
                      from standard input
  --gdb PROGRAM       (default gdb for IA32 and X64, gdb-multiarch for
                      AARCH64 and ARM)
  --stop-timeout SECONDS
                      how long the machine may take to load FILE (default 60)
  --help              this text

The options before --commands are velmora-qemu run's, read as it reads them.
Exit status: gdb's; 1 when the machine could not be stopped at FILE or gdb
could not reach it; 2 for a bad command line or a file or program that is
not there.
)";

void note(const std::string &text) {
  velmora::qemu::writeAll(STDERR_FILENO, "velmora-debug: " + text + "\n");
}

// The runner's command line (CommandLine.h), and velmora-debug's own.
struct DebugLine {
  velmora::qemu::CommandLine run;
  std::filesystem::path commands;
  std::string gdb;
  std::chrono::milliseconds stopTimeout{60'000};
};

std::string parse(int argc, char **argv, DebugLine &line) {
  return velmora::qemu::parseDebugLine(
      argc, argv, line.run,
      [&](const std::string &option, const std::string &value) -> std::optional<std::string> {
        if (option == "--commands") {
          line.commands = value;
        } else if (option == "--gdb") {
          line.gdb = value;
        } else if (option == "--stop-timeout") {
          return velmora::qemu::parseSeconds(option, value, line.stopTimeout);
        } else {
          return std::nullopt;
        }
        return "";
      });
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
  // Throws when it can't be made.
  TemporaryFolder() {
    const char *const tmpdir = std::getenv("TMPDIR");
    const std::filesystem::path base = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
    std::string name = (base / "velmora-debug-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) {
      throw std::runtime_error("no temporary folder in " + base.string() + ": " +
                               std::strerror(errno));
    }
    path_ = name;
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TemporaryFolder(const TemporaryFolder &) = delete;
  TemporaryFolder &operator=(const TemporaryFolder &) = delete;
  const std::filesystem::path &path() const { return path_; }

private:
  std::filesystem::path path_;
};

// What the image to debug is, read before anything boots: what finds it in
// the firmware's list, where its addresses lie, and for a gdb that reads no
// PE image of it, its symbols as an ELF file.
struct DebugImage {
  std::vector<std::uint8_t> identity;
  std::size_t headersLength;
  std::uint64_t preferredBase;
  std::optional<velmora::debug::ElfSymbolFile> elf;
};

// The image at Path; none, and a note why, when it can't be debugged.
std::optional<DebugImage> readDebugImage(const std::filesystem::path &path,
                                         const velmora::debug::DebugTarget &target) {
  const std::optional<std::vector<std::uint8_t>> file = readFile(path);
  const std::optional<std::size_t> headersLength =
      file ? velmora::debug::peHeadersLength(*file) : std::nullopt;
  const std::optional<std::uint64_t> preferredBase =
      file ? velmora::debug::preferredImageBase(*file) : std::nullopt;
  if (!file || !headersLength || !preferredBase) {
    note(path.string() + (file ? " is not a PE image" : ": no such file") +
         " (make debug builds the debug images in build/ARCH/debug/)");
    return std::nullopt;
  }
  DebugImage image{*velmora::debug::peIdentity(*file), *headersLength, *preferredBase, {}};
  if (!target.readsPe) {
    image.elf = velmora::debug::armElfSymbolFile(*file);
    if (image.elf->bytes.empty()) {
      note(path.string() + ": no symbols for gdb from it: " + image.elf->failure);
      return std::nullopt;
    }
  }
  return image;
}

// The run as the runner plans it (the way to the shell, the files on the
// drive, the script that runs the first), with no time limit (a person at
// gdb ends it) and QEMU's gdb stub on Socket.
void planRun(velmora::qemu::CommandLine &line, const std::filesystem::path &socket) {
  velmora::qemu::buildScript(line);
  GuestOptions &guest = line.guest;
  guest.timeout = std::chrono::hours(24 * 365);
  guest.qemuOptions = {"-chardev",
                       "socket,id=gdbstub,path=" + velmora::qemu::optionValue(socket.string()) +
                           ",server=on,wait=off",
                       "-gdb", "chardev:gdbstub"};
}

void onSignal(int signal) {
  // Ctrl-C is gdb's (it stops the machine); the others end it too.
  if (signal != SIGINT) {
    velmora::debug::endGdb();
  }
  velmora::qemu::requestInterrupt();
}

} // namespace

int main(int argc, char **argv) {
  DebugLine line;
  const std::string error = parse(argc, argv, line);
  if (error == "help") {
    std::string usage = kUsage;
    const std::string_view mark = "{architectures}";
    usage.replace(usage.find(mark), mark.size(),
                  velmora::architectureChoices(", ", " or ", GuestOptions().architecture));
    std::cout << usage;
    return 0;
  }
  if (!error.empty()) {
    std::cerr << "velmora-debug: " << error << "\n(velmora-debug --help lists the options)\n";
    return kExitUsage;
  }
  GuestOptions &guest = line.run.guest;
  const std::filesystem::path efi = line.run.efiFiles.front();
  const velmora::debug::DebugTarget &target = velmora::debug::debugTargetFor(guest.architecture);
  const std::string gdb = line.gdb.empty() ? std::string(target.gdb) : line.gdb;

  if (!velmora::qemu::findProgram(gdb)) {
    note("the debugger " + gdb +
         " is not installed: `make debug` installs it (the debug line of "
         "scripts/packages.txt), or as root: apt-get install " +
         std::string(target.gdb));
    return kExitUsage;
  }
  const std::optional<DebugImage> image = readDebugImage(efi, target);
  if (!image) {
    return kExitUsage;
  }
  if (!line.commands.empty() && !std::filesystem::is_regular_file(line.commands)) {
    note("--commands " + line.commands.string() + ": no such file");
    return kExitUsage;
  }

  std::optional<TemporaryFolder> made;
  try {
    made.emplace();
  } catch (const std::exception &problem) {
    note(std::string(problem.what()) + " (TMPDIR names the folder)");
    return kExitUsage;
  }
  const TemporaryFolder &folder = *made;
  const std::filesystem::path socket = folder.path() / "gdb.sock";
  if (const std::string problem = velmora::debug::gdbSocketProblem(socket); !problem.empty()) {
    note("the gdb stub's socket " + socket.string() + " " + problem +
         ": give TMPDIR a folder whose path has no such thing");
    return kExitUsage;
  }
  std::filesystem::path symbols = efi;
  if (image->elf) {
    symbols = folder.path() / (efi.stem().string() + ".elf");
    std::ofstream(symbols, std::ios::binary)
        .write(reinterpret_cast<const char *>(image->elf->bytes.data()),
               static_cast<std::streamsize>(image->elf->bytes.size()));
  }
  try {
    planRun(line.run, socket);
  } catch (const std::exception &problem) {
    note(problem.what());
    return kExitUsage;
  }
  const std::string program = line.run.program;

  // The stop (MachineStop.h).
  velmora::debug::StopState state;
  std::atomic<Clock::time_point> lastSerial{Clock::now()};
  std::optional<velmora::qemu::LiveConsole> console;
  const std::vector<std::string> hidden = {std::string(velmora::qemu::kResetNote),
                                           std::string(velmora::qemu::kStatusMarker)};
  guest.onStarting = [&](const velmora::qemu::BootFiles &files) {
    console.emplace(hidden);
    note("starting the " + std::string(files.machine->name) +
         " firmware with QEMU's gdb stub, to stop at " + program);
  };
  guest.onSerial = [&](std::string_view bytes, auto) {
    for (const velmora::qemu::LiveConsole::Piece &piece : console->serial(bytes)) {
      if (piece.kind == velmora::qemu::LiveConsole::Piece::Kind::Console) {
        velmora::qemu::writeAll(STDOUT_FILENO, piece.bytes);
      }
    }
    lastSerial = Clock::now();
    std::unique_lock lock(state.mutex);
    if (!state.serialSeen) {
      state.serialSeen = true;
      state.changed.notify_all();
    }
    state.changed.wait_for(lock, 30s, [&] { return state.armed || !state.failure.empty(); });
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
    std::lock_guard lock(state.mutex);
    state.runEnded = true;
    state.changed.notify_all();
  });
  std::optional<velmora::debug::GdbRemote> stub;
  std::thread stopper([&] {
    velmora::debug::stopAtImage(
        state, {target, socket, image->identity, image->headersLength, program, line.stopTimeout},
        stub);
  });
  {
    std::unique_lock lock(state.mutex);
    state.changed.wait(
        lock, [&] { return state.loadedBase || !state.failure.empty() || state.runEnded; });
  }
  int status = kExitRunFailed;
  std::string why;
  {
    std::lock_guard lock(state.mutex);
    why = state.failure;
  }
  if (state.loadedBase) {
    stopper.join();
    std::ostringstream found;
    found << program << " loaded at 0x" << std::hex << *state.loadedBase << std::dec << " after "
          << std::chrono::duration<double>(Clock::now() - started).count() << " s; gdb takes over";
    note(found.str());
    const velmora::debug::GdbStart start = velmora::debug::gdbStartCommands(
        {symbols, image->preferredBase, *state.loadedBase}, socket);
    const std::filesystem::path connect = folder.path() / "connect.gdb";
    const std::filesystem::path toMain = folder.path() / "main.gdb";
    std::ofstream(connect) << start.connect;
    std::ofstream(toMain) << start.run;
    std::vector<std::string> arguments = {"-q", "-nx",          "-x", connect.string(),
                                          "-x", toMain.string()};
    if (!line.commands.empty()) {
      arguments.insert(arguments.end(), {"-batch", "-x", line.commands.string()});
    }
    try {
      status = velmora::debug::runGdb(gdb, arguments);
    } catch (const std::exception &problem) {
      note(problem.what());
    }
    // What the last step printed may still be on its way.
    const Clock::time_point patience = Clock::now() + 1s;
    while (Clock::now() < patience && Clock::now() - lastSerial.load() < 200ms) {
      std::this_thread::sleep_for(20ms);
    }
  }
  if (state.loadedBase) {
    // gdb ended the machine; a machine for warm runs being saved beside it
    // (on a first run) is given the time to be saved.
    std::unique_lock lock(state.mutex);
    state.changed.wait_for(lock, 20s, [&] { return state.runEnded; });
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
  if (!state.loadedBase) {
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
