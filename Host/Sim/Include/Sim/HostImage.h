// An application image built for the host: a shared module whose only
// export is the UEFI image entry.
#pragma once

#include <Uefi.h>

#include <string>

namespace Sim {

class HostImage {
public:
  // Loads the module; on failure Loaded() is false and Error() says why.
  explicit HostImage(const std::string &Path);
  ~HostImage();
  HostImage(const HostImage &) = delete;
  HostImage &operator=(const HostImage &) = delete;

  bool Loaded() const { return Entry != nullptr; }
  const std::string &Error() const { return Failure; }
  const std::string &Path() const { return ModulePath; }
  EFI_IMAGE_ENTRY_POINT EntryPoint() const { return Entry; }
  // Where the module was mapped, for the loaded-image protocol.
  VOID *Base() const { return ImageBase; }

private:
  std::string ModulePath;
  std::string Failure;
  VOID *Module = nullptr;
  VOID *ImageBase = nullptr;
  EFI_IMAGE_ENTRY_POINT Entry = nullptr;
};

} // namespace Sim
