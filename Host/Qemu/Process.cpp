#include "Process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <system_error>

extern char **environ;

namespace velmora::qemu {

namespace {

[[noreturn]] void throwErrno(const std::string &what) {
  throw std::system_error(errno, std::generic_category(), what);
}

void closeFd(int &fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

// Once a child is reaped: its CPU time to the log VELMORA_CPU_LOG names.
void account(const std::string &program, const struct rusage &usage) {
  const char *log = std::getenv(kCpuLogVariable);
  if (log == nullptr || *log == '\0') {
    return;
  }
  const double seconds = double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6 +
                         double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6;
  char line[320];
  const std::string name = std::filesystem::path(program).filename().string();
  std::string tag;
  if (const char *given = std::getenv(kCpuTagVariable); given != nullptr && *given != '\0') {
    tag = std::string(" ") + given;
    tag.resize(std::min<std::size_t>(tag.size(), 121));
    std::replace_if(
        tag.begin() + 1, tag.end(),
        [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7F; }, '_');
  }
  const int length =
      std::snprintf(line, sizeof line, "%.200s %.3f%s\n", name.c_str(), seconds, tag.c_str());
  if (length <= 0) {
    return;
  }
  const int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    return;
  }
  // One write of a short line: whole among the other processes' lines.
  [[maybe_unused]] const ssize_t written = ::write(fd, line, std::size_t(length));
  ::close(fd);
}

} // namespace

std::optional<std::filesystem::path> findProgram(const std::string &program) {
  if (program.find('/') != std::string::npos) {
    return ::access(program.c_str(), X_OK) == 0 ? std::optional(std::filesystem::path(program))
                                                : std::nullopt;
  }
  const char *path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string_view directory = rest.substr(0, colon);
    const std::filesystem::path candidate =
        std::filesystem::path(directory.empty() ? "." : std::string(directory)) / program;
    if (::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string_view::npos) {
      return std::nullopt;
    }
    rest.remove_prefix(colon + 1);
  }
}

namespace {

// A NULL-ended array of pointers into Words, for exec.
std::vector<char *> pointersInto(std::vector<std::string> &words) {
  std::vector<char *> pointers;
  for (std::string &word : words) {
    pointers.push_back(word.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

// This process's environment with Environment's names set (replaced or
// added).
std::vector<std::string> environmentWith(const std::map<std::string, std::string> &environment) {
  std::vector<std::string> entries;
  for (char **entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string name(text.substr(0, text.find('=')));
    if (!environment.contains(name)) {
      entries.emplace_back(text);
    }
  }
  for (const auto &[name, value] : environment) {
    entries.push_back(name + "=" + value);
  }
  return entries;
}

// The child's standard input, output and error: each pipe's two ends.
struct Pipes {
  int input[2];
  int output[2];
  int error[2];

  // Close-on-exec, so that a child started by another thread meanwhile
  // never holds these ends open. On a failure none is left open.
  Pipes() {
    if (::pipe2(input, O_CLOEXEC) != 0) {
      throwErrno("pipe");
    }
    if (::pipe2(output, O_CLOEXEC) != 0) {
      const int saved = errno;
      ::close(input[0]);
      ::close(input[1]);
      errno = saved;
      throwErrno("pipe");
    }
    if (::pipe2(error, O_CLOEXEC) != 0) {
      const int saved = errno;
      for (int fd : {input[0], input[1], output[0], output[1]}) {
        ::close(fd);
      }
      errno = saved;
      throwErrno("pipe");
    }
  }

  void closeAll() const {
    for (int fd : {input[0], input[1], output[0], output[1], error[0], error[1]}) {
      ::close(fd);
    }
  }
};

// The child's side, between fork and exec: plain system calls only (the
// parent may have threads). It dies with the parent, in a process group of
// its own, on the pipes, with Inherited open across exec.
[[noreturn]] void execChild(pid_t parent, const Pipes &pipes, const std::vector<int> &inherited,
                            const std::filesystem::path &folder, const std::string &path,
                            char *const *argv, char *const *envp) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) {
    ::_exit(127);
  }
  ::setpgid(0, 0);
  ::dup2(pipes.input[0], STDIN_FILENO);
  ::dup2(pipes.output[1], STDOUT_FILENO);
  ::dup2(pipes.error[1], STDERR_FILENO);
  ::signal(SIGPIPE, SIG_DFL);
  for (int fd : inherited) {
    ::fcntl(fd, F_SETFD, 0);
  }
  if (!folder.empty() && ::chdir(folder.c_str()) != 0) {
    ::_exit(127);
  }
  ::execve(path.c_str(), argv, envp);
  ::_exit(127);
}

} // namespace

ChildProcess::ChildProcess(const std::string &program, const std::vector<std::string> &arguments,
                           const std::map<std::string, std::string> &environment,
                           const std::vector<int> &inherited, const std::filesystem::path &folder)
    : program_(program) {
  const std::optional<std::filesystem::path> executable = findProgram(program);
  if (!executable) {
    throw std::system_error(ENOENT, std::generic_category(), program + " not found in PATH");
  }

  // Everything the child needs is built before fork: between fork and exec
  // a child of a threaded parent may only make plain system calls.
  const std::string path = std::filesystem::absolute(*executable).string();
  std::vector<std::string> argumentStore = {program};
  argumentStore.insert(argumentStore.end(), arguments.begin(), arguments.end());
  const std::vector<char *> argv = pointersInto(argumentStore);
  std::vector<std::string> environmentStore = environmentWith(environment);
  const std::vector<char *> envp = pointersInto(environmentStore);
  const Pipes pipes;

  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) {
    const int saved = errno;
    pipes.closeAll();
    errno = saved;
    throwErrno("fork");
  }
  if (pid_ == 0) {
    execChild(parent, pipes, inherited, folder, path, argv.data(), envp.data());
  }
  ::close(pipes.input[0]);
  ::close(pipes.output[1]);
  ::close(pipes.error[1]);
  input_ = pipes.input[1];
  output_ = pipes.output[0];
  error_ = pipes.error[0];
}

ChildProcess::~ChildProcess() {
  if (running()) {
    kill();
  }
  closePipes();
}

void ChildProcess::closePipes() {
  closeFd(input_);
  closeFd(output_);
  closeFd(error_);
}

bool ChildProcess::write(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL is for sockets only; the caller ignores SIGPIPE.
    const ssize_t written = ::write(input_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

std::optional<int> ChildProcess::poll() {
  if (status_) {
    return status_;
  }
  int status = 0;
  struct rusage usage = {};
  const pid_t done = ::wait4(pid_, &status, WNOHANG, &usage);
  if (done == pid_) {
    status_ = status;
    account(program_, usage);
  }
  return status_;
}

int ChildProcess::kill() {
  if (status_) {
    return *status_;
  }
  ::kill(pid_, SIGKILL);
  int status = 0;
  struct rusage usage = {};
  while (::wait4(pid_, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  status_ = status;
  account(program_, usage);
  return status;
}


} // namespace velmora::qemu
