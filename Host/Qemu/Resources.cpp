#include "Resources.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace velmora::qemu {

namespace {

constexpr std::string_view kWorkPrefix = "velmora-qemu.";

} // namespace

std::optional<pid_t> workFolderOwner(std::string_view name) {
  // velmora-qemu.PID.XXXXXX
  if (name.substr(0, kWorkPrefix.size()) != kWorkPrefix) {
    return std::nullopt;
  }
  const std::string_view rest = name.substr(kWorkPrefix.size());
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
  if (error != std::errc() || end == rest.data() || pid <= 0 ||
      std::string_view(end, rest.data() + rest.size() - end).size() != 7 || *end != '.') {
    return std::nullopt;
  }
  return pid;
}

void pruneWorkFolders(const std::filesystem::path &base) {
  std::error_code error;
  for (const auto &entry : std::filesystem::directory_iterator(base, error)) {
    const std::optional<pid_t> owner = workFolderOwner(entry.path().filename().string());
    std::error_code ignored;
    // Only folders, of a run that is gone (a process that can't be signalled
    // for want of permission is there).
    if (owner && entry.is_directory(ignored) && !entry.is_symlink(ignored) &&
        ::kill(*owner, 0) != 0 && errno == ESRCH) {
      std::filesystem::remove_all(entry.path(), ignored);
    }
  }
}

WorkFolder::WorkFolder() {
  std::filesystem::path base = std::filesystem::temp_directory_path();
  // The QMP socket's path must fit a sockaddr_un.
  if (base.string().size() > 60) {
    base = "/tmp";
  }
  // A run killed with SIGKILL leaves its folders behind: the next run's
  // first folder removes them.
  static std::once_flag pruned;
  std::call_once(pruned, [&] { pruneWorkFolders(base); });
  std::string pattern =
      (base / (std::string(kWorkPrefix) + std::to_string(::getpid()) + ".XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  }
  path_ = pattern;
}

WorkFolder::~WorkFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

FatDrive::FatDrive(std::filesystem::path folder, const std::vector<DriveFile> &files,
                   std::string_view scriptName, std::string_view script)
    : folder_(std::move(folder)) {
  std::filesystem::create_directory(folder_);
  for (const DriveFile &file : files) {
    const std::filesystem::path target = folder_ / file.path;
    if (file.path.empty() ||
        target.lexically_normal().string().rfind(folder_.string(), 0) != 0) {
      throw std::invalid_argument("bad path on the FAT drive: " + file.path);
    }
    std::filesystem::create_directories(target.parent_path());
    copyFile(file.source, target);
  }
  writeFile(folder_ / scriptName, script);
}

FatDrive::~FatDrive() {
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

void runTool(const std::string &program, const std::vector<std::string> &arguments,
             Clock::time_point deadline) {
  ChildProcess tool(program, arguments);
  ::close(tool.inputFd());
  std::string errors;
  bool open = true;
  while (open) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      throw std::runtime_error(program + " did not end in time");
    }
    pollfd watch[] = {{tool.outputFd(), POLLIN, 0}, {tool.errorFd(), POLLIN, 0}};
    if (::poll(watch, 2, static_cast<int>(std::min<long long>(left, 100))) < 0 && errno != EINTR) {
      throw std::system_error(errno, std::generic_category(), "poll");
    }
    for (const pollfd &fd : watch) {
      if ((fd.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        char buffer[4096];
        const ssize_t got = ::read(fd.fd, buffer, sizeof buffer);
        if (got > 0 && fd.fd == tool.errorFd()) {
          errors.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 && fd.fd == tool.errorFd()) {
          open = false;
        }
      }
    }
  }
  std::optional<int> status;
  while (!(status = tool.poll())) {
    if (Clock::now() >= deadline) {
      throw std::runtime_error(program + " did not end in time");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
    while (!errors.empty() && (errors.back() == '\n' || errors.back() == '\r')) {
      errors.pop_back();
    }
    throw std::runtime_error(program + " failed" + (errors.empty() ? "" : ": " + errors));
  }
}

std::optional<std::uint64_t> FatImage::sectorsFor(std::uintmax_t bytes) {
  constexpr std::uint64_t kSector = 512;
  constexpr std::uint64_t kLeast = 32ull << 20;
  constexpr std::uint64_t kRoom = 16ull << 20;
  // FAT32 as mtools makes it holds up to 2 TiB of 512-byte sectors.
  constexpr std::uint64_t kMost = 2ull << 40;
  if (bytes > (kMost - kRoom) / 2) {
    return std::nullopt;
  }
  const std::uint64_t size = std::max<std::uint64_t>(kLeast, 2 * bytes + kRoom);
  // Whole tracks of 32 sectors on 64 heads (2048 sectors, 1 MiB).
  return (size / kSector + 2047) / 2048 * 2048;
}

FatImage::FatImage(const std::filesystem::path &folder, std::filesystem::path image,
                   Clock::time_point deadline)
    : image_(std::move(image)) {
  std::uintmax_t bytes = 0;
  std::vector<std::string> entries;
  for (const auto &entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      bytes += entry.file_size();
    }
  }
  for (const auto &entry : std::filesystem::directory_iterator(folder)) {
    entries.push_back(entry.path().string());
  }
  const std::optional<std::uint64_t> sectors = sectorsFor(bytes);
  if (!sectors) {
    throw std::runtime_error("the drive's files (" + std::to_string(bytes) +
                             " bytes) would not fit a FAT drive");
  }
  try {
    // FAT16 up to 2 GiB, FAT32 above; the disk image sparse until written.
    std::vector<std::string> format = {"-i", image_.string(), "-C", "-T", std::to_string(*sectors),
                                       "-h", "64", "-s", "32", "-v", "VELMORA"};
    if (*sectors > (4ull << 20)) {
      format.push_back("-F");
    }
    format.push_back("::");
    runTool("mformat", format, deadline);
    if (!entries.empty()) {
      // Names as they stand (no 8.3 question asked), folders whole.
      std::vector<std::string> copy = {"-i", image_.string(), "-s", "-p", "-Q", "-D", "o"};
      copy.insert(copy.end(), entries.begin(), entries.end());
      copy.push_back("::/");
      runTool("mcopy", copy, deadline);
    }
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(image_, ignored);
    throw;
  }
}

FatImage::~FatImage() {
  std::error_code ignored;
  std::filesystem::remove(image_, ignored);
}

VariableStore::VariableStore(const std::filesystem::path &from, std::filesystem::path file)
    : file_(std::move(file)) {
  copyFile(from, file_);
}

VariableStore::~VariableStore() {
  std::error_code ignored;
  std::filesystem::remove(file_, ignored);
}

namespace {

// Writes all of Contents to Fd; false with errno set when it can't.
bool writeAllTo(int fd, std::string_view contents) {
  while (!contents.empty()) {
    const ssize_t written = ::write(fd, contents.data(), contents.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      errno = written < 0 ? errno : EIO;
      return false;
    }
    contents.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

[[noreturn]] void failed(int error, const std::string &what) {
  throw std::system_error(error, std::generic_category(), what);
}

// A file written over one that is there is written beside it and renamed
// into place once whole: a full disk or a kill half-way leaves the old file
// as it was, not a truncated one. A device or a pipe (/dev/stdout) is
// written as it is.
struct Replacement {
  std::filesystem::path target;
  std::filesystem::path written;
  int fd = -1;
};

Replacement openReplacement(const std::filesystem::path &to, const std::string &what) {
  std::error_code ignored;
  const auto status = std::filesystem::status(to, ignored);
  Replacement replacement{to, to, -1};
  if (status.type() == std::filesystem::file_type::regular ||
      status.type() == std::filesystem::file_type::not_found) {
    // Through a link to the file it names, which stays a link.
    if (std::filesystem::is_symlink(to, ignored)) {
      replacement.target = std::filesystem::canonical(to, ignored);
      if (ignored) {
        replacement.target = to;
      }
    }
    replacement.written = replacement.target;
    replacement.written += ".new." + std::to_string(::getpid());
    replacement.fd =
        ::open(replacement.written.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  } else {
    replacement.fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  }
  if (replacement.fd < 0) {
    failed(errno, what);
  }
  return replacement;
}

// Closes what openReplacement opened and, with no error so far, puts it in
// place; otherwise removes what was written beside.
void finishReplacement(Replacement &replacement, int error, const std::string &what) {
  if (::close(replacement.fd) != 0 && error == 0) {
    error = errno;
  }
  const bool beside = replacement.written != replacement.target;
  if (error == 0 && beside &&
      ::rename(replacement.written.c_str(), replacement.target.c_str()) != 0) {
    error = errno;
  }
  if (error != 0) {
    if (beside) {
      ::unlink(replacement.written.c_str());
    }
    failed(error, what);
  }
}

} // namespace

void copyFile(const std::filesystem::path &from, const std::filesystem::path &to, bool sync) {
  // Read and written here, with the system's own words for what went wrong
  // ("No space left on device", where a library's copy said "Input/output
  // error").
  const std::string what = "copy " + from.string() + " to " + to.string();
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    failed(errno, what);
  }
  // Writable, as copies of the packaged, read-only store must be.
  Replacement replacement;
  try {
    replacement = openReplacement(to, what);
  } catch (...) {
    ::close(in);
    throw;
  }
  const int out = replacement.fd;
  char buffer[1 << 16];
  int error = 0;
  while (error == 0) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      error = errno;
    } else if (got == 0) {
      break;
    } else if (!writeAllTo(out, std::string_view(buffer, static_cast<std::size_t>(got)))) {
      error = errno;
    }
  }
  if (error == 0 && sync && ::fsync(out) != 0) {
    error = errno;
  }
  ::close(in);
  finishReplacement(replacement, error, what);
  std::error_code ignored;
  if (std::filesystem::is_regular_file(to, ignored)) {
    std::filesystem::permissions(
        to, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
        std::filesystem::perm_options::add, ignored);
  }
}

void writeFile(const std::filesystem::path &file, std::string_view contents, bool sync) {
  const std::string what = "write " + file.string();
  Replacement replacement = openReplacement(file, what);
  int error = 0;
  if (!writeAllTo(replacement.fd, contents) || (sync && ::fsync(replacement.fd) != 0)) {
    error = errno;
  }
  finishReplacement(replacement, error, what);
}

void syncPath(const std::filesystem::path &path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    failed(errno, "sync " + path.string());
  }
  const int result = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  if (result != 0) {
    failed(error, "sync " + path.string());
  }
}

} // namespace velmora::qemu
