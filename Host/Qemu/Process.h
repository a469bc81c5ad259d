// A child process with its standard input, output and error on pipes, that
// never outlives its owner: the destructor kills and reaps it, and the child
// is killed as well should the thread that started it die first.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmora::qemu {

class ChildProcess {
public:
  // Starts Program (looked up in PATH unless it holds a '/') with Arguments,
  // in a process group of its own (a Ctrl-C at the terminal reaches only the
  // parent, which then stops the child). Environment entries are added to
  // the parent's. Inherited are the parent's file descriptors the child
  // gets under the same numbers (every other one is closed on exec); it
  // starts in Folder, or the parent's. Throws std::system_error when it
  // can't be started.
  ChildProcess(const std::string &program, const std::vector<std::string> &arguments,
               const std::map<std::string, std::string> &environment = {},
               const std::vector<int> &inherited = {},
               const std::filesystem::path &folder = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess &) = delete;
  ChildProcess &operator=(const ChildProcess &) = delete;

  pid_t pid() const { return pid_; }
  int inputFd() const { return input_; }
  int outputFd() const { return output_; }
  int errorFd() const { return error_; }

  // Writes all of Bytes to the child's input; false once the child has
  // closed it.
  bool write(std::string_view bytes);
  // The wait status once the child has ended, without blocking.
  std::optional<int> poll();
  // Kills the child (SIGKILL) and reaps it; the wait status.
  int kill();
  bool running() const { return !status_; }

private:
  void closePipes();

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  int error_ = -1;
  std::optional<int> status_;
  std::string program_;
};

// With VELMORA_CPU_LOG naming a file, each child reaped adds a line to it:
// its program's name and the CPU seconds it used, user and system
// ("qemu-system-x86_64 1.234"). Appended whole, so that processes running
// at once may share the file; `make test` sums the QEMU lines. With
// VELMORA_CPU_TAG set too, the line ends with its value (blanks as '_', at
// most 120 characters): the firmware tests give their architecture and
// suites, CTest the other firmware checks' names, and `scripts/cpu-by-tag`
// sums the log by them.
inline constexpr const char *kCpuLogVariable = "VELMORA_CPU_LOG";
inline constexpr const char *kCpuTagVariable = "VELMORA_CPU_TAG";

// Program's full path through PATH, or nothing.
std::optional<std::filesystem::path> findProgram(const std::string &program);

} // namespace velmora::qemu
