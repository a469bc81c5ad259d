#include "Guest.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <LoaderScript.h>

#include "FastBoot.h"
#include "Process.h"
#include "Qmp.h"
#include "SavedMachine.h"

namespace velmora::qemu {

namespace {

using namespace std::chrono_literals;

std::atomic<bool> gInterrupt{false};

// A private folder for one boot, removed with everything in it.
class WorkDirectory {
public:
  WorkDirectory() {
    std::filesystem::path base = std::filesystem::temp_directory_path();
    // The QMP socket's path must fit a sockaddr_un.
    if (base.string().size() > 60) {
      base = "/tmp";
    }
    std::string pattern = (base / "velmora-qemu.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    }
    path_ = pattern;
  }
  ~WorkDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  WorkDirectory(const WorkDirectory &) = delete;
  WorkDirectory &operator=(const WorkDirectory &) = delete;
  const std::filesystem::path &path() const { return path_; }

private:
  std::filesystem::path path_;
};

void ignoreBrokenPipes() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

void requireFile(const std::filesystem::path &file, const std::string &what) {
  if (!std::filesystem::is_regular_file(file)) {
    throw std::runtime_error(what + " not found: " + file.string());
  }
}

void copyFile(const std::filesystem::path &from, const std::filesystem::path &to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  // Copies of read-only files (the variable store) must be writable.
  std::filesystem::permissions(
      to, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
      std::filesystem::perm_options::add);
}

void writeFile(const std::filesystem::path &file, std::string_view contents) {
  std::ofstream out(file, std::ios::binary);
  out << contents;
  if (!out) {
    throw std::runtime_error("can't write " + file.string());
  }
}

// The files, the loader on a fast boot and the script, in a folder for the
// FAT drive.
std::filesystem::path layOutDrive(const GuestOptions &options, const std::filesystem::path &work,
                                  BootPath path) {
  const std::filesystem::path drive = work / "fat";
  std::filesystem::create_directory(drive);
  std::vector<DriveFile> files = options.files;
  if (path == BootPath::Fast) {
    files.push_back(
        {std::string(machineFor(options.architecture).removableBootPath), options.loader});
  }
  for (const DriveFile &file : files) {
    requireFile(file.source, "file for the FAT drive");
    const std::filesystem::path target = drive / file.path;
    if (file.path.empty() || target.lexically_normal().string().rfind(drive.string(), 0) != 0) {
      throw std::invalid_argument("bad path on the FAT drive: " + file.path);
    }
    std::filesystem::create_directories(target.parent_path());
    copyFile(file.source, target);
  }
  std::vector<std::string> script = options.script;
  // The restored screen still shows the saving boot's banner and prompt.
  if (path == BootPath::Warm && (script.empty() || script.front() != "cls")) {
    script.insert(script.begin(), "cls");
  }
  writeFile(drive / (path == BootPath::Plain ? "startup.nsh" : LOADER_SCRIPT_NAME),
            startupScript(script, options.screenshot.has_value(), options.powerOff));
  return drive;
}

int millisecondsUntil(Clock::time_point deadline, std::chrono::milliseconds most) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(
      std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, most.count()));
}

// Appends what Fd has to Out; false at its end.
bool readAvailable(int fd, std::string &out) {
  char buffer[8192];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  if (got < 0) {
    return errno == EINTR || errno == EAGAIN;
  }
  if (got == 0) {
    return false;
  }
  out.append(buffer, static_cast<std::size_t>(got));
  return true;
}

// The machine, its firmware files and QEMU of a boot, found and checked.
struct BootFiles {
  const Machine *machine;
  std::string qemu;
  std::filesystem::path code;
  std::filesystem::path variables;
};

BootFiles findFirmware(const GuestOptions &options) {
  const Machine *const machine =
      findMachine(options.architecture, options.firmware, options.secureBoot);
  if (machine == nullptr) {
    throw std::invalid_argument("no such machine for this architecture");
  }
  BootFiles firmware = {
      .machine = machine,
      .qemu = options.qemu.empty() ? std::string(machine->qemu) : options.qemu,
      .code = options.firmwareCode.empty() ? std::filesystem::path(machine->firmwareCode)
                                           : options.firmwareCode,
      .variables = options.firmwareVariables.empty()
                       ? std::filesystem::path(machine->firmwareVariables)
                       : options.firmwareVariables,
  };
  const std::string packages = " (Debian packages " + std::string(machine->packages) + ")";
  requireFile(firmware.code, "firmware code" + packages);
  if (!firmware.variables.empty()) {
    requireFile(firmware.variables, "firmware variable store" + packages);
  }
  for (const DiskImage &disk : options.disks) {
    requireFile(disk.image, "disk image");
  }
  if (!findProgram(firmware.qemu)) {
    throw std::runtime_error(firmware.qemu + " not found" + packages);
  }
  if (options.path != BootPath::Plain) {
    if (machine->firmware != Firmware::Ovmf || !options.shellDrive || firmware.variables.empty()) {
      throw std::invalid_argument("a fast or warm boot is for the OVMF shell and its drive");
    }
    requireFile(options.loader, "the loader");
  }
  if (options.path != BootPath::Plain || options.leanMachine) {
    if (machine->tpm && !findProgram("swtpm")) {
      throw std::runtime_error("swtpm not found" + packages);
    }
  }
  if (options.screenshot &&
      std::none_of(options.script.begin(), options.script.end(), isStatusReport)) {
    throw std::invalid_argument("a screenshot needs a status report in the script");
  }
  return firmware;
}

// A TPM 1.2 for one boot (swtpm's default), on a socket in the work folder.
// It ends with QEMU's connection; the destructor makes sure.
class Tpm {
public:
  Tpm(const std::filesystem::path &work, Clock::time_point deadline) : socket_(work / "tpm.sock") {
    std::filesystem::create_directory(work / "tpm");
    process_.emplace("swtpm", std::vector<std::string>{"socket", "--tpmstate",
                                                       "dir=" + (work / "tpm").string(), "--ctrl",
                                                       "type=unixio,path=" + socket_.string()});
    // QEMU gives up on a socket that is not there yet.
    while (!std::filesystem::exists(socket_)) {
      if (process_->poll() || Clock::now() >= deadline) {
        throw std::runtime_error("swtpm did not start");
      }
      std::this_thread::sleep_for(2ms);
    }
  }
  const std::filesystem::path &socket() const { return socket_; }

private:
  std::filesystem::path socket_;
  std::optional<ChildProcess> process_;
};

// What one QEMU is run with, for the conversation with its serial console.
struct Talk {
  const GuestOptions &options;
  const MachineSetup &setup;
  const std::filesystem::path &work;
  Clock::time_point start;
  Clock::time_point deadline;
  // Saves the machine, for SaveMachine.
  std::function<void()> save = {};
};

// Runs QEMU's side of Session until it is over: its serial bytes to the
// session, the session's actions to QEMU. Fills Result's QEMU fields.
template <class Session>
void converse(ChildProcess &qemu, Session &session, const Talk &talk, GuestResult &result) {
  const auto since = [&talk] { return Clock::now() - talk.start; };
  bool outputOpen = true;
  bool errorsOpen = true;
  bool keyboardOpen = talk.options.keyboard >= 0;
  std::string chunk;
  const auto act = [&](SessionActions actions) {
    for (std::size_t next = 0; next < actions.size(); ++next) {
      SessionActions then;
      switch (actions[next].kind) {
      case SessionAction::Kind::SendKey:
        qemu.write(actions[next].keys);
        break;
      case SessionAction::Kind::TakeScreenshot:
        if constexpr (requires { session.screenshotTaken(since()); }) {
          QmpClient qmp(talk.setup.qmpSocket, talk.deadline);
          const std::filesystem::path picture = talk.work / "screen.png";
          qmp.screendump(picture);
          copyFile(picture, *talk.options.screenshot);
          then = session.screenshotTaken(since());
        }
        break;
      case SessionAction::Kind::SaveMachine:
        if constexpr (requires { session.saved(since()); }) {
          talk.save();
          then = session.saved(since());
        }
        break;
      case SessionAction::Kind::Stop:
        // The loop ends with the session.
        break;
      }
      actions.insert(actions.end(), then.begin(), then.end());
    }
  };
  // Each piece of serial output, to the caller.
  const auto serialArrived = [&](std::string_view bytes) {
    if (talk.options.onSerial) {
      talk.options.onSerial(bytes, since());
    }
  };

  while (!session.over()) {
    if (gInterrupt) {
      session.interrupted(since());
      break;
    }
    act(session.tick(since()));
    if (session.over()) {
      break;
    }

    std::vector<pollfd> watch;
    if (outputOpen) {
      watch.push_back({qemu.outputFd(), POLLIN, 0});
    }
    if (errorsOpen) {
      watch.push_back({qemu.errorFd(), POLLIN, 0});
    }
    if (keyboardOpen) {
      watch.push_back({talk.options.keyboard, POLLIN, 0});
    }
    // Short waits, so that an interrupt, a key to send again or QEMU's
    // end are noticed soon.
    const int wait = millisecondsUntil(talk.deadline, 50ms);
    const int ready = watch.empty() ? (::usleep(static_cast<useconds_t>(wait) * 1000), 0)
                                    : ::poll(watch.data(), watch.size(), wait);
    if (ready < 0 && errno != EINTR) {
      throw std::system_error(errno, std::generic_category(), "poll");
    }
    for (const pollfd &fd : watch) {
      if ((fd.revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
        continue;
      }
      if (fd.fd == qemu.outputFd()) {
        chunk.clear();
        outputOpen = readAvailable(fd.fd, chunk);
        if (outputOpen && !chunk.empty()) {
          serialArrived(chunk);
          act(session.serial(chunk, since()));
        }
      } else if (fd.fd == qemu.errorFd()) {
        errorsOpen = readAvailable(fd.fd, result.qemuErrors);
      } else {
        chunk.clear();
        keyboardOpen = readAvailable(fd.fd, chunk);
        const std::optional<std::string> keys =
            talk.options.onKeys ? talk.options.onKeys(chunk) : std::optional<std::string>(chunk);
        if (!keys) {
          session.interrupted(since());
        } else if (!keys->empty()) {
          qemu.write(*keys);
        }
      }
    }
    if (session.over()) {
      break;
    }

    if (qemu.poll()) {
      // Whatever it wrote before it ended is still in the pipes.
      std::string last;
      chunk.clear();
      while (outputOpen && readAvailable(qemu.outputFd(), chunk)) {
        if (!chunk.empty()) {
          serialArrived(chunk);
        }
        last += chunk;
        chunk.clear();
      }
      while (errorsOpen && readAvailable(qemu.errorFd(), result.qemuErrors)) {
      }
      const int status = *qemu.poll();
      session.qemuEnded(WIFEXITED(status) ? QemuExit{true, WEXITSTATUS(status)}
                                          : QemuExit{false, WTERMSIG(status)},
                        last, result.qemuErrors, since());
    }
  }
  // Every way out of the loop that leaves QEMU running ends it here (and
  // the destructor would, on an exception).
  qemu.kill();
}

MachineSetup setupIn(const std::filesystem::path &work, const GuestOptions &options,
                     const BootFiles &firmware, bool fast) {
  return {
      .firmwareCode = firmware.code,
      .variables = work / "vars.fd",
      .drive = {},
      .qmpSocket = work / "qmp.sock",
      .graphics = options.graphics,
      .fast = fast,
  };
}

ChildProcess startQemu(const BootFiles &firmware, const MachineSetup &setup,
                       const std::filesystem::path &work) {
  // QEMU keeps the temporary files of the writable FAT drive and of the
  // disks' snapshots in TMPDIR: inside the work folder they go with it,
  // even when QEMU is killed.
  return ChildProcess(firmware.qemu, qemuArguments(*firmware.machine, setup),
                      {{"TMPDIR", work.string()}});
}

// The machine's shell deadline for a boot starting now, on the clock of a
// session that started at Start.
ShellSession::Plan::ShellDeadline shellDeadline(const Machine &machine, Clock::time_point start) {
  return {Clock::now() - start + machine.shellDeadline, machine.shellDeadline};
}

// A boot from the reset vector on a copy of Store, Plain or Fast; with
// KeepStore, the store as the boot left it is copied there.
GuestResult coldBoot(const GuestOptions &options, const BootFiles &firmware, BootPath path,
                     const std::filesystem::path &store, Clock::time_point start,
                     const std::filesystem::path &keepStore = {}) {
  const bool fast = path == BootPath::Fast;
  const bool leanMachine = fast || options.leanMachine;
  ShellSession session({.timeout = options.timeout,
                        .shellDeadline = shellDeadline(*firmware.machine, start),
                        .screenshot = options.screenshot.has_value(),
                        .loader = fast,
                        .pressKeys = options.pressKeys,
                        .endText = options.endText,
                        .scriptErrorEnds = options.scriptErrorEnds});
  GuestResult result;
  result.bootedAs = path;
  try {
    WorkDirectory work;
    result.workDirectory = work.path();
    MachineSetup setup = setupIn(work.path(), options, firmware, leanMachine);
    if (options.shellDrive) {
      setup.drive = layOutDrive(options, work.path(), path);
    }
    setup.disks = options.disks;
    if (store.empty()) {
      setup.variables.clear();
    } else {
      copyFile(store, setup.variables);
    }
    const Clock::time_point deadline = start + options.timeout;
    std::optional<Tpm> tpm;
    if (leanMachine && firmware.machine->tpm) {
      tpm.emplace(work.path(), deadline);
      setup.tpmSocket = tpm->socket();
    }
    ChildProcess qemu = startQemu(firmware, setup, work.path());
    result.qemuPid = qemu.pid();
    converse(qemu, session, {options, setup, work.path(), start, deadline}, result);
    static_cast<SessionResult &>(result) = session.takeResult();
    if (!keepStore.empty() && result.poweredOff) {
      copyFile(setup.variables, keepStore);
    }
  } catch (const std::exception &error) {
    static_cast<SessionResult &>(result) = session.takeResult();
    result.failure = error.what();
  }
  return result;
}

FileFingerprints fingerprints(const GuestOptions &options) {
  return FileFingerprints(options.cacheDirectory / "fingerprints");
}

// Where the fast line's warm variable-store template is kept, made or not.
std::filesystem::path warmStoreFile(const GuestOptions &options, const BootFiles &firmware) {
  MachineSetup shape = setupIn("WORK", options, firmware, true);
  shape.drive = "DRIVE";
  shape.tpmSocket = firmware.machine->tpm ? "TPM" : "";
  std::filesystem::create_directories(options.cacheDirectory);
  const FileFingerprints prints = fingerprints(options);
  const std::string key = Fingerprint()
                              .add(prints.of(firmware.code))
                              .add(prints.of(firmware.variables))
                              .add(machineLineShape(*firmware.machine, shape))
                              .hex();
  return warmStorePath(options.cacheDirectory, key);
}

// The fast line's warm variable-store template, made now if there is none:
// two boots in a row, each on the store the one before left. The firmware's
// own store when there is no cache or the template can't be made.
std::filesystem::path warmStore(const GuestOptions &options, const BootFiles &firmware,
                                GuestResult &result) {
  if (options.cacheDirectory.empty()) {
    return firmware.variables;
  }
  const std::filesystem::path store = warmStoreFile(options, firmware);
  if (std::filesystem::exists(store)) {
    return store;
  }
  // Boots side by side wait for the one that makes it.
  const std::string lockName = store.string() + ".lock";
  const int lock = ::open(lockName.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
    throw std::system_error(errno, std::generic_category(), "lock " + lockName);
  }
  const std::unique_ptr<int, void (*)(int *)> unlock(new int(lock), [](int *fd) {
    ::close(*fd);
    delete fd;
  });
  if (std::filesystem::exists(store)) {
    return store;
  }
  GuestOptions maker;
  maker.architecture = options.architecture;
  maker.path = BootPath::Fast;
  maker.loader = options.loader;
  maker.graphics = options.graphics;
  maker.timeout = std::chrono::seconds(60);
  const std::filesystem::path made = store.string() + ".new";
  std::filesystem::path from = firmware.variables;
  for (int boot = 0; boot < 2; ++boot) {
    const GuestResult booted = coldBoot(maker, firmware, BootPath::Fast, from, Clock::now(), made);
    if (!booted.poweredOff) {
      result.notices.push_back("could not make the warm variable store (" +
                               (booted.ok() ? std::string("no power off") : booted.failure) +
                               "): booting on the firmware's own");
      return firmware.variables;
    }
    from = made;
  }
  std::filesystem::rename(made, store);
  return store;
}

// The saved machine's line: the fast one with no drive and an XHCI
// controller to plug it into, and no TPM (restoring one costs each warm run
// a swtpm).
MachineSetup savedSetup(const std::filesystem::path &work, const GuestOptions &options,
                        const BootFiles &firmware) {
  MachineSetup setup = setupIn(work, options, firmware, true);
  setup.usbController = true;
  return setup;
}

std::string savedKey(const GuestOptions &options, const BootFiles &firmware,
                     const std::filesystem::path &store) {
  const FileFingerprints prints = fingerprints(options);
  return Fingerprint()
      .add(prints.of(*findProgram(firmware.qemu)))
      .add(prints.of(firmware.code))
      .add(prints.of(store))
      .add(machineLineShape(*firmware.machine, savedSetup("WORK", options, firmware)))
      .add(prints.of(options.loader))
      .hex();
}

std::string quoted(const std::filesystem::path &file) { return "'" + file.string() + "'"; }

// The fingerprint of the program a running QEMU's process has become.
std::string programOf(const ChildProcess &qemu, const FileFingerprints &prints) {
  return prints.of(std::filesystem::read_symlink("/proc/" + std::to_string(qemu.pid()) + "/exe"));
}

// Boots the saved machine's line on Store to the shell's prompt and saves it
// as Files under Key. The error, or empty.
std::string saveMachine(const GuestOptions &options, const BootFiles &firmware,
                        const std::filesystem::path &store, const std::string &key,
                        const SavedMachineFiles &files) {
  const Clock::time_point start = Clock::now();
  GuestOptions quiet;
  quiet.timeout = std::chrono::seconds(60);
  SavingShell session(
      {.timeout = quiet.timeout, .shellDeadline = shellDeadline(*firmware.machine, start)});
  try {
    WorkDirectory work;
    const MachineSetup setup = savedSetup(work.path(), options, firmware);
    copyFile(store, setup.variables);
    const std::filesystem::path made = files.folder.string() + ".new-" + std::to_string(::getpid());
    std::filesystem::remove_all(made);
    const Clock::time_point deadline = start + quiet.timeout;
    const ChildProcess *running = nullptr;
    const auto save = [&] {
      QmpClient qmp(setup.qmpSocket, deadline);
      qmp.execute(R"({"execute":"stop"})");
      std::filesystem::create_directories(made);
      qmp.execute(R"({"execute":"migrate","arguments":{"uri":)" +
                  jsonString("exec:cat > " + quoted(made / files.state.filename())) + "}}");
      while (true) {
        const std::string answer = qmp.execute(R"({"execute":"query-migrate"})");
        if (answer.find("\"completed\"") != std::string::npos) {
          break;
        }
        if (answer.find("\"failed\"") != std::string::npos || Clock::now() >= deadline) {
          throw std::runtime_error("the machine's state was not saved: " + answer);
        }
        std::this_thread::sleep_for(20ms);
      }
      // The restored firmware must find the store it had in memory.
      copyFile(setup.variables, made / files.variables.filename());
      writeFile(made / files.key.filename(), key + "\n");
      writeFile(made / files.program.filename(), programOf(*running, fingerprints(options)));
      std::filesystem::remove_all(files.folder);
      std::filesystem::rename(made, files.folder);
    };
    ChildProcess qemu = startQemu(firmware, setup, work.path());
    running = &qemu;
    GuestResult result;
    converse(qemu, session, {quiet, setup, work.path(), start, deadline, save}, result);
    std::filesystem::remove_all(made);
    if (!session.wasSaved()) {
      const SessionResult failed = session.takeResult();
      return failed.ok() ? "the shell's prompt never came" : failed.failure;
    }
    return "";
  } catch (const std::exception &error) {
    return error.what();
  }
}

// Restores the saved machine, plugs the drive in and runs the script. With
// Unanswered set, the result is not to be trusted.
GuestResult restoreMachine(const GuestOptions &options, const BootFiles &firmware,
                           const SavedMachineFiles &files, Clock::time_point start,
                           std::string &unanswered) {
  RestoredShell session({.timeout = options.timeout, .screenshot = options.screenshot.has_value()},
                        LOADER_SCRIPT_PATH);
  GuestResult result;
  result.bootedAs = BootPath::Warm;
  try {
    WorkDirectory work;
    result.workDirectory = work.path();
    MachineSetup setup = savedSetup(work.path(), options, firmware);
    setup.incoming = "exec:cat " + quoted(files.state);
    const std::filesystem::path drive = layOutDrive(options, work.path(), BootPath::Warm);
    copyFile(files.variables, setup.variables);
    const Clock::time_point deadline = start + options.timeout;
    ChildProcess qemu = startQemu(firmware, setup, work.path());
    result.qemuPid = qemu.pid();
    try {
      QmpClient qmp(setup.qmpSocket, std::min(deadline, Clock::now() + 10s));
      // The state loads, and a machine stopped before its save comes back
      // paused.
      while (true) {
        const std::string status = qmp.execute(R"({"execute":"query-status"})");
        // The answer also has a "running" member, true or false.
        const auto is = [&status](std::string_view state) {
          return status.find("\"status\": \"" + std::string(state) + "\"") != std::string::npos;
        };
        if (is("paused")) {
          qmp.execute(R"({"execute":"cont"})");
          break;
        }
        if (is("running")) {
          break;
        }
        if (!is("inmigrate") || Clock::now() >= deadline) {
          throw std::runtime_error("the saved machine did not load: " + status);
        }
        std::this_thread::sleep_for(10ms);
      }
      // QEMU is at its main loop by now, past any wrapper's exec.
      std::ifstream saved(files.program);
      std::string program;
      if (!std::getline(saved, program) || program != programOf(qemu, fingerprints(options))) {
        throw std::runtime_error("QEMU's program is not the one the machine was saved with");
      }
      for (const std::string &command : usbStickCommands(drive)) {
        qmp.execute(command);
      }
    } catch (const std::exception &error) {
      unanswered = error.what();
      return result;
    }
    converse(qemu, session, {options, setup, work.path(), start, deadline}, result);
    unanswered = session.unanswered();
    static_cast<SessionResult &>(result) = session.takeResult();
  } catch (const std::exception &error) {
    static_cast<SessionResult &>(result) = session.takeResult();
    result.failure = error.what();
  }
  return result;
}

// The fast cold boot on the warm Store; a script that leaves the machine at
// the shell's prompt gets the plain one, as the loader's shell returns when
// its script ends.
GuestResult fastColdBoot(const GuestOptions &options, const BootFiles &firmware,
                         const std::filesystem::path &store, Clock::time_point start) {
  return options.powerOff ? coldBoot(options, firmware, BootPath::Fast, store, start)
                          : coldBoot(options, firmware, BootPath::Plain, firmware.variables, start);
}

GuestResult warmRun(const GuestOptions &options, const BootFiles &firmware,
                    Clock::time_point start) {
  GuestResult noted;
  if (options.cacheDirectory.empty()) {
    return fastColdBoot(options, firmware, warmStore(options, firmware, noted), start);
  }
  // The saved machine starts from the firmware's own store: it is restored
  // at the prompt, where a warm store gains nothing, and so a first run
  // never waits for the warm template before it can save one.
  const std::string key = savedKey(options, firmware, firmware.variables);
  const SavedMachineFiles files = savedMachineFiles(options.cacheDirectory, *firmware.machine);
  if (savedMachineValid(files, key)) {
    std::string unanswered;
    GuestResult restored = restoreMachine(options, firmware, files, start, unanswered);
    if (unanswered.empty()) {
      return restored;
    }
    std::filesystem::remove_all(files.folder);
    noted.notices.push_back("the saved machine did not answer as expected (" + unanswered +
                            "): booted cold instead, and saved the machine again");
  }
  // A new one is made beside this run's own boot, on its own QEMU, and so
  // is the warm template when there is none yet: this run boots on the
  // firmware's own store rather than wait for it.
  std::future<std::string> saving = std::async(std::launch::async, [&] {
    return saveMachine(options, firmware, firmware.variables, key, files);
  });
  const std::filesystem::path warm = warmStoreFile(options, firmware);
  const bool warmMade = std::filesystem::exists(warm);
  GuestResult warming;
  std::future<void> makingWarm;
  if (!warmMade) {
    makingWarm = std::async(std::launch::async, [&] {
      try {
        warmStore(options, firmware, warming);
      } catch (const std::exception &error) {
        warming.notices.push_back(std::string("could not make the warm variable store: ") +
                                  error.what());
      }
    });
  }
  GuestResult result = fastColdBoot(options, firmware, warmMade ? warm : firmware.variables, start);
  if (const std::string error = saving.get(); !error.empty()) {
    noted.notices.push_back("could not save the machine for warm runs: " + error);
  }
  if (makingWarm.valid()) {
    makingWarm.get();
    noted.notices.insert(noted.notices.end(), warming.notices.begin(), warming.notices.end());
  }
  result.notices.insert(result.notices.begin(), noted.notices.begin(), noted.notices.end());
  return result;
}

} // namespace

void requestInterrupt() { gInterrupt = true; }

GuestResult runGuest(const GuestOptions &options) {
  const Clock::time_point start = Clock::now();
  ignoreBrokenPipes();
  GuestResult result;
  try {
    const BootFiles firmware = findFirmware(options);
    switch (options.path) {
    case BootPath::Plain:
      result = coldBoot(options, firmware, BootPath::Plain, firmware.variables, start);
      break;
    case BootPath::Fast: {
      GuestResult noted;
      const std::filesystem::path store = warmStore(options, firmware, noted);
      result = fastColdBoot(options, firmware, store, start);
      result.notices = std::move(noted.notices);
      break;
    }
    case BootPath::Warm:
      result = warmRun(options, firmware, start);
      break;
    }
  } catch (const std::exception &error) {
    result.failure = error.what();
  }
  result.elapsed = Clock::now() - start;
  return result;
}

GuestResult runGuestRetryingStall(const GuestOptions &options,
                                  const std::function<void(const GuestResult &)> &beforeRetry) {
  GuestResult result = runGuest(options);
  if (result.stalledBeforeShell()) {
    if (beforeRetry) {
      beforeRetry(result);
    }
    result = runGuest(options);
  }
  return result;
}

} // namespace velmora::qemu
