// The composer of a run: everything it needs checked before anything boots,
// then the way chosen (BootPaths.h), and the fall back from a saved machine
// that does not answer to a fast boot, and from a firmware that hung in its
// own start to one more boot.
#include "Guest.h"

#include <signal.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <stdexcept>

#include "BootPaths.h"

namespace velmora::qemu {

namespace {

// A run that can't go ahead as asked: said before anything boots.
struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void ignoreBrokenPipes() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

void requireFile(const std::filesystem::path &file, const std::string &what) {
  if (!std::filesystem::is_regular_file(file)) {
    throw Refused(what + " not found: " + file.string());
  }
}

// The machine, its firmware files, QEMU and every file of the run, found.
BootFiles checkRun(const GuestOptions &options) {
  const Machine *const machine =
      findMachine(options.architecture, options.firmware, options.secureBoot);
  if (machine == nullptr) {
    throw Refused("no such machine for this architecture");
  }
  BootFiles files = {
      .machine = machine,
      .qemu = options.qemu.empty() ? std::string(machine->qemu) : options.qemu,
      .code = options.firmwareCode.empty() ? std::filesystem::path(machine->firmwareCode)
                                           : options.firmwareCode,
      .variables = options.firmwareVariables.empty()
                       ? std::filesystem::path(machine->firmwareVariables)
                       : options.firmwareVariables,
      .loader = options.loader,
  };
  const std::string packages = " (Debian packages " + std::string(machine->packages) + ")";
  requireFile(files.code, "firmware code" + packages);
  if (!files.variables.empty()) {
    requireFile(files.variables, "firmware variable store" + packages);
  }
  for (const DriveFile &file : options.files) {
    requireFile(file.source, "file for the FAT drive");
  }
  for (const DiskImage &disk : options.disks) {
    requireFile(disk.image, "disk image");
  }
  if (!findProgram(files.qemu)) {
    throw Refused(files.qemu + " not found" + packages);
  }
  if (options.path != BootPath::Plain) {
    if (machine->firmware != Firmware::Ovmf || !options.shellDrive || files.variables.empty()) {
      throw Refused("a fast boot or a warm run is for the OVMF shell and its drive");
    }
    requireFile(files.loader, "the loader");
  }
  if ((options.path != BootPath::Plain || options.leanMachine) && machine->tpm &&
      !findProgram("swtpm")) {
    throw Refused("swtpm not found" + packages);
  }
  if (options.screenshot &&
      std::none_of(options.script.begin(), options.script.end(), isStatusReport)) {
    throw Refused("a screenshot needs a status report in the script");
  }
  return files;
}

BootPlan planOf(const GuestOptions &options, Clock::time_point start) {
  return {
      .files = options.files,
      .script = options.script,
      .shellDrive = options.shellDrive,
      .powerOff = options.powerOff,
      .disks = options.disks,
      .graphics = options.graphics,
      .pressKeys = options.pressKeys,
      .endText = options.endText,
      .scriptErrorEnds = options.scriptErrorEnds,
      .screenshot = options.screenshot,
      .start = start,
      .deadline = start + options.timeout,
  };
}

// The cache folder, or the reason it can't be used.
std::optional<CacheFolder> openCache(const std::filesystem::path &folder, std::string &notice) {
  try {
    return CacheFolder(folder);
  } catch (const std::exception &error) {
    notice = "the cache folder can't be used (" + std::string(error.what()) +
             "): booting from scratch";
    return std::nullopt;
  }
}

// Runs Work, or names what went wrong.
std::string attempt(const std::function<void()> &work) {
  try {
    work();
    return "";
  } catch (const std::exception &error) {
    return error.what();
  }
}

// The fast boot on the store template, made first when there is none.
GuestResult fastRun(const BootFiles &files, const BootPlan &plan, const Watchers &watchers,
                    const std::filesystem::path &cacheFolder) {
  std::string notice;
  std::filesystem::path store = files.variables;
  if (!cacheFolder.empty()) {
    if (const std::optional<CacheFolder> cache = openCache(cacheFolder, notice)) {
      if (const std::string error = attempt([&] { store = storeTemplate(files, plan, *cache); });
          !error.empty()) {
        notice = "could not make the store template (" + error +
                 "): booting on the firmware's own store";
      }
    }
  }
  GuestResult result = fastBoot(files, plan, watchers, store);
  if (!notice.empty()) {
    result.notices.insert(result.notices.begin(), notice);
  }
  return result;
}

GuestResult warmRun(const BootFiles &files, const BootPlan &plan, const Watchers &watchers,
                    const std::filesystem::path &cacheFolder) {
  // The drive plugged into a restored machine is read-only (QEMU makes a
  // FAT drive added while it runs no other way): a script that may write to
  // it boots fast, on a writable one.
  if (std::any_of(plan.script.begin(), plan.script.end(), redirects)) {
    return fastRun(files, plan, watchers, cacheFolder);
  }
  std::string notice;
  const std::optional<CacheFolder> cache =
      cacheFolder.empty() ? std::nullopt : openCache(cacheFolder, notice);
  if (!cache) {
    GuestResult result = fastBoot(files, plan, watchers, files.variables);
    if (!notice.empty()) {
      result.notices.insert(result.notices.begin(), notice);
    }
    return result;
  }
  std::string dropped;
  std::filesystem::path storeFile;
  bool templateMade = false;
  bool ready = false;
  // A cache that can't be read falls back like one that can't be made.
  if (const std::string error = attempt([&] {
        ready = savedMachineReady(files, plan, *cache);
        storeFile = storeTemplateFile(files, plan, *cache);
        templateMade = storeTemplateWhole(storeFile, files.variables);
      });
      !error.empty()) {
    GuestResult result = fastBoot(files, plan, watchers, files.variables);
    result.notices.insert(result.notices.begin(), "the cache folder can't be used (" + error +
                                                      "): booting from scratch");
    return result;
  }
  if (ready) {
    try {
      return restoreMachine(files, plan, watchers, *cache);
    } catch (const SavedMachineUnanswered &error) {
      if (!error.entry.folder.empty()) {
        attempt([&] { cache->dropSavedMachine(*files.machine, error.entry); });
      }
      dropped = error.what();
    }
  }
  // A new one is made beside this run's own boot, on its own QEMU, and so
  // is the store template when there is none yet: this run boots on the
  // firmware's own store rather than wait for it.
  std::future<std::string> saving = std::async(std::launch::async, [&] {
    return attempt([&] { saveMachine(files, plan, *cache); });
  });
  std::future<std::string> makingTemplate;
  if (!templateMade) {
    makingTemplate = std::async(std::launch::async, [&] {
      return attempt([&] { storeTemplate(files, plan, *cache); });
    });
  }
  GuestResult result = fastBoot(files, plan, watchers, templateMade ? storeFile : files.variables);
  const Clock::time_point bootEnded = Clock::now();
  std::vector<std::string> notices;
  if (!dropped.empty()) {
    notices.push_back("the saved machine did not answer as expected (" + dropped + "): " +
                      std::string(bootPathName(result.bootedAs)) +
                      " instead, and the machine saved again");
  }
  const std::string saveError = saving.get();
  if (!saveError.empty()) {
    notices.push_back("could not save the machine for warm runs: " + saveError);
  }
  if (makingTemplate.valid()) {
    if (const std::string error = makingTemplate.get(); !error.empty()) {
      notices.push_back("could not make the store template: " + error);
    }
  }
  if (saveError.empty()) {
    result.saved = std::chrono::duration<double>(bootEnded - plan.start);
  }
  result.notices.insert(result.notices.begin(), notices.begin(), notices.end());
  return result;
}

} // namespace

std::string_view bootPathName(BootPath path) {
  switch (path) {
  case BootPath::Plain:
    return "plain boot";
  case BootPath::Fast:
    return "fast boot";
  case BootPath::Warm:
    return "warm run";
  }
  return "";
}

GuestResult runGuest(const GuestOptions &options) {
  const Clock::time_point start = Clock::now();
  ignoreBrokenPipes();
  GuestResult result;
  try {
    const BootFiles files = checkRun(options);
    const BootPlan plan = planOf(options, start);
    const Watchers watchers = {options.onSerial, options.keyboard, options.onKeys};
    switch (options.path) {
    case BootPath::Plain:
      result = plainBoot(files, plan, watchers, options.leanMachine);
      break;
    case BootPath::Fast:
      result = fastRun(files, plan, watchers, options.cacheDirectory);
      break;
    case BootPath::Warm:
      result = warmRun(files, plan, watchers, options.cacheDirectory);
      break;
    }
  } catch (const Refused &error) {
    result.refused = true;
    result.failure = error.what();
  } catch (const std::exception &error) {
    result.failure = error.what();
  }
  result.elapsed = Clock::now() - start;
  return result;
}

GuestResult runGuestRetryingStall(const GuestOptions &options,
                                  const std::function<void(const GuestResult &)> &beforeRetry) {
  GuestResult result = runGuest(options);
  if (result.stalledBeforeShell()) {
    if (beforeRetry) {
      beforeRetry(result);
    }
    result = runGuest(options);
  }
  return result;
}

} // namespace velmora::qemu
