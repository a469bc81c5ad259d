// The fast boot: a boot from the reset vector too, with what slows it down
// left out. The loader at the removable-media path starts the shell straight
// into the script, the board's unused devices are off, a TPM is there to be
// found at once, and the variable store is the store template: a store as
// two boots in a row left it, made once and kept in the cache folder.
#include <unistd.h>

#include <system_error>

#include "BootPaths.h"

namespace velmora::qemu {

namespace {

// What the store template is made with: the fast line of the run's plan,
// nothing on its drive, nothing watching.
BootPlan makerPlan(const BootPlan &plan) {
  BootPlan maker;
  maker.graphics = plan.graphics;
  maker.start = plan.start;
  maker.deadline = plan.deadline;
  return maker;
}

// A file removed when this goes, unless it was renamed away first.
struct MadeFile {
  std::filesystem::path path;
  ~MadeFile() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
};

} // namespace

GuestResult fastBoot(const BootFiles &files, const BootPlan &plan, const Watchers &watchers,
                     const std::filesystem::path &store) {
  if (!plan.powerOff) {
    return plainBoot(files, plan, watchers, true);
  }
  return bootFromReset(files, plan, watchers, {.path = BootPath::Fast, .store = store});
}

std::filesystem::path storeTemplateFile(const BootFiles &files, const BootPlan &plan,
                                        const CacheFolder &cache) {
  // The very line the template's boots run, with placeholders for their
  // own paths.
  const MachineSetup line = resetSetup(files, makerPlan(plan),
                                       {.path = BootPath::Fast, .store = files.variables}, "WORK");
  const std::string key = Fingerprint()
                              .add(cache.fingerprints().of(files.code))
                              .add(cache.fingerprints().of(files.variables))
                              .add(machineLineShape(*files.machine, line))
                              .hex();
  return cache.storeTemplate(*files.machine, key);
}

std::filesystem::path storeTemplate(const BootFiles &files, const BootPlan &plan,
                                    const CacheFolder &cache) {
  const std::filesystem::path store = storeTemplateFile(files, plan, cache);
  const auto whole = [&] {
    return std::filesystem::exists(store) && storeTemplateWhole(store, files.variables);
  };
  if (whole()) {
    return store;
  }
  // Boots side by side wait for the one that makes the template.
  const CacheLock lock(store.string() + ".lock", CacheLock::Kind::Exclusive);
  if (whole()) {
    return store;
  }
  // One that is not whole (cut short by a full disk, say) is made again.
  std::filesystem::remove(store);
  const BootPlan maker = makerPlan(plan);
  const MadeFile made{store.string() + ".new-" + std::to_string(::getpid())};
  std::filesystem::path from = files.variables;
  for (int boot = 0; boot < 2; ++boot) {
    const GuestResult booted = bootFromReset(
        files, maker, {}, {.path = BootPath::Fast, .store = from, .keepStore = made.path});
    if (!booted.ok() || !booted.poweredOff) {
      throw std::runtime_error(booted.ok() ? "no power off" : booted.failure);
    }
    from = made.path;
  }
  if (!storeTemplateWhole(made.path, files.variables)) {
    throw std::runtime_error("the store the boots left is not whole");
  }
  cache.publishStoreTemplate(made.path, store, *files.machine);
  return store;
}

} // namespace velmora::qemu
