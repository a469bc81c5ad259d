// The cache folder: what fast boots and warm runs keep between runs, where
// each is kept and how it is switched, so that no run ever reads another
// run's half.
//
// - The fingerprints memo (Fingerprint.h), for the keys.
// - The fast boot's store template of each machine: vars-MACHINE-KEY.fd,
//   made beside its final name and renamed into place only once checked
//   whole (storeTemplateWhole()).
// - The saved machine of each machine: saved-MACHINE, a symbolic link to
//   the entry folder in use, whose files never change once it is in use.
//   A new entry is filled in a folder of its own (NewEntry), removed again
//   should the save fail or be interrupted, and put in use by renaming a
//   new link over the old one, under the folder's lock held exclusively;
//   a run reading an entry holds it shared until it has what it needs.
//
// Whatever another key, an interrupted run or an older layout left behind
// is pruned whenever an entry is put in use.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "Fingerprint.h"
#include "Machines.h"

namespace velmora::qemu {

// A saved machine's files in its entry folder: its state, the variable
// store it had, the key it was made under, and the fingerprint of the
// program QEMU's process ran (the one on PATH may be a wrapper script that
// starts the real one).
struct SavedMachineFiles {
  std::filesystem::path folder;
  std::filesystem::path state;
  std::filesystem::path variables;
  std::filesystem::path key;
  std::filesystem::path program;
};

SavedMachineFiles savedMachineIn(const std::filesystem::path &folder);

class CacheFolder;

// The cache folder's lock, held while this lives: shared to read an entry,
// exclusive to put one in use or to prune. Or the lock of one file in it
// (a store template's, which boots side by side wait on while one makes it).
class CacheLock {
public:
  enum class Kind { Shared, Exclusive };
  CacheLock(const CacheFolder &cache, Kind kind);
  CacheLock(const std::filesystem::path &file, Kind kind);
  ~CacheLock();
  CacheLock(const CacheLock &) = delete;
  CacheLock &operator=(const CacheLock &) = delete;

private:
  int fd_;
};

// A saved machine's entry being made: its folder is removed with all in it
// unless publish() put it in use.
class NewEntry {
public:
  NewEntry(const CacheFolder &cache, const Machine &machine);
  ~NewEntry();
  NewEntry(const NewEntry &) = delete;
  NewEntry &operator=(const NewEntry &) = delete;

  SavedMachineFiles files() const { return savedMachineIn(folder_); }
  // Puts the entry in use for its machine, under the exclusive lock, and
  // prunes the one it replaces.
  void publish();

private:
  const CacheFolder &cache_;
  const Machine &machine_;
  std::filesystem::path folder_;
  bool published_ = false;
};

class CacheFolder {
public:
  // Throws std::filesystem::filesystem_error when Folder can't be made or
  // written (a read-only cache, a file in its place).
  explicit CacheFolder(std::filesystem::path folder);

  const std::filesystem::path &path() const { return folder_; }
  const FileFingerprints &fingerprints() const { return prints_; }

  // Where the machine's store template is kept, by its key.
  std::filesystem::path storeTemplate(const Machine &machine, std::string_view key) const;
  // Renames a template made at Made into place as Template, under the
  // exclusive lock, and prunes the machine's templates of other keys.
  void publishStoreTemplate(const std::filesystem::path &made,
                            const std::filesystem::path &storeTemplate,
                            const Machine &machine) const;

  // The machine's saved machine in use, if any: read while a shared lock is
  // held, its files stay as they are until that lock is let go.
  std::optional<SavedMachineFiles> savedMachine(const Machine &machine) const;
  // Stops using Entry for the machine, if it still is the one in use.
  void dropSavedMachine(const Machine &machine, const SavedMachineFiles &entry) const;

  // Removes what nothing uses: entries that are not in use, a dead run's
  // half-made ones, the templates of other keys, an older layout's folders.
  // Under the exclusive lock.
  void prune() const;

private:
  friend class CacheLock;
  friend class NewEntry;
  std::filesystem::path link(const Machine &machine) const;

  std::filesystem::path folder_;
  FileFingerprints prints_;
};

// What a saved machine's files are: whole as its save wrote them under
// Key, made under another key (other firmware files, QEMU, loader or line:
// nothing wrong with it), or damaged (Why says how). Its save writes the
// key, then the state's size, into the key file; the store must stand for
// the firmware's store Packaged (storeTemplateWhole()). The program is
// checked once QEMU runs.
struct SavedMachineCheck {
  enum class Kind { Whole, OtherKey, Damaged } kind;
  std::string why = {};
};
SavedMachineCheck checkSavedMachine(const SavedMachineFiles &files, std::string_view key,
                                    const std::filesystem::path &packaged);
// The key file's contents for a state of StateSize bytes.
std::string savedMachineKeyFile(std::string_view key, std::uintmax_t stateSize);
inline bool savedMachineValid(const SavedMachineFiles &files, std::string_view key,
                              const std::filesystem::path &packaged) {
  return checkSavedMachine(files, key, packaged).kind == SavedMachineCheck::Kind::Whole;
}

// Whether Store can stand for the firmware's store Packaged: as large as
// it, and a firmware volume (a store cut short or never written is not).
bool storeTemplateWhole(const std::filesystem::path &store,
                        const std::filesystem::path &packaged);

// The process a half-made entry's name holds is gone.
bool processGone(pid_t pid);

} // namespace velmora::qemu
