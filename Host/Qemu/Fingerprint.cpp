#include "Fingerprint.h"

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace velmora::qemu {

namespace {

constexpr std::uint64_t kMultiplier = 0xff51afd7ed558ccdu;

std::uint64_t rotate(std::uint64_t value, int bits) {
  return (value << bits) | (value >> (64 - bits));
}

} // namespace

void Fingerprint::mix(std::uint64_t word) {
  state_ = rotate((state_ ^ word) * kMultiplier, 29) + 0x85ebca6bu;
}

Fingerprint &Fingerprint::add(std::string_view bytes) {
  mix(bytes.size());
  std::size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data() + at, 8);
    mix(word);
  }
  std::uint64_t tail = 0;
  std::memcpy(&tail, bytes.data() + at, bytes.size() - at);
  mix(tail);
  length_ += bytes.size();
  return *this;
}

Fingerprint &Fingerprint::add(const std::vector<std::string> &pieces) {
  mix(pieces.size());
  for (const std::string &piece : pieces) {
    add(piece);
  }
  return *this;
}

Fingerprint &Fingerprint::addFile(const std::filesystem::path &file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    throw std::runtime_error("can't read " + file.string());
  }
  // Firmware files are up to 64 MB: read in large blocks, one piece each.
  std::string block(1 << 20, '\0');
  std::uint64_t blocks = 0;
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) {
      break;
    }
    add(std::string_view(block).substr(0, got));
    ++blocks;
  }
  if (in.bad()) {
    throw std::runtime_error("can't read " + file.string());
  }
  mix(blocks);
  return *this;
}

std::string Fingerprint::hex() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::uint64_t value = state_;
  // A last mixing round, so that inputs that differ late differ in every
  // digit.
  value ^= length_;
  value ^= value >> 33;
  value *= kMultiplier;
  value ^= value >> 33;
  std::string text(16, '0');
  for (int digit = 15; digit >= 0; --digit) {
    text[static_cast<std::size_t>(digit)] = kHex[value & 0xf];
    value >>= 4;
  }
  return text;
}

std::string fileVersion(const std::filesystem::path &file) {
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0) {
    throw std::runtime_error("can't read " + file.string());
  }
  // The change time too: no one can set it, and a copy over the file that
  // keeps its size and modification time (cp -a) still changes it.
  const auto time = [](const timespec &at) {
    return std::to_string(at.tv_sec) + "." + std::to_string(at.tv_nsec);
  };
  return std::to_string(status.st_dev) + " " + std::to_string(status.st_ino) + " " +
         std::to_string(status.st_size) + " " + time(status.st_mtim) + " " +
         time(status.st_ctim);
}

std::string FileFingerprints::of(const std::filesystem::path &file) const {
  const std::string version = fileVersion(file) + " ";
  {
    std::ifstream in(memo_);
    std::string line;
    while (std::getline(in, line)) {
      // The version, then the fingerprint (16 digits).
      if (line.size() == version.size() + 16 && line.compare(0, version.size(), version) == 0) {
        return line.substr(version.size());
      }
    }
  }
  const std::string print = Fingerprint().addFile(file).hex();
  // Old versions pile up: past a few hundred lines the memo starts over.
  std::error_code ignored;
  if (std::filesystem::file_size(memo_, ignored) > kMemoLimit) {
    std::filesystem::remove(memo_, ignored);
  }
  // One short line appended at once: boots side by side may each add one. A
  // memo that can't be written (a read-only cache) only costs the reading.
  std::ofstream(memo_, std::ios::app) << (version + print + "\n");
  return print;
}

} // namespace velmora::qemu
