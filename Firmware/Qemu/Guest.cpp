#include "Guest.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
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
using Seconds = std::chrono::duration<double>;

std::atomic<bool> gInterrupt{false};

// The shell's startup countdown: one line rewritten each second until a key
// is pressed or the time is up, then finished with CR LF. It looks for a key
// once a second.
constexpr std::string_view kCountdownPrompt = "seconds to skip";
constexpr std::string_view kCountdownEnd = "any other key to continue.\r\n";
// What the shell prints when it gives up on a script line; the script then
// stops at an interactive prompt, so waiting on is pointless.
constexpr std::string_view kScriptError = "Script Error Status";
// Any key but ESC ends the countdown (ESC skips startup.nsh) and ends the
// script's pause.
constexpr std::string_view kKey = " ";
// The countdown's key is sent again only once the countdown has shown
// another second after it, so no key is left over for the script; the
// pause's key when nothing at all came back for a while (the pause echoes
// the key).
constexpr auto kCountdownKeyRetry = 1s;
constexpr auto kPauseKeyRetry = 2s;

// A key sent and not yet seen taken.
struct SentKey {
  bool pending = false;
  Clock::time_point at{};
  std::size_t serialSize = 0; // how much output there was when it was sent
};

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
  writeFile(drive / "startup.nsh", startupScript(options.script, options.screenshot.has_value()));
  return drive;
}

std::vector<std::string> qemuArguments(const GuestOptions &options,
                                       const std::filesystem::path &code,
                                       const std::filesystem::path &drive,
                                       const std::filesystem::path &variables,
                                       const std::filesystem::path &qmpSocket) {
  std::vector<std::string> arguments = {"-nodefaults", "-m", "256"};
  const auto add = [&](std::initializer_list<std::string> more) {
    arguments.insert(arguments.end(), more);
  };
  switch (options.architecture) {
  case Architecture::IA32:
    add({"-machine", "q35,smm=on,accel=tcg", "-global",
         "driver=cfi.pflash01,property=secure,value=on"});
    add({"-vga", options.graphics ? "std" : "none"});
    break;
  case Architecture::X64:
    add({"-machine", "q35,accel=tcg", "-vga", options.graphics ? "std" : "none"});
    break;
  case Architecture::AARCH64:
    add({"-machine", "virt,accel=tcg", "-cpu", "cortex-a57"});
    if (options.graphics) {
      add({"-device", "ramfb"});
    }
    break;
  }
  add({
      "-drive",
      "if=pflash,format=raw,unit=0,readonly=on,file=" + code.string(),
      "-drive",
      "if=pflash,format=raw,unit=1,file=" + variables.string(),
      // QEMU's drive options treat ',' as a separator; the work folder's
      // name never has one.
      "-drive",
      "file=fat:rw:" + drive.string() + ",format=raw,if=virtio",
      "-display",
      "none",
      "-serial",
      "stdio",
      "-qmp",
      "unix:" + qmpSocket.string() + ",server=on,wait=off",
      "-net",
      "none",
  });
  return arguments;
}

std::string describeStage(const GuestResult &result) {
  if (result.serial.empty()) {
    return "the firmware printed nothing";
  }
  if (!result.countdownSeen) {
    return "the shell's startup countdown never appeared";
  }
  if (result.reports.empty()) {
    return "the script never reported a status";
  }
  return "the guest did not power off";
}

int millisecondsUntil(Clock::time_point deadline, std::chrono::milliseconds most) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(
      std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, most.count()));
}

// Appends what Fd has to Out; false at its end.
bool readAvailable(int fd, std::string &out, std::string *chunk = nullptr) {
  char buffer[8192];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  if (got < 0) {
    return errno == EINTR || errno == EAGAIN;
  }
  if (got == 0) {
    return false;
  }
  out.append(buffer, static_cast<std::size_t>(got));
  if (chunk != nullptr) {
    chunk->assign(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

} // namespace

void requestInterrupt() { gInterrupt = true; }

std::optional<Architecture> parseArchitecture(std::string_view name) {
  std::string upper(name);
  for (char &c : upper) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  for (Architecture architecture : {Architecture::IA32, Architecture::X64, Architecture::AARCH64}) {
    if (machineFor(architecture).name == upper) {
      return architecture;
    }
  }
  return std::nullopt;
}

const Machine &machineFor(Architecture architecture) {
  static constexpr Machine kMachines[] = {
      {"IA32", "qemu-system-i386", "/usr/share/OVMF/OVMF32_CODE_4M.secboot.fd",
       "/usr/share/OVMF/OVMF32_VARS_4M.fd", "EFI/BOOT/BOOTIA32.EFI", "qemu-system-x86 ovmf-ia32"},
      {"X64", "qemu-system-x86_64", "/usr/share/OVMF/OVMF_CODE_4M.fd",
       "/usr/share/OVMF/OVMF_VARS_4M.fd", "EFI/BOOT/BOOTX64.EFI", "qemu-system-x86 ovmf"},
      {"AARCH64", "qemu-system-aarch64", "/usr/share/AAVMF/AAVMF_CODE.fd",
       "/usr/share/AAVMF/AAVMF_VARS.fd", "EFI/BOOT/BOOTAA64.EFI",
       "qemu-system-arm qemu-efi-aarch64"},
  };
  return kMachines[static_cast<int>(architecture)];
}

std::vector<std::uint64_t> GuestResult::statuses() const {
  std::vector<std::uint64_t> values;
  for (const StatusReport &report : reports) {
    values.push_back(report.status);
  }
  return values;
}

std::string_view GuestResult::serialBeforeReport(std::size_t index) const {
  const std::string_view all(serial);
  return index < reports.size() ? all.substr(0, reports[index].offset) : all;
}

GuestResult runGuest(const GuestOptions &options) {
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + options.timeout;
  const auto since = [start] { return Seconds(Clock::now() - start); };
  ignoreBrokenPipes();

  GuestResult result;
  try {
    const Machine &machine = machineFor(options.architecture);
    const std::string qemuProgram = options.qemu.empty() ? std::string(machine.qemu) : options.qemu;
    const std::filesystem::path code = options.firmwareCode.empty()
                                           ? std::filesystem::path(machine.firmwareCode)
                                           : options.firmwareCode;
    const std::filesystem::path variableStore =
        options.firmwareVariables.empty() ? std::filesystem::path(machine.firmwareVariables)
                                          : options.firmwareVariables;
    const std::string packages = " (Debian packages " + std::string(machine.packages) + ")";
    requireFile(code, "firmware code" + packages);
    requireFile(variableStore, "firmware variable store" + packages);
    if (!findProgram(qemuProgram)) {
      throw std::runtime_error(qemuProgram + " not found" + packages);
    }
    if (options.screenshot &&
        std::none_of(options.script.begin(), options.script.end(), isStatusReport)) {
      throw std::invalid_argument("a screenshot needs a status report in the script");
    }
    WorkDirectory work;
    result.workDirectory = work.path();
    const std::filesystem::path drive = layOutDrive(options, work.path());
    const std::filesystem::path variables = work.path() / "vars.fd";
    copyFile(variableStore, variables);
    const std::filesystem::path qmpSocket = work.path() / "qmp.sock";

    // QEMU keeps the temporary files of the writable FAT drive in TMPDIR:
    // inside the work folder they go with it, even when QEMU is killed.
    ChildProcess qemu(qemuProgram, qemuArguments(options, code, drive, variables, qmpSocket),
                      {{"TMPDIR", work.path().string()}});
    result.qemuPid = qemu.pid();

    bool outputOpen = true;
    bool errorsOpen = true;
    bool countdownOver = false;
    bool screenshotTaken = false;
    SentKey countdownKey;
    SentKey pauseKey;
    const auto sendKey = [&] {
      qemu.write(kKey);
      return SentKey{true, Clock::now(), result.serial.size()};
    };
    std::string chunk;

    while (true) {
      if (gInterrupt) {
        result.interrupted = true;
        result.failure = "interrupted";
        break;
      }
      if (Clock::now() >= deadline) {
        result.reports = statusReports(result.serial);
        result.timedOut = true;
        result.failure =
            "timed out after " +
            std::to_string(
                std::chrono::duration_cast<std::chrono::seconds>(options.timeout).count()) +
            " s: " + describeStage(result);
        break;
      }

      std::vector<pollfd> watch;
      if (outputOpen) {
        watch.push_back({qemu.outputFd(), POLLIN, 0});
      }
      if (errorsOpen) {
        watch.push_back({qemu.errorFd(), POLLIN, 0});
      }
      // Short waits, so that an interrupt, a key to send again or QEMU's
      // end are noticed soon.
      const int wait = millisecondsUntil(deadline, 100ms);
      const int ready = watch.empty() ? (::usleep(static_cast<useconds_t>(wait) * 1000), 0)
                                      : ::poll(watch.data(), watch.size(), wait);
      if (ready < 0 && errno != EINTR) {
        throw std::system_error(errno, std::generic_category(), "poll");
      }
      bool newOutput = false;
      for (const pollfd &fd : watch) {
        if ((fd.revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
          continue;
        }
        if (fd.fd == qemu.outputFd()) {
          outputOpen = readAvailable(fd.fd, result.serial, &chunk);
          if (outputOpen && !chunk.empty()) {
            newOutput = true;
            if (options.onSerial) {
              options.onSerial(chunk, Clock::now() - start);
            }
            chunk.clear();
          }
        } else {
          errorsOpen = readAvailable(fd.fd, result.qemuErrors);
        }
      }

      if (newOutput) {
        if (!result.countdownSeen && result.serial.find(kCountdownPrompt) != std::string::npos) {
          result.countdownSeen = since();
          countdownKey = sendKey();
        }
        if (countdownKey.pending && !countdownOver) {
          if (result.serial.find(kCountdownEnd) != std::string::npos) {
            countdownOver = true;
            countdownKey.pending = false;
          } else if (result.serial.find(kCountdownPrompt, countdownKey.serialSize) !=
                         std::string::npos &&
                     Clock::now() - countdownKey.at >= kCountdownKeyRetry) {
            countdownKey = sendKey();
          }
        }
        if (pauseKey.pending && result.serial.size() > pauseKey.serialSize) {
          pauseKey.pending = false;
        }
        if (const std::size_t error = result.serial.find(kScriptError);
            error != std::string::npos) {
          const std::size_t end = result.serial.find("\r\n", error);
          if (end != std::string::npos) {
            result.reports = statusReports(result.serial);
            result.failure =
                "the shell stopped the script: " + result.serial.substr(error, end - error);
            break;
          }
        }
        result.reports = statusReports(result.serial);
        if (!result.firstReportSeen && !result.reports.empty()) {
          result.firstReportSeen = since();
        }
        if (options.screenshot && !screenshotTaken && !result.reports.empty()) {
          QmpClient qmp(qmpSocket, deadline);
          const std::filesystem::path picture = work.path() / "screen.png";
          qmp.screendump(picture);
          copyFile(picture, *options.screenshot);
          screenshotTaken = true;
          // The script waits in "pause -q" until now.
          pauseKey = sendKey();
        }
      }
      if (pauseKey.pending && Clock::now() - pauseKey.at >= kPauseKeyRetry) {
        pauseKey = sendKey();
      }

      if (qemu.poll()) {
        // Whatever it wrote before it ended is still in the pipes.
        while (outputOpen && readAvailable(qemu.outputFd(), result.serial, &chunk)) {
          if (options.onSerial && !chunk.empty()) {
            options.onSerial(chunk, Clock::now() - start);
          }
          chunk.clear();
        }
        while (errorsOpen && readAvailable(qemu.errorFd(), result.qemuErrors)) {
        }
        result.reports = statusReports(result.serial);
        const int status = *qemu.poll();
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
          result.poweredOff = true;
        } else {
          result.failure = "QEMU ended with " +
                           (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                              : "signal " + std::to_string(WTERMSIG(status))) +
                           (result.qemuErrors.empty() ? "" : ": " + result.qemuErrors);
        }
        break;
      }
    }
    // Every way out of the loop that leaves QEMU running ends it here (and
    // the destructor would, on an exception).
    qemu.kill();
    if (!result.firstReportSeen && !result.reports.empty()) {
      result.firstReportSeen = since();
    }
  } catch (const std::exception &error) {
    result.failure = error.what();
  }
  result.elapsed = since();
  return result;
}

} // namespace velmora::qemu
