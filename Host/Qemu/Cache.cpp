#include "Cache.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <system_error>

namespace velmora::qemu {

namespace {

constexpr std::string_view kSaved = "saved-";
constexpr std::string_view kNew = ".new-";
constexpr std::string_view kLink = ".link-";

// A name no other run and no other entry of this run has: the process and
// a count.
std::string uniqueSuffix() {
  static std::atomic<unsigned> next{0};
  return std::to_string(::getpid()) + "-" + std::to_string(next++);
}

// The process named after Marker in Name ("saved-IA32.new-123-0" -> 123).
std::optional<pid_t> pidAfter(std::string_view name, std::string_view marker) {
  const std::size_t at = name.find(marker);
  if (at == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view digits = name.substr(at + marker.size());
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (error != std::errc() || end == digits.data() || pid <= 0) {
    return std::nullopt;
  }
  return pid;
}

bool isKey(std::string_view text) {
  return text.size() == 16 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// A store template's name up to its key: vars-MACHINE-KEY.fd.
std::string storeTemplatePrefix(const Machine &machine) {
  return "vars-" + std::string(machine.name) + "-";
}

void removeQuietly(const std::filesystem::path &path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

// The folder's names on the disk (a rename into place).
void syncFolder(const std::filesystem::path &folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) {
    const int error = errno;
    if (fd >= 0) {
      ::close(fd);
    }
    throw std::system_error(error, std::generic_category(), "sync " + folder.string());
  }
  ::close(fd);
}

} // namespace

bool processGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

SavedMachineFiles savedMachineIn(const std::filesystem::path &folder) {
  return {folder, folder / "machine", folder / "vars.fd", folder / "key", folder / "program"};
}

namespace {

// File opened (made if need be) and flocked; What names it in the error.
int lockedFile(const std::filesystem::path &file, CacheLock::Kind kind, const std::string &what) {
  const int fd = ::open(file.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  if (fd < 0 || ::flock(fd, kind == CacheLock::Kind::Shared ? LOCK_SH : LOCK_EX) != 0) {
    const int error = errno;
    if (fd >= 0) {
      ::close(fd);
    }
    throw std::system_error(error, std::generic_category(), what);
  }
  return fd;
}

} // namespace

CacheLock::CacheLock(const CacheFolder &cache, Kind kind)
    : fd_(lockedFile(cache.path() / "lock", kind,
                     "lock the cache folder " + cache.path().string())) {}

CacheLock::CacheLock(const std::filesystem::path &file, Kind kind)
    : fd_(lockedFile(file, kind, "lock " + file.string())) {}

CacheLock::~CacheLock() { ::close(fd_); }

NewEntry::NewEntry(const CacheFolder &cache, const Machine &machine)
    : cache_(cache), machine_(machine),
      folder_(cache.link(machine).string() + std::string(kNew) + uniqueSuffix()) {
  std::filesystem::create_directory(folder_);
}

NewEntry::~NewEntry() {
  if (!published_) {
    removeQuietly(folder_);
  }
}

void NewEntry::publish() {
  const std::string suffix = uniqueSuffix();
  const std::filesystem::path link = cache_.link(machine_);
  const std::filesystem::path entry = link.string() + "." + suffix;
  const std::filesystem::path newLink = link.string() + std::string(kLink) + suffix;
  const CacheLock lock(cache_, CacheLock::Kind::Exclusive);
  std::filesystem::rename(folder_, entry);
  folder_ = entry;
  try {
    std::filesystem::create_directory_symlink(entry.filename(), newLink);
    // An older layout's real folder under the link's name can't be renamed
    // over.
    if (std::filesystem::is_directory(std::filesystem::symlink_status(link))) {
      std::filesystem::remove_all(link);
    }
    std::filesystem::rename(newLink, link);
    syncFolder(cache_.path());
  } catch (...) {
    removeQuietly(newLink);
    throw;
  }
  published_ = true;
  cache_.prune();
}

CacheFolder::CacheFolder(std::filesystem::path folder)
    : folder_(std::move(folder)), prints_(folder_ / "fingerprints") {
  std::filesystem::create_directories(folder_);
  if (::access(folder_.c_str(), W_OK) != 0) {
    throw std::filesystem::filesystem_error("can't write the cache folder", folder_,
                                            std::error_code(errno, std::generic_category()));
  }
}

std::filesystem::path CacheFolder::link(const Machine &machine) const {
  return folder_ / (std::string(kSaved) + std::string(machine.name));
}

std::filesystem::path CacheFolder::storeTemplate(const Machine &machine,
                                                 std::string_view key) const {
  return folder_ / (storeTemplatePrefix(machine) + std::string(key) + ".fd");
}

void CacheFolder::publishStoreTemplate(const std::filesystem::path &made,
                                       const std::filesystem::path &storeTemplate,
                                       const Machine &machine) const {
  const CacheLock lock(*this, CacheLock::Kind::Exclusive);
  std::filesystem::rename(made, storeTemplate);
  const std::string prefix = storeTemplatePrefix(machine);
  for (const auto &entry : std::filesystem::directory_iterator(folder_)) {
    const std::string name = entry.path().filename().string();
    // vars-MACHINE-KEY.fd and its lock, for another key.
    const std::size_t end = name.find(".fd");
    if (name.rfind(prefix, 0) == 0 && end != std::string::npos &&
        isKey(std::string_view(name).substr(prefix.size(), end - prefix.size())) &&
        name.compare(0, end + 3, storeTemplate.filename().string()) != 0 &&
        (name.size() == end + 3 || name.substr(end) == ".fd.lock")) {
      removeQuietly(entry.path());
    }
  }
  prune();
}

std::optional<SavedMachineFiles> CacheFolder::savedMachine(const Machine &machine) const {
  std::error_code error;
  const std::filesystem::path target = std::filesystem::read_symlink(link(machine), error);
  if (error || target.empty()) {
    return std::nullopt;
  }
  return savedMachineIn(folder_ / target);
}

void CacheFolder::dropSavedMachine(const Machine &machine, const SavedMachineFiles &entry) const {
  const CacheLock lock(*this, CacheLock::Kind::Exclusive);
  const std::optional<SavedMachineFiles> current = savedMachine(machine);
  if (current && current->folder == entry.folder) {
    std::filesystem::remove(link(machine));
  }
  prune();
}

void CacheFolder::prune() const {
  for (const auto &entry : std::filesystem::directory_iterator(folder_)) {
    const std::string name = entry.path().filename().string();
    const std::optional<pid_t> maker =
        name.find(kNew) != std::string::npos ? pidAfter(name, kNew) : pidAfter(name, kLink);
    if (maker) {
      // Half made, by a run that is gone.
      if (processGone(*maker)) {
        removeQuietly(entry.path());
      }
      continue;
    }
    if (name.rfind(kSaved, 0) == 0) {
      const std::size_t dot = name.find('.');
      const std::filesystem::path linkName = folder_ / name.substr(0, dot);
      if (dot == std::string::npos) {
        // The link itself; an older layout had a folder here.
        if (!entry.is_symlink()) {
          removeQuietly(entry.path());
        }
        continue;
      }
      std::error_code error;
      const std::filesystem::path target = std::filesystem::read_symlink(linkName, error);
      if (error || target != entry.path().filename()) {
        removeQuietly(entry.path());
      }
      continue;
    }
    // An older layout's store templates, keyed without their machine.
    if (name.rfind("vars-", 0) == 0 && name.size() >= 24 &&
        isKey(std::string_view(name).substr(5, 16)) && name.compare(21, 3, ".fd") == 0) {
      removeQuietly(entry.path());
    }
  }
}

std::string savedMachineKeyFile(std::string_view key, std::uintmax_t stateSize) {
  return std::string(key) + "\n" + std::to_string(stateSize) + "\n";
}

SavedMachineCheck checkSavedMachine(const SavedMachineFiles &files, std::string_view key,
                                    const std::filesystem::path &packaged) {
  std::ifstream in(files.key);
  std::string stored;
  std::string stateSize;
  if (!in || !std::getline(in, stored) || stored != key) {
    return {SavedMachineCheck::Kind::OtherKey};
  }
  using Kind = SavedMachineCheck::Kind;
  std::error_code error;
  const std::uintmax_t state = std::filesystem::file_size(files.state, error);
  if (error) {
    return {Kind::Damaged, "its state is gone"};
  }
  if (!std::getline(in, stateSize) || stateSize != std::to_string(state)) {
    return {Kind::Damaged, "its state is " + std::to_string(state) + " bytes, not the " +
                               (stateSize.empty() ? std::string("(unrecorded)") : stateSize) +
                               " its save wrote"};
  }
  if (state == 0) {
    return {Kind::Damaged, "its state is empty"};
  }
  const std::uintmax_t variables = std::filesystem::file_size(files.variables, error);
  if (error) {
    return {Kind::Damaged, "its vars.fd is gone"};
  }
  if (!storeTemplateWhole(files.variables, packaged)) {
    return {Kind::Damaged, "its vars.fd is " + std::to_string(variables) +
                               " bytes, not a whole variable store"};
  }
  return {Kind::Whole};
}

bool storeTemplateWhole(const std::filesystem::path &store,
                        const std::filesystem::path &packaged) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(store, error);
  if (error || size != std::filesystem::file_size(packaged, error) || error) {
    return false;
  }
  // A firmware volume's header has its signature at byte 40.
  char signature[4] = {};
  std::ifstream in(store, std::ios::binary);
  in.seekg(40);
  in.read(signature, sizeof signature);
  return in && std::string_view(signature, 4) == "_FVH";
}

} // namespace velmora::qemu
