#include "Guest.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "Process.h"
#include "Qmp.h"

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

std::filesystem::path layOutDrive(const GuestOptions &options, const std::filesystem::path &work) {
  const std::filesystem::path drive = work / "fat";
  std::filesystem::create_directory(drive);
  for (const DriveFile &file : options.files) {
    requireFile(file.source, "file for the FAT drive");
    const std::filesystem::path target = drive / file.path;
    if (file.path.empty() || target.lexically_normal().string().rfind(drive.string(), 0) != 0) {
      throw std::invalid_argument("bad path on the FAT drive: " + file.path);
    }
    std::filesystem::create_directories(target.parent_path());
    copyFile(file.source, target);
  }
  writeFile(drive / "startup.nsh",
            startupScript(options.script, options.screenshot.has_value(), options.powerOff));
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

} // namespace

void requestInterrupt() { gInterrupt = true; }

GuestResult runGuest(const GuestOptions &options) {
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + options.timeout;
  const auto since = [start] { return Clock::now() - start; };
  ignoreBrokenPipes();

  ShellSession session({.timeout = options.timeout,
                        .screenshot = options.screenshot.has_value(),
                        .pressKeys = options.pressKeys,
                        .endText = options.endText,
                        .scriptErrorEnds = options.scriptErrorEnds});
  GuestResult result;
  try {
    const Machine *const found =
        findMachine(options.architecture, options.firmware, options.secureBoot);
    if (found == nullptr) {
      throw std::invalid_argument("no such machine for this architecture");
    }
    const Machine &machine = *found;
    const std::string qemuProgram = options.qemu.empty() ? std::string(machine.qemu) : options.qemu;
    const std::filesystem::path code = options.firmwareCode.empty()
                                           ? std::filesystem::path(machine.firmwareCode)
                                           : options.firmwareCode;
    const std::filesystem::path variableStore =
        options.firmwareVariables.empty() ? std::filesystem::path(machine.firmwareVariables)
                                          : options.firmwareVariables;
    const std::string packages = " (Debian packages " + std::string(machine.packages) + ")";
    requireFile(code, "firmware code" + packages);
    if (!machine.firmwareVariables.empty() || !options.firmwareVariables.empty()) {
      requireFile(variableStore, "firmware variable store" + packages);
    }
    for (const DiskImage &disk : options.disks) {
      requireFile(disk.image, "disk image");
    }
    if (!findProgram(qemuProgram)) {
      throw std::runtime_error(qemuProgram + " not found" + packages);
    }
    if (options.screenshot &&
        std::none_of(options.script.begin(), options.script.end(), isStatusReport)) {
      throw std::invalid_argument("a screenshot needs a status report in the script");
    }
    WorkDirectory work;
    result.workDirectory = work.path();
    const MachineSetup setup = {
        .firmwareCode = code,
        .variables = variableStore.empty() ? std::filesystem::path() : work.path() / "vars.fd",
        .drive = options.shellDrive ? layOutDrive(options, work.path()) : std::filesystem::path(),
        .qmpSocket = work.path() / "qmp.sock",
        .graphics = options.graphics,
        .disks = options.disks,
    };
    if (!setup.variables.empty()) {
      copyFile(variableStore, setup.variables);
    }

    // QEMU keeps the temporary files of the writable FAT drive and of the
    // disks' snapshots in TMPDIR: inside the work folder they go with it,
    // even when QEMU is killed.
    ChildProcess qemu(qemuProgram, qemuArguments(machine, setup),
                      {{"TMPDIR", work.path().string()}});
    result.qemuPid = qemu.pid();

    bool outputOpen = true;
    bool errorsOpen = true;
    bool keyboardOpen = options.keyboard >= 0;
    std::string chunk;
    const auto act = [&](SessionActions actions) {
      for (std::size_t next = 0; next < actions.size(); ++next) {
        switch (actions[next].kind) {
        case SessionAction::Kind::SendKey:
          qemu.write(actions[next].keys);
          break;
        case SessionAction::Kind::TakeScreenshot: {
          QmpClient qmp(setup.qmpSocket, deadline);
          const std::filesystem::path picture = work.path() / "screen.png";
          qmp.screendump(picture);
          copyFile(picture, *options.screenshot);
          const SessionActions then = session.screenshotTaken(since());
          actions.insert(actions.end(), then.begin(), then.end());
          break;
        }
        case SessionAction::Kind::Stop:
          // The loop ends with the session.
          break;
        }
      }
    };
    // Each piece of serial output, to the caller.
    const auto serialArrived = [&](std::string_view bytes) {
      if (options.onSerial) {
        options.onSerial(bytes, since());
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
        watch.push_back({options.keyboard, POLLIN, 0});
      }
      // Short waits, so that an interrupt, a key to send again or QEMU's
      // end are noticed soon.
      const int wait = millisecondsUntil(deadline, 100ms);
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
              options.onKeys ? options.onKeys(chunk) : std::optional<std::string>(chunk);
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

      if (!session.over() && qemu.poll()) {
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
    static_cast<SessionResult &>(result) = session.takeResult();
  } catch (const std::exception &error) {
    static_cast<SessionResult &>(result) = session.takeResult();
    result.failure = error.what();
  }
  result.elapsed = since();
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
