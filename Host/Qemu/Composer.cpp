// The composer of a run: everything it needs checked before anything boots,
// then the way chosen (BootPaths.h), and the fall back from a saved machine
// that does not answer to a fast boot, and from a firmware that hung in its
// own start to one more boot.
#include "Guest.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <stdexcept>

#include "BootPaths.h"
#include "DriveNames.h"
#include "SavedMachine.h"

#include <LoaderScript.h>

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
  if (options.shellDrive) {
    // The runner's scripts, and on the ways through the loader (a warm run
    // may fall back to a fast boot) the loader at the removable-media path.
    std::vector<std::string> reserved = {"startup.nsh", LOADER_SCRIPT_NAME};
    if (options.path != BootPath::Plain) {
      reserved.emplace_back(machine->removableBootPath);
      reserved.emplace_back(RestoredShell::kScriptName);
    }
    if (const std::string problem = driveFilesProblem(options.files, reserved);
        !problem.empty()) {
      throw Refused(problem);
    }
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
  // The warm run's drive is a FAT disk image made with mtools.
  if (options.path == BootPath::Warm && !options.cacheDirectory.empty()) {
    for (const char *tool : {"mformat", "mcopy"}) {
      if (!findProgram(tool)) {
        throw Refused(std::string(tool) + " not found" + packages);
      }
    }
  }
  if (options.screenshot) {
    if (const std::string problem = outputFileProblem(*options.screenshot); !problem.empty()) {
      throw Refused("--screenshot " + options.screenshot->string() + ": " + problem);
    }
  }
  if (options.screenshot && options.screenshotText.empty() &&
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
      .rules = options,
      .screenshot = options.screenshot,
      .start = start,
      .deadline = start + options.timeout,
  };
}

// The notice for a cache folder that can't be used.
std::string unusableCache(const std::exception &error) {
  return "the cache folder can't be used (" + std::string(error.what()) +
         "): booting from scratch";
}

// A boot from scratch, with the notice why.
GuestResult fastBootWithout(const BootFiles &files, const BootPlan &plan, const Watchers &watchers,
                            const std::string &notice) {
  GuestResult result = fastBoot(files, plan, watchers, files.variables);
  result.notices.insert(result.notices.begin(), notice);
  return result;
}

// The fast boot on the store template, made first when there is none.
GuestResult fastRun(const BootFiles &files, const BootPlan &plan, const Watchers &watchers,
                    const std::filesystem::path &cacheFolder) {
  if (cacheFolder.empty()) {
    return fastBoot(files, plan, watchers, files.variables);
  }
  std::filesystem::path store;
  try {
    store = storeTemplate(files, plan, CacheFolder(cacheFolder));
  } catch (const std::filesystem::filesystem_error &error) {
    return fastBootWithout(files, plan, watchers, unusableCache(error));
  } catch (const std::exception &error) {
    return fastBootWithout(files, plan, watchers,
                           "could not make the store template (" + std::string(error.what()) +
                               "): booting on the firmware's own store");
  }
  return fastBoot(files, plan, watchers, store);
}

GuestResult warmRun(const BootFiles &files, const BootPlan &plan, const Watchers &watchers,
                    const std::filesystem::path &cacheFolder) {
  if (cacheFolder.empty()) {
    return fastRun(files, plan, watchers, cacheFolder);
  }
  std::optional<CacheFolder> cache;
  std::filesystem::path storeFile;
  bool templateMade = false;
  SavedMachineCheck check{SavedMachineCheck::Kind::OtherKey};
  SavedMachineFiles entry;
  // A cache that can't be made or read: a boot from scratch.
  try {
    cache.emplace(cacheFolder);
    check = savedMachineReady(files, plan, *cache, entry);
    storeFile = storeTemplateFile(files, plan, *cache);
    templateMade = storeTemplateWhole(storeFile, files.variables);
  } catch (const std::exception &error) {
    return fastBootWithout(files, plan, watchers, unusableCache(error));
  }
  std::vector<std::string> notices;
  // Why the saved machine in use was dropped, for the notice.
  std::string dropped;
  const auto drop = [&](const SavedMachineFiles &which) {
    try {
      if (!which.folder.empty()) {
        cache->dropSavedMachine(*files.machine, which);
      }
    } catch (const std::exception &dropError) {
      notices.push_back(std::string("could not drop the saved machine: ") + dropError.what());
    }
  };
  if (check.kind == SavedMachineCheck::Kind::Whole) {
    try {
      return restoreMachine(files, plan, watchers, *cache);
    } catch (const SavedMachineUnanswered &error) {
      dropped = "did not answer as expected (" + std::string(error.what()) + ")";
      drop(error.entry);
    }
  } else if (check.kind == SavedMachineCheck::Kind::Damaged) {
    // Its files are not what its save wrote: it never restores again.
    dropped = "was damaged (" + check.why + ")";
    drop(entry);
  }
  // A new one is made beside this run's own boot, on its own QEMU, and so
  // is the store template when there is none yet: this run boots on the
  // firmware's own store rather than wait for it.
  std::future<void> saving =
      std::async(std::launch::async, [&] { saveMachine(files, plan, *cache); });
  std::future<void> makingTemplate;
  if (!templateMade) {
    makingTemplate =
        std::async(std::launch::async, [&] { (void)storeTemplate(files, plan, *cache); });
  }
  GuestResult result = fastBoot(files, plan, watchers, templateMade ? storeFile : files.variables);
  const Clock::time_point bootEnded = Clock::now();
  result.bootEnded = std::chrono::duration<double>(bootEnded - plan.start);
  std::string saveFailure;
  try {
    saving.get();
  } catch (const std::exception &error) {
    saveFailure = error.what();
  }
  // The notice says what became of the save, once it is known.
  const std::string instead = std::string(bootPathName(result.bootedAs)) + " instead";
  if (!dropped.empty()) {
    notices.insert(notices.begin(),
                   "the saved machine " + dropped + ": dropped; " + instead +
                       (saveFailure.empty() ? ", and the machine saved again"
                                            : ", and the machine could not be saved again: " +
                                                  saveFailure));
  } else if (!saveFailure.empty()) {
    notices.push_back("could not save the machine for warm runs: " + saveFailure);
  }
  if (makingTemplate.valid()) {
    try {
      makingTemplate.get();
    } catch (const std::exception &error) {
      notices.push_back(std::string("could not make the store template: ") + error.what());
    }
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

std::string outputFileProblem(const std::filesystem::path &file) {
  const std::filesystem::path folder =
      file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) {
    return "no folder " + folder.string();
  }
  if (::access(folder.c_str(), W_OK) != 0) {
    return "the folder " + folder.string() + " can't be written";
  }
  if (std::filesystem::is_directory(file, error)) {
    return "a folder, not a file";
  }
  if (std::filesystem::exists(file, error) && ::access(file.c_str(), W_OK) != 0) {
    return "the file can't be written";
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
    if (options.onStarting) {
      options.onStarting(files);
    }
    const Watchers watchers = {options.onSerial, options.keyboard, options.onKeys,
                               options.qemuOptions};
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
