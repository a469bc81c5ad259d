#include "Resources.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace velmora::qemu {

WorkFolder::WorkFolder() {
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

VariableStore::VariableStore(const std::filesystem::path &from, std::filesystem::path file)
    : file_(std::move(file)) {
  copyFile(from, file_);
}

VariableStore::~VariableStore() {
  std::error_code ignored;
  std::filesystem::remove(file_, ignored);
}

Tpm::Tpm(std::filesystem::path socket, const std::filesystem::path &stateFolder,
         Clock::time_point deadline)
    : socket_(std::move(socket)) {
  std::filesystem::create_directory(stateFolder);
  // swtpm's options can't hold a comma, which the work folder's path may
  // (from TMPDIR): it starts in its state folder, with names from there.
  process_.emplace("swtpm",
                   std::vector<std::string>{"socket", "--tpmstate", "dir=.", "--ctrl",
                                            "type=unixio,path=" +
                                                std::filesystem::relative(socket_, stateFolder)
                                                    .string()},
                   std::map<std::string, std::string>{}, std::vector<int>{}, stateFolder);
  // QEMU gives up on a socket that is not there yet.
  while (!std::filesystem::exists(socket_)) {
    if (process_->poll() || Clock::now() >= deadline) {
      throw std::runtime_error("swtpm did not start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void copyFile(const std::filesystem::path &from, const std::filesystem::path &to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(
      to, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
      std::filesystem::perm_options::add);
}

void writeFile(const std::filesystem::path &file, std::string_view contents) {
  // With the system's own words for what went wrong ("No space left on
  // device").
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    throw std::system_error(errno, std::generic_category(), "write " + file.string());
  }
  while (!contents.empty()) {
    const ssize_t written = ::write(fd, contents.data(), contents.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      const int error = written < 0 ? errno : EIO;
      ::close(fd);
      throw std::system_error(error, std::generic_category(), "write " + file.string());
    }
    contents.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::close(fd) != 0) {
    throw std::system_error(errno, std::generic_category(), "write " + file.string());
  }
}

} // namespace velmora::qemu
