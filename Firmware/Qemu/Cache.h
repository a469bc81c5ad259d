// The cache folder: what fast boots and warm runs keep between runs (the
// fast boot's store template per firmware and machine line, the saved
// machine per architecture), where each is kept and under what key. Keys are
// Fingerprint.h's.
#pragma once

#include <filesystem>
#include <string_view>

#include "Fingerprint.h"
#include "Machines.h"

namespace velmora::qemu {

// The saved machine of one architecture: its state, the variable store it
// had, the key they were made under, and the fingerprint of the program
// QEMU's process ran (the one on PATH may be a wrapper script that starts
// the real one). One per architecture: a new one replaces the old.
struct SavedMachineFiles {
  std::filesystem::path folder;
  std::filesystem::path state;
  std::filesystem::path variables;
  std::filesystem::path key;
  std::filesystem::path program;
};

class CacheFolder {
public:
  explicit CacheFolder(std::filesystem::path folder);

  const std::filesystem::path &path() const { return folder_; }
  const FileFingerprints &fingerprints() const { return prints_; }

  // Where a fast boot's store template is kept, by its key.
  std::filesystem::path storeTemplate(std::string_view key) const;
  SavedMachineFiles savedMachine(const Machine &machine) const;

private:
  std::filesystem::path folder_;
  FileFingerprints prints_;
};

// Whether Files hold a whole saved machine made under Key (the program is
// checked once QEMU runs).
bool savedMachineValid(const SavedMachineFiles &files, std::string_view key);

} // namespace velmora::qemu
