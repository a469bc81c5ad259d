// The warm run: a machine saved at the shell's prompt is restored, the
// boot's drive plugged into it (a FAT disk image, writable), its script
// typed. The saved machine is made by a boot of its own line (the fast one
// with no drive, an XHCI controller to plug it into, and no TPM, whose
// state a restore would have to bring back as it was saved) that is saved
// once its shell's prompt is up.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <system_error>
#include <thread>
#include <utility>

#include <LoaderScript.h>

#include "BootPaths.h"
#include "Resources.h"
#include "SavedMachine.h"
#include "ShellScript.h"

namespace velmora::qemu {

namespace {

using namespace std::chrono_literals;

MachineSetup savedSetup(const BootFiles &files, const BootPlan &plan,
                        const std::filesystem::path &work) {
  return {
      .firmwareCode = files.code,
      .variables = work / "vars.fd",
      .drive = {},
      .qmpSocket = work / "qmp.sock",
      .graphics = plan.graphics,
      .fast = true,
      .usbController = true,
      .instructionClock = true,
  };
}

// The saved machine starts from the firmware's own store: it is restored
// at the prompt, where the store template gains nothing, and so a first run
// never waits for the template before it can save one.
std::string savedKey(const BootFiles &files, const BootPlan &plan, const CacheFolder &cache) {
  const FileFingerprints &prints = cache.fingerprints();
  return Fingerprint()
      .add(prints.of(*findProgram(files.qemu)))
      .add(prints.of(files.code))
      .add(prints.of(files.variables))
      .add(machineLineShape(*files.machine, savedSetup(files, plan, "WORK")))
      .add(prints.of(files.loader))
      .hex();
}

// A file descriptor closed when this goes.
class Descriptor {
public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  Descriptor(Descriptor &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor &operator=(Descriptor &&) = delete;
  int get() const { return fd_; }

private:
  int fd_;
};

Descriptor openFile(const std::filesystem::path &file, int flags) {
  const int fd = ::open(file.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) {
    throw std::system_error(errno, std::generic_category(), "open " + file.string());
  }
  return Descriptor(fd);
}

std::string readLine(const std::filesystem::path &file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// A failed save's reason, with a full disk named as such.
std::string saveFailure(const std::string &answer, const CacheFolder &cache) {
  if (answer.find("No space left") != std::string::npos) {
    return "no space left on the device of " + cache.path().string();
  }
  return "the machine's state was not saved: " + answer;
}

// The fingerprint of the program a running QEMU's process has become.
std::string programOf(const ChildProcess &qemu, const FileFingerprints &prints) {
  return prints.of(std::filesystem::read_symlink("/proc/" + std::to_string(qemu.pid()) + "/exe"));
}

// Waits until the restored machine has loaded its state, and lets a
// machine stopped before its save run again.
void awaitLoaded(QmpClient &qmp, Clock::time_point deadline) {
  while (true) {
    const std::string status = qmp.execute(R"({"execute":"query-status"})");
    // The answer also has a "running" member, true or false.
    const auto is = [&status](std::string_view state) {
      return status.find("\"status\": \"" + std::string(state) + "\"") != std::string::npos;
    };
    if (is("paused")) {
      qmp.execute(R"({"execute":"cont"})");
      return;
    }
    if (is("running")) {
      return;
    }
    if (!is("inmigrate") || Clock::now() >= deadline) {
      throw std::runtime_error("the saved machine did not load: " + status);
    }
    std::this_thread::sleep_for(10ms);
  }
}

// What QEMU wrote to its stderr, once it has ended; empty while it runs.
std::string errorsOfEnded(ChildProcess &qemu) {
  for (int wait = 0; wait < 20 && !qemu.poll(); ++wait) {
    std::this_thread::sleep_for(10ms);
  }
  std::string errors;
  if (qemu.poll()) {
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(qemu.errorFd(), buffer, sizeof buffer)) > 0) {
      errors.append(buffer, static_cast<std::size_t>(got));
    }
  }
  while (!errors.empty() && (errors.back() == '\n' || errors.back() == '\r')) {
    errors.pop_back();
  }
  return errors;
}

// A restore that failed for a reason not the saved machine's own.
struct NotTheMachines : std::runtime_error {
  using std::runtime_error::runtime_error;
};

} // namespace

SavedMachineCheck savedMachineReady(const BootFiles &files, const BootPlan &plan,
                                    const CacheFolder &cache, SavedMachineFiles &entry) {
  const CacheLock lock(cache, CacheLock::Kind::Shared);
  const std::optional<SavedMachineFiles> saved = cache.savedMachine(*files.machine);
  if (!saved) {
    return {SavedMachineCheck::Kind::OtherKey};
  }
  entry = *saved;
  return checkSavedMachine(*saved, savedKey(files, plan, cache), files.variables);
}

void saveMachine(const BootFiles &files, const BootPlan &plan, const CacheFolder &cache) {
  const std::string key = savedKey(files, plan, cache);
  SavingShell session({.timeout = plan.timeout(),
                       .shellDeadline = shellDeadline(*files.machine, plan.start)});
  const WorkFolder work;
  const MachineSetup setup = savedSetup(files, plan, work.path());
  const VariableStore store(files.variables, setup.variables);
  NewEntry entry(cache, *files.machine);
  const SavedMachineFiles made = entry.files();
  const ChildProcess *running = nullptr;
  const auto save = [&] {
    QmpClient qmp(setup.qmpSocket, plan.deadline);
    qmp.execute(R"({"execute":"stop"})");
    // QEMU writes the state to a descriptor of ours: no shell, no path in
    // a URI.
    {
      const Descriptor state = openFile(made.state, O_WRONLY | O_CREAT | O_EXCL);
      qmp.passFd("state", state.get());
    }
    qmp.execute(R"({"execute":"migrate","arguments":{"uri":"fd:state"}})");
    while (true) {
      const std::string answer = qmp.execute(R"({"execute":"query-migrate"})");
      if (answer.find("\"completed\"") != std::string::npos) {
        break;
      }
      if (answer.find("\"failed\"") != std::string::npos) {
        throw std::runtime_error(saveFailure(answer, cache));
      }
      if (Clock::now() >= plan.deadline || interruptRequested()) {
        throw std::runtime_error("the machine's state was not saved in time");
      }
      std::this_thread::sleep_for(20ms);
    }
    // The restored firmware must find the store it had in memory. Every
    // file is on the disk before the entry is put in use: a crash after
    // leaves a whole machine or none.
    syncPath(made.state);
    const std::uintmax_t stateSize = std::filesystem::file_size(made.state);
    copyFile(setup.variables, made.variables, true);
    writeFile(made.program, programOf(*running, cache.fingerprints()), true);
    writeFile(made.key, savedMachineKeyFile(key, stateSize), true);
    syncPath(made.folder);
    entry.publish();
  };
  ChildProcess qemu = startQemu(files, setup, work.path());
  running = &qemu;
  GuestResult result;
  const Watchers nobody;
  converse(qemu, session, {setup, work.path(), plan, nobody, save}, result);
  if (!session.wasSaved()) {
    const SessionResult failed = session.takeResult();
    throw std::runtime_error(failed.ok() ? "the shell's prompt never came" : failed.failure);
  }
}

GuestResult restoreMachine(const BootFiles &files, const BootPlan &plan, const Watchers &watchers,
                           const CacheFolder &cache) {
  RestoredShell session({.timeout = plan.timeout(),
                         .screenshot = plan.screenshot.has_value(),
                         .scriptPath = RestoredShell::kScriptPath,
                         .reported = reportedLines(plan.script),
                         .shellUp = true},
                        RestoredShell::kScriptPath);
  GuestResult result;
  result.bootedAs = BootPath::Warm;
  try {
    const WorkFolder work;
    result.workDirectory = work.path();
    MachineSetup setup = savedSetup(files, plan, work.path());
    std::vector<std::string> script = plan.script;
    // The restored screen still shows the saving boot's banner and prompt.
    if (script.empty() || script.front() != "cls") {
      script.insert(script.begin(), "cls");
    }
    const FatDrive drive(work.path() / "fat", plan.files, std::string(RestoredShell::kScriptName),
                         startupScript(script, plan.screenshot.has_value(), plan.powerOff));
    // Plugged in writable, as the fast boot's drive is.
    const FatImage image(drive.path(), work.path() / "drive.img", plan.deadline);
    // What the entry holds is taken while no save can switch or prune it:
    // the state as a descriptor QEMU inherits, the store as this boot's
    // copy, the saving program's fingerprint.
    std::optional<Descriptor> state;
    std::optional<VariableStore> store;
    std::string program;
    SavedMachineFiles entry;
    {
      const CacheLock lock(cache, CacheLock::Kind::Shared);
      const std::optional<SavedMachineFiles> saved = cache.savedMachine(*files.machine);
      if (!saved || !savedMachineValid(*saved, savedKey(files, plan, cache), files.variables)) {
        throw SavedMachineUnanswered("another run replaced the saved machine meanwhile", {});
      }
      entry = *saved;
      state.emplace(openFile(saved->state, O_RDONLY));
      store.emplace(saved->variables, setup.variables);
      program = readLine(saved->program);
    }
    setup.incoming = "fd:" + std::to_string(state->get());
    ChildProcess qemu = startQemu(files, setup, work.path(), {state->get()}, watchers);
    result.qemuPid = qemu.pid();
    try {
      // One QMP client at a time: this one is gone before the session's.
      QmpClient qmp(setup.qmpSocket, std::min(plan.deadline, Clock::now() + 10s));
      awaitLoaded(qmp, plan.deadline);
      // QEMU is at its main loop by now, past any wrapper's exec.
      if (program != programOf(qemu, cache.fingerprints())) {
        throw std::runtime_error("QEMU's program is not the one the machine was saved with");
      }
      for (const std::string &command : usbStickCommands(image.path())) {
        try {
          qmp.execute(command);
        } catch (const std::exception &error) {
          // The drive's fault (too large for the FAT view, say), not the
          // machine's.
          throw NotTheMachines("QEMU did not take the drive: " + std::string(error.what()));
        }
      }
    } catch (const NotTheMachines &) {
      throw;
    } catch (const std::exception &error) {
      // Out of time (a wait rounds to the millisecond), or interrupted: no
      // fault of the saved machine's.
      if (Clock::now() + 2ms >= plan.deadline || interruptRequested()) {
        throw NotTheMachines(interruptRequested()
                                 ? std::string("interrupted")
                                 : "timed out after " + secondsText(plan.timeout()) +
                                       ": the saved machine was still being restored");
      }
      // A QEMU that ended over anything but its state (a line it refused)
      // is no fault of the saved machine.
      const std::string errors = errorsOfEnded(qemu);
      if (!errors.empty() && errors.find("load") == std::string::npos &&
          errors.find("migrat") == std::string::npos) {
        throw std::runtime_error("QEMU ended: " + errors);
      }
      throw SavedMachineUnanswered(errors.empty() ? error.what() : errors, entry);
    }
    converse(qemu, session, {setup, work.path(), plan, watchers}, result);
    if (!session.unanswered().empty()) {
      throw SavedMachineUnanswered(session.unanswered(), entry);
    }
    static_cast<SessionResult &>(result) = session.takeResult();
  } catch (const SavedMachineUnanswered &) {
    throw;
  } catch (const std::exception &error) {
    static_cast<SessionResult &>(result) = session.takeResult();
    result.failure = error.what();
    // Whatever the restore was at when the time was up, it was the time.
    markTimedOut(result, plan);
  }
  return result;
}

} // namespace velmora::qemu
