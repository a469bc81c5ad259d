#include "GdbProcess.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "Process.h"

extern char **environ;

namespace velmora::debug {

namespace {

// gdb while it runs, for endGdb().
std::atomic<pid_t> gGdb{-1};

} // namespace

int runGdb(const std::string &program, const std::vector<std::string> &arguments) {
  const std::optional<std::filesystem::path> path = qemu::findProgram(program);
  if (!path) {
    throw std::runtime_error("could not start " + program + ": not found in PATH");
  }
  // Everything the child needs is made before fork: this process has
  // threads, and between fork and exec only plain system calls are safe.
  const std::string executable = path->string();
  std::vector<std::string> words = {program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char *> argv;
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
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // gdb ends with this program however it ends (a kill -9 too): left
    // alone it would spin on a terminal nobody reads. On this terminal, in
    // this process group, so that Ctrl-C reaches it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) {
      ::_exit(127);
    }
    ::signal(SIGINT, SIG_DFL);
    ::execve(executable.c_str(), argv.data(), environ);
    ::_exit(127);
  }
  const int error = pid < 0 ? errno : 0;
  gGdb = pid;
  int status = 0;
  if (pid > 0) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  gGdb = -1;
  sigaction(SIGINT, &old, nullptr);
  if (pid < 0) {
    throw std::runtime_error("could not start " + program + ": " + std::strerror(error));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void endGdb() {
  if (const pid_t gdb = gGdb; gdb > 0) {
    ::kill(gdb, SIGTERM);
  }
}

} // namespace velmora::debug
