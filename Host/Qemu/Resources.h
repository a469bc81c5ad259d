// The resources of one boot, each a scoped helper that cleans up after
// itself, so that a boot is the list of what it needs and a failure in any
// one unwinds the ones made before it: the work folder (QEMU's sockets and
// temporary files), the FAT drive's folder and the variable store's copy
// (the TPM is FailedTpm.h's). The serial console's pipes are the QEMU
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

// A private folder for one boot, removed with everything in it: in TMPDIR,
// named velmora-qemu.PID.XXXXXX after the run's process, so that the first
// one a run makes can remove those of runs that are gone.
std::optional<pid_t> workFolderOwner(std::string_view name);
void pruneWorkFolders(const std::filesystem::path &base);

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

// A FAT disk image at Image holding what Folder holds, made with mtools
// (Debian's mtools), for a drive plugged into a running machine writable:
// room for the files twice over and 16 MiB more, at least 32 MiB. Throws
// std::runtime_error when it can't be made (the tools' words, a full disk
// named), or when the files would not fit a FAT32 drive.
class FatImage {
public:
  FatImage(const std::filesystem::path &folder, std::filesystem::path image,
           Clock::time_point deadline);
  ~FatImage();
  FatImage(const FatImage &) = delete;
  FatImage &operator=(const FatImage &) = delete;
  const std::filesystem::path &path() const { return image_; }

  // The image's size in 512-byte sectors for files of Bytes in all, or
  // none when they would not fit.
  static std::optional<std::uint64_t> sectorsFor(std::uintmax_t bytes);

private:
  std::filesystem::path image_;
};

// Runs Program with Arguments to its end, by Deadline; throws
// std::runtime_error with what it wrote to its stderr when it fails.
void runTool(const std::string &program, const std::vector<std::string> &arguments,
             Clock::time_point deadline);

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

// Copies a file over To, writable (copies of the packaged, read-only store
// must be); writes a file. With Sync, on the disk before they return. Each
// throws std::system_error with the system's words for what went wrong (a
// full disk is "No space left on device").
void copyFile(const std::filesystem::path &from, const std::filesystem::path &to,
              bool sync = false);
void writeFile(const std::filesystem::path &file, std::string_view contents, bool sync = false);
// A file or a folder (its names) on the disk.
void syncPath(const std::filesystem::path &path);

} // namespace velmora::qemu
