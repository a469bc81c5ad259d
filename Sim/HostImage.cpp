#include <Sim/HostImage.h>

#include <dlfcn.h>

namespace Sim {

HostImage::HostImage(const std::string &Path) : ModulePath(Path) {
  // RTLD_LOCAL keeps the module's symbols out of the host's namespace, as
  // a real image is linked against nothing but the tables it is handed.
  Module = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (Module == nullptr) {
    const char *Reason = dlerror();
    Failure = Reason != nullptr ? Reason : "cannot load " + Path;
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
