// velmora-enroll-file OUT DB.auth KEK.auth PK.auth: the file that enrolls a
// Secure Boot key set from the UEFI Shell in Setup Mode:
//   dmpstore -all -l OUT
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "DmpstoreFile.h"

namespace {

bool readFile(const char *path, std::vector<std::uint8_t> &bytes) {
  std::ifstream file(path, std::ios::binary);
  bytes.assign(std::istreambuf_iterator<char>(file), {});
  return file.good() || file.eof();
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s OUT DB.auth KEK.auth PK.auth\n", argv[0]);
    return 2;
  }
  std::vector<std::uint8_t> payloads[3];
  for (int index = 0; index < 3; index++) {
    if (!readFile(argv[2 + index], payloads[index]) || payloads[index].empty()) {
      std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[2 + index]);
      return 1;
    }
  }
  std::vector<std::uint8_t> out;
  for (const auto &variable : velmora::secureboot::enrollment(payloads[0], payloads[1], payloads[2])) {
    const auto record = velmora::secureboot::dmpstoreRecord(variable);
    out.insert(out.end(), record.begin(), record.end());
  }
  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char *>(out.data()), std::streamsize(out.size()));
  if (!file) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
    return 1;
  }
  return 0;
}
