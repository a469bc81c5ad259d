// The warm run: a machine saved at the shell's prompt is restored, the
// boot's drive plugged into it, its script typed. The saved machine is made
// by a boot of its own line (the fast one with no drive, an XHCI controller
// to plug it into, no TPM: restoring one costs each warm run a swtpm) that
// is saved once its shell's prompt is up.
#include <fstream>
#include <thread>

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

std::string quoted(const std::filesystem::path &file) { return "'" + file.string() + "'"; }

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

} // namespace

bool savedMachineReady(const BootFiles &files, const BootPlan &plan, const CacheFolder &cache) {
  return savedMachineValid(cache.savedMachine(*files.machine), savedKey(files, plan, cache));
}

void saveMachine(const BootFiles &files, const BootPlan &plan, const CacheFolder &cache) {
  const SavedMachineFiles saved = cache.savedMachine(*files.machine);
  const std::string key = savedKey(files, plan, cache);
  SavingShell session({.timeout = plan.timeout(),
                       .shellDeadline = shellDeadline(*files.machine, plan.start)});
  const WorkFolder work;
  const MachineSetup setup = savedSetup(files, plan, work.path());
  const VariableStore store(files.variables, setup.variables);
  const std::filesystem::path made = saved.folder.string() + ".new-" + std::to_string(::getpid());
  std::filesystem::remove_all(made);
  const ChildProcess *running = nullptr;
  const auto save = [&] {
    QmpClient qmp(setup.qmpSocket, plan.deadline);
    qmp.execute(R"({"execute":"stop"})");
    std::filesystem::create_directories(made);
    qmp.execute(R"({"execute":"migrate","arguments":{"uri":)" +
                jsonString("exec:cat > " + quoted(made / saved.state.filename())) + "}}");
    while (true) {
      const std::string answer = qmp.execute(R"({"execute":"query-migrate"})");
      if (answer.find("\"completed\"") != std::string::npos) {
        break;
      }
      if (answer.find("\"failed\"") != std::string::npos || Clock::now() >= plan.deadline) {
        throw std::runtime_error("the machine's state was not saved: " + answer);
      }
      std::this_thread::sleep_for(20ms);
    }
    // The restored firmware must find the store it had in memory.
    copyFile(setup.variables, made / saved.variables.filename());
    writeFile(made / saved.key.filename(), key + "\n");
    writeFile(made / saved.program.filename(), programOf(*running, cache.fingerprints()));
    std::filesystem::remove_all(saved.folder);
    std::filesystem::rename(made, saved.folder);
  };
  ChildProcess qemu = startQemu(files, setup, work.path());
  running = &qemu;
  GuestResult result;
  const Watchers nobody;
  converse(qemu, session, {setup, work.path(), plan, nobody, save}, result);
  std::filesystem::remove_all(made);
  if (!session.wasSaved()) {
    const SessionResult failed = session.takeResult();
    throw std::runtime_error(failed.ok() ? "the shell's prompt never came" : failed.failure);
  }
}

GuestResult restoreMachine(const BootFiles &files, const BootPlan &plan, const Watchers &watchers,
                           const CacheFolder &cache) {
  const SavedMachineFiles saved = cache.savedMachine(*files.machine);
  RestoredShell session({.timeout = plan.timeout(), .screenshot = plan.screenshot.has_value()},
                        LOADER_SCRIPT_PATH);
  GuestResult result;
  result.bootedAs = BootPath::Warm;
  try {
    const WorkFolder work;
    result.workDirectory = work.path();
    MachineSetup setup = savedSetup(files, plan, work.path());
    setup.incoming = "exec:cat " + quoted(saved.state);
    std::vector<std::string> script = plan.script;
    // The restored screen still shows the saving boot's banner and prompt.
    if (script.empty() || script.front() != "cls") {
      script.insert(script.begin(), "cls");
    }
    const FatDrive drive(work.path() / "fat", plan.files, LOADER_SCRIPT_NAME,
                         startupScript(script, plan.screenshot.has_value(), plan.powerOff));
    const VariableStore store(saved.variables, setup.variables);
    ChildProcess qemu = startQemu(files, setup, work.path());
    result.qemuPid = qemu.pid();
    try {
      QmpClient qmp(setup.qmpSocket, std::min(plan.deadline, Clock::now() + 10s));
      awaitLoaded(qmp, plan.deadline);
      // QEMU is at its main loop by now, past any wrapper's exec.
      std::ifstream savedProgram(saved.program);
      std::string program;
      if (!std::getline(savedProgram, program) ||
          program != programOf(qemu, cache.fingerprints())) {
        throw std::runtime_error("QEMU's program is not the one the machine was saved with");
      }
      for (const std::string &command : usbStickCommands(drive.path())) {
        qmp.execute(command);
      }
    } catch (const std::exception &error) {
      throw SavedMachineUnanswered(error.what());
    }
    converse(qemu, session, {setup, work.path(), plan, watchers}, result);
    if (!session.unanswered().empty()) {
      throw SavedMachineUnanswered(session.unanswered());
    }
    static_cast<SessionResult &>(result) = session.takeResult();
  } catch (const SavedMachineUnanswered &) {
    throw;
  } catch (const std::exception &error) {
    static_cast<SessionResult &>(result) = session.takeResult();
    result.failure = error.what();
  }
  return result;
}

} // namespace velmora::qemu
