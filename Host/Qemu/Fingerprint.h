// Fingerprints of bytes and of whole files, for the keys of what the runner
// keeps between boots (Cache.h).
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
// and a warm run needs several. A version is fileVersion()'s.
class FileFingerprints {
public:
  explicit FileFingerprints(std::filesystem::path memo) : memo_(std::move(memo)) {}

  // Throws std::runtime_error when the file can't be read.
  std::string of(const std::filesystem::path &file) const;

  // The memo's size past which it starts over.
  static constexpr std::uintmax_t kMemoLimit = 64 * 1024;

private:
  std::filesystem::path memo_;
};

// A file's version: its device, inode, size, modification and change time.
// A package upgrade, a rebuild or a copy over it gives it a new one.
std::string fileVersion(const std::filesystem::path &file);

} // namespace velmora::qemu
