#include "Boot.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>

#include <LoaderScript.h>

#include "FailedTpm.h"
#include "Resources.h"
#include "SavedMachine.h"
#include "ShellScript.h"

namespace velmora::qemu {

namespace {

using namespace std::chrono_literals;

std::atomic<bool> gInterrupt{false};

int millisecondsUntil(Clock::time_point deadline, std::chrono::milliseconds most) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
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

} // namespace

void markTimedOut(GuestResult &result, const BootPlan &plan) {
  // (A little early too: a wait rounds to the millisecond.)
  if (Clock::now() + std::chrono::milliseconds(2) >= plan.deadline &&
      result.failure.rfind("timed out", 0) != 0) {
    result.timedOut = true;
    result.failure = "timed out after " + secondsText(plan.timeout()) + ": " + result.failure;
  }
}

void requestInterrupt() { gInterrupt = true; }

bool interruptRequested() { return gInterrupt; }

ShellSession::Plan::ShellDeadline shellDeadline(const Machine &machine, Clock::time_point start) {
  return {Clock::now() - start + machine.shellDeadline, machine.shellDeadline};
}

ChildProcess startQemu(const BootFiles &files, const MachineSetup &setup,
                       const std::filesystem::path &work, const std::vector<int> &inherited,
                       const Watchers &watchers) {
  std::vector<std::string> arguments = qemuArguments(*files.machine, setup);
  arguments.insert(arguments.end(), watchers.qemuOptions.begin(), watchers.qemuOptions.end());
  // QEMU keeps the temporary files of the writable FAT drive and of the
  // disks' snapshots in TMPDIR: inside the work folder they go with it,
  // even when QEMU is killed.
  return ChildProcess(files.qemu, arguments, {{"TMPDIR", work.string()}}, inherited);
}

namespace {

// One conversation's state: which of QEMU's pipes and the person's keys are
// still open, and the steps of the loop in converse().
template <class Session> class Talk {
public:
  Talk(ChildProcess &qemu, Session &session, const Conversation &talk, GuestResult &result)
      : qemu_(qemu), session_(session), talk_(talk), result_(result),
        keyboardOpen_(talk.watchers.keyboard >= 0) {}

  Clock::duration since() const { return Clock::now() - talk_.plan.start; }

  // Does what the session asks, and what it asks after each.
  void act(SessionActions actions) {
    for (std::size_t next = 0; next < actions.size(); ++next) {
      SessionActions then;
      switch (actions[next].kind) {
      case SessionAction::Kind::SendKey:
        qemu_.write(actions[next].keys);
        break;
      case SessionAction::Kind::TakeScreenshot:
        if constexpr (requires { session_.screenshotTaken(since()); }) {
          QmpClient qmp(talk_.setup.qmpSocket, talk_.plan.deadline);
          const std::filesystem::path picture = talk_.work / "screen.png";
          qmp.screendump(picture);
          copyFile(picture, *talk_.plan.screenshot);
          then = session_.screenshotTaken(since());
        }
        break;
      case SessionAction::Kind::SaveMachine:
        if constexpr (requires { session_.saved(since()); }) {
          talk_.save();
          then = session_.saved(since());
        }
        break;
      case SessionAction::Kind::Stop:
        // The loop ends with the session.
        break;
      }
      actions.insert(actions.end(), then.begin(), then.end());
    }
  }

  // Waits a little for QEMU's output, its errors or the person's keys, and
  // hands on what came.
  void listen() {
    std::vector<pollfd> watch;
    if (outputOpen_) {
      watch.push_back({qemu_.outputFd(), POLLIN, 0});
    }
    if (errorsOpen_) {
      watch.push_back({qemu_.errorFd(), POLLIN, 0});
    }
    if (keyboardOpen_) {
      watch.push_back({talk_.watchers.keyboard, POLLIN, 0});
    }
    // Short waits, so that an interrupt, a key to send again or QEMU's
    // end are noticed soon.
    const int wait = millisecondsUntil(talk_.plan.deadline, 50ms);
    const int ready = watch.empty() ? (::usleep(static_cast<useconds_t>(wait) * 1000), 0)
                                    : ::poll(watch.data(), watch.size(), wait);
    if (ready < 0 && errno != EINTR) {
      throw std::system_error(errno, std::generic_category(), "poll");
    }
    for (const pollfd &fd : watch) {
      if ((fd.revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
        continue;
      }
      if (fd.fd == qemu_.outputFd()) {
        chunk_.clear();
        outputOpen_ = readAvailable(fd.fd, chunk_);
        if (outputOpen_ && !chunk_.empty()) {
          serialArrived(chunk_);
          act(session_.serial(chunk_, since()));
        }
      } else if (fd.fd == qemu_.errorFd()) {
        errorsOpen_ = readAvailable(fd.fd, result_.qemuErrors);
      } else {
        chunk_.clear();
        keyboardOpen_ = readAvailable(fd.fd, chunk_);
        const std::optional<std::string> keys = talk_.watchers.onKeys
                                                    ? talk_.watchers.onKeys(chunk_)
                                                    : std::optional<std::string>(chunk_);
        if (!keys) {
          session_.interrupted(since());
        } else if (!keys->empty()) {
          qemu_.write(*keys);
        }
      }
    }
  }

  // Once QEMU has ended: what it wrote before is still in the pipes, and
  // the session hears how it ended.
  void qemuEnded() {
    std::string last;
    chunk_.clear();
    while (outputOpen_ && readAvailable(qemu_.outputFd(), chunk_)) {
      if (!chunk_.empty()) {
        serialArrived(chunk_);
      }
      last += chunk_;
      chunk_.clear();
    }
    while (errorsOpen_ && readAvailable(qemu_.errorFd(), result_.qemuErrors)) {
    }
    const int status = *qemu_.poll();
    session_.qemuEnded(WIFEXITED(status) ? QemuExit{true, WEXITSTATUS(status)}
                                         : QemuExit{false, WTERMSIG(status)},
                       last, result_.qemuErrors, since());
  }

private:
  // Each piece of serial output, to the caller.
  void serialArrived(std::string_view bytes) {
    if (talk_.watchers.onSerial) {
      talk_.watchers.onSerial(bytes, since());
    }
  }

  ChildProcess &qemu_;
  Session &session_;
  const Conversation &talk_;
  GuestResult &result_;
  bool outputOpen_ = true;
  bool errorsOpen_ = true;
  bool keyboardOpen_;
  std::string chunk_;
};

} // namespace

template <class Session>
void converse(ChildProcess &qemu, Session &session, const Conversation &talk, GuestResult &result) {
  Talk<Session> steps(qemu, session, talk, result);
  while (!session.over()) {
    if (gInterrupt) {
      session.interrupted(steps.since());
      break;
    }
    steps.act(session.tick(steps.since()));
    if (session.over()) {
      break;
    }
    steps.listen();
    if (session.over()) {
      break;
    }
    if (qemu.poll()) {
      steps.qemuEnded();
    }
  }
  // Every way out of the loop that leaves QEMU running ends it here (and
  // the destructor would, on an exception).
  qemu.kill();
}

template void converse(ChildProcess &, ShellSession &, const Conversation &, GuestResult &);
template void converse(ChildProcess &, SavingShell &, const Conversation &, GuestResult &);
template void converse(ChildProcess &, RestoredShell &, const Conversation &, GuestResult &);

MachineSetup resetSetup(const BootFiles &files, const BootPlan &plan, const ResetBoot &how,
                        const std::filesystem::path &work) {
  const bool lean = how.path == BootPath::Fast || how.leanMachine;
  return {
      .firmwareCode = files.code,
      .variables = how.store.empty() ? std::filesystem::path() : work / "vars.fd",
      .drive = plan.shellDrive ? work / "fat" : std::filesystem::path(),
      .qmpSocket = work / "qmp.sock",
      .graphics = plan.graphics,
      .disks = plan.disks,
      .fast = lean,
      .tpmSocket = files.machine->tpm ? work / "tpm.sock" : std::filesystem::path(),
  };
}

GuestResult bootFromReset(const BootFiles &files, const BootPlan &plan, const Watchers &watchers,
                          const ResetBoot &how) {
  const bool fast = how.path == BootPath::Fast;
  ShellSession session({.timeout = plan.timeout(),
                        .shellDeadline = shellDeadline(*files.machine, plan.start),
                        .screenshot = plan.screenshot.has_value(),
                        .loader = fast,
                        .rules = plan.rules,
                        .reported = reportedLines(plan.script)});
  GuestResult result;
  result.bootedAs = how.path;
  try {
    const WorkFolder work;
    result.workDirectory = work.path();
    const MachineSetup setup = resetSetup(files, plan, how, work.path());
    std::optional<FatDrive> drive;
    if (!setup.drive.empty()) {
      std::vector<DriveFile> onDrive = plan.files;
      if (fast) {
        onDrive.push_back({std::string(files.machine->removableBootPath), files.loader});
      }
      drive.emplace(setup.drive, onDrive, fast ? LOADER_SCRIPT_NAME : "startup.nsh",
                    startupScript(plan.script, plan.screenshot.has_value(), plan.powerOff));
    }
    std::optional<VariableStore> store;
    if (!setup.variables.empty()) {
      store.emplace(how.store, setup.variables);
    }
    std::optional<FailedTpm> tpm;
    if (!setup.tpmSocket.empty()) {
      tpm.emplace(setup.tpmSocket);
    }
    ChildProcess qemu = startQemu(files, setup, work.path(), {}, watchers);
    result.qemuPid = qemu.pid();
    converse(qemu, session, {setup, work.path(), plan, watchers}, result);
    static_cast<SessionResult &>(result) = session.takeResult();
    if (!how.keepStore.empty() && result.poweredOff) {
      copyFile(setup.variables, how.keepStore);
    }
  } catch (const std::exception &error) {
    static_cast<SessionResult &>(result) = session.takeResult();
    result.failure = error.what();
    markTimedOut(result, plan);
  }
  return result;
}

} // namespace velmora::qemu
