// What makes a boot fast, on the host's side: the fingerprints that key what
// the runner keeps between boots (a warm variable store per firmware and
// machine line, the saved machine), and where those are kept.
//
// A fingerprint covers file contents, not names or dates: a firmware package
// upgraded in place, a rebuilt loader or another QEMU each give another key,
// and whatever was kept under the old one is made again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "Machines.h"

namespace velmora::qemu {

class Fingerprint {
public:
  // Each piece counts with its length, so "ab" then "c" is not "a" then "bc".
  Fingerprint &add(std::string_view bytes);
  Fingerprint &add(const std::vector<std::string> &pieces);
  // The file's whole contents; throws std::runtime_error when it can't be
  // read.
  Fingerprint &addFile(const std::filesystem::path &file);
  // 16 hex digits.
  std::string hex() const;

private:
  void mix(std::uint64_t word);

  std::uint64_t state_ = 0x9e3779b97f4a7c15u;
  std::uint64_t length_ = 0;
};

// The fingerprints of whole files, each worked out once per version of the
// file and kept in a memo file: the AArch64 firmware's files are 64 MB each,
// and a warm run needs several. A version is the file's device, inode, size
// and modification time (a package upgrade or a rebuild gives each file a
// new one).
class FileFingerprints {
public:
  explicit FileFingerprints(std::filesystem::path memo) : memo_(std::move(memo)) {}

  // Throws std::runtime_error when the file can't be read.
  std::string of(const std::filesystem::path &file) const;

private:
  std::filesystem::path memo_;
};

// The machine line with the per-boot paths (work folder, sockets) replaced
// by fixed names, so that it is the same for every boot of one machine and
// can go into a fingerprint; the firmware files are fingerprinted by their
// contents instead.
std::vector<std::string> machineLineShape(const Machine &machine, MachineSetup setup);

// Where a fast boot's warm variable-store template is kept, by its key.
std::filesystem::path warmStorePath(const std::filesystem::path &cache, std::string_view key);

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

SavedMachineFiles savedMachineFiles(const std::filesystem::path &cache, const Machine &machine);

// Whether Files hold a whole saved machine made under Key (the program is
// checked once QEMU runs).
bool savedMachineValid(const SavedMachineFiles &files, std::string_view key);

} // namespace velmora::qemu
