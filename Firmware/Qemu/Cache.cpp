#include "Cache.h"

#include <fstream>

namespace velmora::qemu {

CacheFolder::CacheFolder(std::filesystem::path folder)
    : folder_(std::move(folder)), prints_(folder_ / "fingerprints") {
  std::filesystem::create_directories(folder_);
}

std::filesystem::path CacheFolder::storeTemplate(std::string_view key) const {
  return folder_ / ("vars-" + std::string(key) + ".fd");
}

SavedMachineFiles CacheFolder::savedMachine(const Machine &machine) const {
  const std::filesystem::path folder = folder_ / ("saved-" + std::string(machine.name));
  return {folder, folder / "machine", folder / "vars.fd", folder / "key", folder / "program"};
}

bool savedMachineValid(const SavedMachineFiles &files, std::string_view key) {
  std::ifstream in(files.key);
  std::string stored;
  if (!in || !std::getline(in, stored) || stored != key) {
    return false;
  }
  std::error_code error;
  return std::filesystem::file_size(files.state, error) > 0 && !error &&
         std::filesystem::is_regular_file(files.variables, error);
}

} // namespace velmora::qemu
