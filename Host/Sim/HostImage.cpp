#include <Sim/HostImage.h>

#include <dlfcn.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace Sim {

namespace {

// Why Path cannot be the host build of an image, or "" when it may be: the
// loader's own messages for these are misleading ("No such file or
// directory" for a file that exists but is not a shared object).
std::string NotAHostImage(const std::string &Path) {
  std::ifstream File(Path, std::ios::binary);
  if (!File) {
    return "cannot open " + Path + ": " + std::strerror(errno);
  }
  char Magic[4] = {};
  File.read(Magic, sizeof Magic);
  if (File.gcount() == 4 && std::memcmp(Magic,
                                        "\x7F"
                                        "ELF",
                                        4) == 0) {
    return "";
  }
  if (File.gcount() >= 2 && std::memcmp(Magic, "MZ", 2) == 0) {
    return Path + " is a UEFI (PE) image; the simulation runs the host build of an image, "
                  "a shared module such as build/HOST/Velmora.so";
  }
  return Path + " is not a loadable image: the simulation runs the host build of an image, "
                "a shared module such as build/HOST/Velmora.so";
}

} // namespace

HostImage::HostImage(const std::string &Path) : ModulePath(Path) {
  Failure = NotAHostImage(Path);
  if (!Failure.empty()) {
    return;
  }
  // A name without a slash would send dlopen searching the library path
  // rather than opening the file named. RTLD_LOCAL keeps the module's
  // symbols out of the host's namespace, as a real image is linked against
  // nothing but the tables it is handed.
  std::string Opened = Path.find('/') == Path.npos ? "./" + Path : Path;
  Module = dlopen(Opened.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (Module == nullptr) {
    const char *Reason = dlerror();
    Failure = "cannot load " + Path + (Reason != nullptr ? std::string(": ") + Reason : "");
    return;
  }
  VOID *Symbol = dlsym(Module, "_ModuleEntryPoint");
  if (Symbol == nullptr) {
    Failure = Path + " does not export _ModuleEntryPoint";
    return;
  }
  Dl_info Where = {};
  if (dladdr(Symbol, &Where) != 0) {
    ImageBase = Where.dli_fbase;
  }
  Entry = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(Symbol);
}

HostImage::~HostImage() {
  if (Module != nullptr) {
    dlclose(Module);
  }
}

} // namespace Sim
