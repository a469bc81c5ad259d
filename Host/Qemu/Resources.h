// The resources of one boot, each a scoped helper that cleans up after
// itself, so that a boot is the list of what it needs and a failure in any
// one unwinds the ones made before it: the work folder (QEMU's sockets and
// temporary files), the FAT drive's folder, the variable store's copy and
// the TPM (a swtpm of its own). The serial console's pipes are the QEMU
// process's own (Process.h).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Guest.h"
#include "Process.h"
#include "Qmp.h"

namespace velmora::qemu {

// A private folder for one boot, removed with everything in it.
class WorkFolder {
public:
  WorkFolder();
  ~WorkFolder();
  WorkFolder(const WorkFolder &) = delete;
  WorkFolder &operator=(const WorkFolder &) = delete;
  const std::filesystem::path &path() const { return path_; }

private:
  std::filesystem::path path_;
};

// The folder shown to the guest as its FAT drive: Files, and the script
// under ScriptName. Throws std::invalid_argument for a path that leaves the
// drive.
class FatDrive {
public:
  FatDrive(std::filesystem::path folder, const std::vector<DriveFile> &files,
           std::string_view scriptName, std::string_view script);
  ~FatDrive();
  FatDrive(const FatDrive &) = delete;
  FatDrive &operator=(const FatDrive &) = delete;
  const std::filesystem::path &path() const { return folder_; }

private:
  std::filesystem::path folder_;
};

// A boot's own writable copy of a variable store, at File.
class VariableStore {
public:
  VariableStore(const std::filesystem::path &from, std::filesystem::path file);
  ~VariableStore();
  VariableStore(const VariableStore &) = delete;
  VariableStore &operator=(const VariableStore &) = delete;
  const std::filesystem::path &path() const { return file_; }

private:
  std::filesystem::path file_;
};

// A TPM 1.2 for one boot (swtpm's default), its state in StateFolder, on
// Socket. It ends with QEMU's connection; the destructor makes sure.
class Tpm {
public:
  Tpm(std::filesystem::path socket, const std::filesystem::path &stateFolder,
      Clock::time_point deadline);
  const std::filesystem::path &socket() const { return socket_; }

private:
  std::filesystem::path socket_;
  std::optional<ChildProcess> process_;
};

// Copies a file over To, writable (copies of the packaged, read-only store
// must be).
void copyFile(const std::filesystem::path &from, const std::filesystem::path &to);
void writeFile(const std::filesystem::path &file, std::string_view contents);

} // namespace velmora::qemu
