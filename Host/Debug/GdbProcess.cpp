#include "GdbProcess.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char **environ;

namespace velmora::debug {

namespace {

// gdb while it runs, for endGdb().
std::atomic<pid_t> gGdb{-1};

} // namespace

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

void endGdb() {
  if (const pid_t gdb = gGdb; gdb > 0) {
    ::kill(gdb, SIGTERM);
  }
}

} // namespace velmora::debug
