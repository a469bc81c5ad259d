// Velmora on real firmware under QEMU (OVMF for IA32 and X64, the Arm
// firmwares for AARCH64 and ARM): what its serial console shows, what the
// shell and the boot manager see it return. One run checks one
// architecture.
//
// Each test suite examines one boot. The boots of every suite selected to
// run, in this file and the others (Boots.h), are all started before the
// first test, each in its own QEMU, up to --boots of them at once. This
// file's suites are typed over the shell they run Velmora under, the
// firmware's and ours (ShellStart/Firmwares, ShellStart/Ours,
// ShellStart/OursOnUBoot), the runs at the prompt sharing one boot per
// shell (AtThePrompt/Firmwares, ...). Under the firmware's shell they
// are fast boots from the reset vector (fastBoot(): through the loader, on
// the store template kept in the build's cache folder), never a saved
// machine; under ours, and for the suite that is about the boot manager's
// own path, the boot manager's own way, on the same lean machine.
//
// Usage: velmora-firmware-tests [--arch ARCH] [--efi-dir DIR] [--boots N]
// [--list-boots] [gtest options]; DIR holds that architecture's Velmora.efi,
// VelmoraProbe.efi, VelmoraLoader.efi, Velmora-usb.img and secureboot/, N
// is how many boots run at once, the longest first. CTest runs each suite
// (its one boot) as a test of its own: --list-boots names them.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <Labels/Labels.h>

#include "Boots.h"
#include "Guest.h"
#include "ProbeReport.h"
#include "Screen.h"
#include "ShellScript.h"

namespace velmora::firmwaretests {

std::filesystem::path gEfiDirectory = VELMORA_EFI_DIR;
velmora::qemu::Architecture gArchitecture = velmora::qemu::Architecture::IA32;

std::filesystem::path velmoraEfi() { return gEfiDirectory / "Velmora.efi"; }

qemu::GuestOptions fastBoot() {
  qemu::GuestOptions options;
  options.path = qemu::BootPath::Fast;
  options.loader = gEfiDirectory / "VelmoraLoader.efi";
  options.cacheDirectory = VELMORA_CACHE_DIR;
  return options;
}

qemu::GuestOptions ourShellOnTheDrive() {
  qemu::GuestOptions options;
  options.leanMachine = true;
  options.files = {{std::string(qemu::machineFor(gArchitecture).removableBootPath),
                    gEfiDirectory / "VelmoraShell.efi"}};
  return options;
}

const qemu::Machine *secureBootMachine() {
  return qemu::findMachine(gArchitecture, qemu::Firmware::Ovmf, true);
}

std::filesystem::path secureBootFolder() { return gEfiDirectory / "secureboot"; }

bool hasSecureBootAmong(std::string_view names) {
  std::istringstream architectures{std::string(names)};
  for (std::string name; architectures >> name;) {
    if (qemu::parseArchitecture(name) == gArchitecture) {
      return secureBootMachine() != nullptr;
    }
  }
  return false;
}

namespace {

using velmora::labels::kLabels;
using velmora::labels::Label;
using velmora::qemu::GuestOptions;
using velmora::qemu::GuestResult;
using velmora::terminal::Attribute;
using velmora::terminal::Position;
using velmora::terminal::Screen;

std::filesystem::path probeEfi() { return gEfiDirectory / "VelmoraProbe.efi"; }

constexpr Position kEndCursor = {velmora::labels::kEndCursor.column,
                                 velmora::labels::kEndCursor.row};

constexpr Position cellOf(const Label &label) { return {label.column, label.row}; }

// ---------------------------------------------------------------------------
// The cases of the table-driven boots.

// Arguments Velmora must take no notice of. The first row has none: each
// other row must give exactly its serial bytes.
const std::vector<std::vector<std::string>> kArgumentRows = {
    {},
    {"-h"},
    {"--help", "extra", "1", "2", "3"},
    {"two words", "x=1", ""},
    {"%H", "%E", "^", ">", "#", "|"},
    {std::string(200, 'a')},
};

// Start attributes set by the probe before it runs Velmora: the lowest and
// the highest an EFI console takes among them.
const std::vector<Attribute> kStartAttributes = {0x1F, kShellAttribute, 0x4E, 0x70, 0x00, 0x7F};

// The shell's redirections of standard output to a file.
const std::vector<std::string> kRedirections = {">", ">a", "1>", ">>"};

// A pipe, after the redirections in the same boot: the shell keeps the
// console for the cursor and the attribute, the text goes down the pipe.
const std::string kPipe = "Velmora.efi | echo piped";

// Scripts that the cases below run, on the drive beside startup.nsh.
const std::vector<std::pair<std::string, std::string>> kScriptFiles = {
    {"inner.nsh", "echo hello-from-inner\r\necho second-inner-line\r\n"},
    {"show.nsh", "echo [%1] [%2] [%3]\r\n"},
    {"pass.nsh", "show.nsh %1 %2 %3\r\n"},
    {"swap.nsh", "show.nsh %2 %1\r\n"},
    {"echoon.nsh", "echo -on\r\n"},
    {"shown.nsh", "echo shown-line\r\n"},
    {"bad.nsh", "echo a > f1.txt > f2.txt\r\necho not reached\r\n"},
    {"callbad.nsh", "bad.nsh\r\necho caller goes on\r\n"},
};

// How scripts behave, alike under both shells: each case's lines, then a
// status report; what the console showed between the report before and
// its own must hold each Shown text and none of NotShown.
struct ScriptCase {
  const char *name;
  std::vector<std::string> lines;
  std::vector<std::string> shown;
  std::vector<std::string> notShown = {};
};

const std::vector<ScriptCase> kScriptCases = {
    // The script's output is the file's; only "type" shows it.
    {"RedirectedScript",
     {"inner.nsh > out.txt", "echo between", "type out.txt"},
     {"between\r\nhello-from-inner\r\nsecond-inner-line\r\n"}},
    // A called script's echo holds in its caller.
    {"EchoOfACalledScript",
     {"echoon.nsh", "shown.nsh", "echo -off"},
     {"FS0:\\> shown.nsh\r\n", "FS0:\\> echo shown-line\r\nshown-line\r\n"}},
    {"QuotedParametersPassedOn", {"pass.nsh \"two words\" x"}, {"[two words] [x] []\r\n"}},
    {"AMissingParameterIsEmpty", {"swap.nsh a"}, {"[] [a] []\r\n"}},
    // The status words differ (Not Found, Invalid Parameter): the line is
    // refused all the same, and its script ends there.
    {"ALineThatDoesNotReadEndsItsScript",
     {"callbad.nsh"},
     {"Script Error Status: ", "caller goes on\r\n"},
     {"not reached"}},
    {"NulKeepsNothing",
     {"echo gone > NUL", "inner.nsh > NUL", "ls"},
     {"Velmora.efi"},
     {"gone", "hello-from-inner", "NUL"}},
    {"ACaretAtTheEndIsDropped", {"echo [a^] ab^"}, {"[a] ab\r\n"}, {"^"}},
    {"EchoLeavesLastError",
     {"Missing.efi", "echo first %lasterror%", "echo second %lasterror%"},
     {"first 0xE\r\n", "second 0xE\r\n"}},
    // A script of echo lines keeps the status from before it.
    {"AScriptLeavesLastError", {"Missing.efi", "inner.nsh > NUL", "echo after %lasterror%"},
     {"after 0xE\r\n"}},
};

// Where the boot of the cases writes kScriptFiles, to copy them to its drive.
std::filesystem::path scriptFolder() {
  return std::filesystem::temp_directory_path() /
         ("velmora-script-cases-" + std::to_string(::getpid()));
}

// ---------------------------------------------------------------------------
// The boots, each with the test suite that examines it.

// The shells the suites run Velmora under, each suite alike under each: the
// firmware's own UEFI Shell (on the fast boot) and ours (VelmoraShell.efi at
// the drive's removable-media path, started by the boot manager, or on
// U-Boot by the stick's boot script), which runs the drive's startup.nsh.
enum class ShellKind { Firmwares, Ours, OursOnUBoot };

// Each shell's boot takes its own picture.
std::string tempPicture(ShellKind shell) {
  return (std::filesystem::temp_directory_path() /
          ("velmora-firmware-test-" + std::to_string(::getpid()) + "-" +
           std::to_string(static_cast<int>(shell)) + ".png"))
      .string();
}

GuestOptions underShell(ShellKind shell) {
  if (shell == ShellKind::Firmwares) {
    return fastBoot();
  }
  GuestOptions options = ourShellOnTheDrive();
  if (shell == ShellKind::OursOnUBoot) {
    // The stick's boot script starts the shell. U-Boot's x86 builds can't
    // switch the machine off from EFI: the script ends at the prompt.
    options.firmware = velmora::qemu::Firmware::UBoot;
    options.files.push_back({"boot.scr", gEfiDirectory / "usb" / "boot.scr"});
    options.powerOff = false;
    options.endText = ":\\> ";
  }
  return options;
}

bool appliesUnder(ShellKind shell) {
  return shell != ShellKind::OursOnUBoot ||
         velmora::qemu::findMachine(gArchitecture, velmora::qemu::Firmware::UBoot) != nullptr;
}

// The picture is of the firmware's graphics console, which U-Boot's
// machines show otherwise (ShellStart.TheScreenshotIsAPicture).
template <ShellKind Shell> GuestOptions shellStartPlan() {
  GuestOptions options = underShell(Shell);
  options.files.push_back({"Velmora.efi", velmoraEfi()});
  options.script = {"cls", "Velmora.efi", velmora::qemu::statusReport()};
  if (Shell != ShellKind::OursOnUBoot) {
    options.screenshot = tempPicture(Shell);
  }
  return options;
}

template <ShellKind Shell> GuestOptions argumentsPlan() {
  GuestOptions options = underShell(Shell);
  options.files.push_back({"Velmora.efi", velmoraEfi()});
  for (const auto &arguments : kArgumentRows) {
    options.script.push_back("cls");
    options.script.push_back(velmora::qemu::commandLine("Velmora.efi", arguments));
    options.script.push_back(velmora::qemu::statusReport());
  }
  return options;
}

template <ShellKind Shell> GuestOptions startAttributePlan() {
  GuestOptions options = underShell(Shell);
  options.files.push_back({"Velmora.efi", velmoraEfi()});
  options.files.push_back({"VelmoraProbe.efi", probeEfi()});
  for (Attribute start : kStartAttributes) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", start);
    options.script.push_back("cls");
    // The firmware's shell runs the probe's command in a shell of its own;
    // its options keep that shell from printing its banner and mapping
    // table, so the screen holds only what Velmora painted. Ours runs the
    // line itself.
    options.script.push_back(std::string("VelmoraProbe.efi ") + hex +
                             (Shell == ShellKind::Firmwares ? " -nomap -noversion" : "") +
                             " Velmora.efi");
    options.script.push_back(velmora::qemu::statusReport());
  }
  return options;
}

template <ShellKind Shell> GuestOptions redirectPlan() {
  GuestOptions options = underShell(Shell);
  options.files.push_back({"Velmora.efi", velmoraEfi()});
  for (std::size_t row = 0; row < kRedirections.size(); ++row) {
    const std::string file = "out" + std::to_string(row) + ".txt";
    options.script.push_back("Velmora.efi " + kRedirections[row] + " " + file);
    options.script.push_back(velmora::qemu::statusReport());
    // The host's folder behind the drive never sees the guest's
    // writes: the file is read back inside.
    options.script.push_back("type " + file);
    options.script.push_back(velmora::qemu::statusReport());
  }
  options.script.push_back(kPipe);
  options.script.push_back(velmora::qemu::statusReport());
  return options;
}

// The script cases, in a boot of their own: a script that stops at a line
// it can't read says so the firmware shell's way, which must not end the
// boot here.
template <ShellKind Shell> GuestOptions scriptsPlan() {
  GuestOptions options = underShell(Shell);
  options.files.push_back({"Velmora.efi", velmoraEfi()});
  for (const auto &[name, text] : kScriptFiles) {
    options.files.push_back({name, scriptFolder() / name});
  }
  for (const ScriptCase &row : kScriptCases) {
    options.script.insert(options.script.end(), row.lines.begin(), row.lines.end());
    options.script.push_back(velmora::qemu::statusReport());
  }
  options.scriptErrorEnds = false;
  return options;
}

// The boot manager's own path, to its fall through to a shell: the
// machine's fast form changes nothing of it. The firmware's shell is the
// boot manager's last option, after the drive with Velmora at its
// removable-media path, and runs the drive's script. Ours is a stick
// plugged in after a disk with Velmora at that path (the drive would come
// after both), and runs the stick's script.
template <ShellKind Shell> GuestOptions bootManagerPlan() {
  GuestOptions options;
  options.leanMachine = true;
  if (Shell == ShellKind::Firmwares) {
    options.files = {
        {std::string(velmora::qemu::machineFor(gArchitecture).removableBootPath), velmoraEfi()}};
    // Reached only once the boot manager has fallen through to the shell.
    options.script = {velmora::qemu::statusReport()};
  } else {
    options.shellDrive = false;
    options.disks = {
        {gEfiDirectory / "secureboot" / "disks" / "Unsigned.img", velmora::qemu::DiskBus::Virtio},
        {gEfiDirectory / "Velmora-usb.img", velmora::qemu::DiskBus::Virtio}};
    options.pressKeys = false;
    options.endText = ":\\> ";
  }
  return options;
}

// Under each shell, one boot whose parts are the suites of runs at the
// prompt (ShellStart to StartAttribute): they share its start. Seconds:
// about how long the boot takes alone (Boot::seconds). Ours boots through
// the boot manager, the plain way.
#define VELMORA_HOST(Shell, Seconds)                                                               \
  const Boot kAtThePrompt##Shell##Boot = {                                                         \
      .suite = "AtThePrompt/" #Shell,                                                              \
      .plan = nullptr,                                                                             \
      .applies = [] { return appliesUnder(ShellKind::Shell); },                                    \
      .seconds = Seconds,                                                                          \
  }
#define VELMORA_PART(Suite, Shell, Plan)                                                           \
  const Boot k##Suite##Shell##Boot = {                                                             \
      .suite = #Suite "/" #Shell,                                                                  \
      .plan = Plan<ShellKind::Shell>,                                                              \
      .applies = [] { return appliesUnder(ShellKind::Shell); },                                    \
      .host = &kAtThePrompt##Shell##Boot,                                                          \
  }
#define VELMORA_BOOT(Suite, Shell, Plan, Seconds)                                                  \
  const Boot k##Suite##Shell##Boot = {                                                             \
      .suite = #Suite "/" #Shell,                                                                  \
      .plan = Plan<ShellKind::Shell>,                                                              \
      .applies = [] { return appliesUnder(ShellKind::Shell); },                                    \
      .seconds = Seconds,                                                                          \
  }

VELMORA_HOST(Firmwares, 6);
VELMORA_HOST(Ours, 8);
VELMORA_HOST(OursOnUBoot, 10);
VELMORA_PART(ShellStart, Firmwares, shellStartPlan);
VELMORA_PART(ShellStart, Ours, shellStartPlan);
VELMORA_PART(ShellStart, OursOnUBoot, shellStartPlan);
VELMORA_PART(Arguments, Firmwares, argumentsPlan);
VELMORA_PART(Arguments, Ours, argumentsPlan);
VELMORA_PART(Arguments, OursOnUBoot, argumentsPlan);
VELMORA_PART(StartAttribute, Firmwares, startAttributePlan);
VELMORA_PART(StartAttribute, Ours, startAttributePlan);
VELMORA_PART(StartAttribute, OursOnUBoot, startAttributePlan);
VELMORA_PART(Redirect, Firmwares, redirectPlan);
VELMORA_PART(Redirect, Ours, redirectPlan);
VELMORA_PART(Redirect, OursOnUBoot, redirectPlan);
VELMORA_BOOT(BootManager, Firmwares, bootManagerPlan, 5);
VELMORA_BOOT(BootManager, Ours, bootManagerPlan, 5);

// Writes the scripts the plan names before the boot copies them.
GuestResult runScripts(const GuestOptions &options) {
  std::filesystem::create_directories(scriptFolder());
  for (const auto &[name, text] : kScriptFiles) {
    std::ofstream(scriptFolder() / name, std::ios::binary) << text;
  }
  return bootRetryingStall(options, "Scripts");
}

const Boot kScriptsFirmwaresBoot = {
    .suite = "Scripts/Firmwares",
    .plan = scriptsPlan<ShellKind::Firmwares>,
    .run = runScripts,
    .seconds = 4,
};
const Boot kScriptsOursBoot = {
    .suite = "Scripts/Ours",
    .plan = scriptsPlan<ShellKind::Ours>,
    .run = runScripts,
    .seconds = 4,
};

#undef VELMORA_BOOT
#undef VELMORA_PART
#undef VELMORA_HOST

const Boot kRunnerBoot = {
    .suite = "Runner",
    .plan =
        [] {
          GuestOptions options;
          options.files = {{"Velmora.efi", velmoraEfi()}};
          options.script = {"Velmora.efi", velmora::qemu::statusReport()};
          // Far too short to reach the shell, on the plain boot.
          options.timeout = std::chrono::seconds(2);
          return options;
        },
    .seconds = 2,
};

// A host's parts run in this order: ShellStart first, as the screenshot is
// taken at the first status report, the start attributes last, as the
// probe leaves its own.
const bool kBootsRegistered = registerBoots(
    {&kAtThePromptFirmwaresBoot, &kAtThePromptOursBoot, &kAtThePromptOursOnUBootBoot,
     &kShellStartFirmwaresBoot, &kShellStartOursBoot, &kShellStartOursOnUBootBoot,
     &kArgumentsFirmwaresBoot, &kArgumentsOursBoot, &kArgumentsOursOnUBootBoot,
     &kRedirectFirmwaresBoot, &kRedirectOursBoot, &kRedirectOursOnUBootBoot,
     &kStartAttributeFirmwaresBoot, &kStartAttributeOursBoot, &kStartAttributeOursOnUBootBoot,
     &kBootManagerFirmwaresBoot, &kBootManagerOursBoot, &kScriptsFirmwaresBoot, &kScriptsOursBoot,
     &kRunnerBoot});

std::map<const Boot *, std::shared_future<GuestResult>> gBoots;

std::vector<const Boot *> &registeredBoots() {
  static std::vector<const Boot *> boots;
  return boots;
}

// How many boots run at once (--boots; all of them unless given, 0). CTest
// counts this many processors for the test, so that the QEMUs of every
// architecture's test together stay within the cores make test was given.
int gBootsAtOnce = 0;

// One of the gBootsAtOnce places a boot runs in, held for its lifetime.
// The places are given in the order the boots were started (their
// tickets), so the longest boots, started first, run first.
class BootSlot {
public:
  explicit BootSlot(int ticket) {
    std::unique_lock lock(mutex_);
    free_.wait(lock, [ticket] {
      return ticket == nextTicket_ && (gBootsAtOnce == 0 || running_ < gBootsAtOnce);
    });
    ++running_;
    ++nextTicket_;
    free_.notify_all();
  }
  ~BootSlot() {
    {
      std::lock_guard lock(mutex_);
      --running_;
    }
    free_.notify_all();
  }
  BootSlot(const BootSlot &) = delete;
  BootSlot &operator=(const BootSlot &) = delete;

  static int takeTicket() {
    std::lock_guard lock(mutex_);
    return ticketsGiven_++;
  }

private:
  static inline std::mutex mutex_;
  static inline std::condition_variable free_;
  static inline int running_ = 0;
  static inline int nextTicket_ = 0;
  static inline int ticketsGiven_ = 0;
};

std::string machineName() { return std::string(velmora::qemu::machineFor(gArchitecture).name); }

// A boot takes about 6 s alone and several times that with many at once on
// few cores; one that is not done by then has hung.
constexpr std::chrono::seconds kBootTimeout{60};

} // namespace

GuestResult bootRetryingStall(const GuestOptions &options, const char *suite) {
  return velmora::qemu::runGuestRetryingStall(options, [suite](const GuestResult &stalled) {
    std::printf("[ retry    ] %s %s: %s; booting once more\n", machineName().c_str(), suite,
                stalled.failure.c_str());
    std::fflush(stdout);
  });
}

namespace {

std::vector<const Boot *> partsOf(const Boot &host) {
  std::vector<const Boot *> parts;
  for (const Boot *boot : registeredBoots()) {
    if (boot->host == &host) {
      parts.push_back(boot);
    }
  }
  return parts;
}

std::size_t reportsIn(const std::vector<std::string> &script) {
  return static_cast<std::size_t>(
      std::count_if(script.begin(), script.end(), velmora::qemu::isStatusReport));
}

// The boot's plan; a host's is its first part's with every later part's
// files (those not there yet) and script lines after.
GuestOptions planOf(const Boot &boot) {
  if (boot.plan != nullptr) {
    return boot.plan();
  }
  GuestOptions options;
  bool first = true;
  for (const Boot *part : partsOf(boot)) {
    GuestOptions own = part->plan();
    if (first) {
      options = std::move(own);
      first = false;
      continue;
    }
    for (velmora::qemu::DriveFile &file : own.files) {
      if (std::none_of(
              options.files.begin(), options.files.end(),
              [&](const velmora::qemu::DriveFile &had) { return had.path == file.path; })) {
        options.files.push_back(std::move(file));
      }
    }
    options.script.insert(options.script.end(), own.script.begin(), own.script.end());
  }
  return options;
}

// Where the line of Report ends in Serial, its CR LF included.
std::size_t afterReportLine(const GuestResult &result, std::size_t report) {
  const std::size_t end = result.serial.find("\r\n", result.reports[report].offset);
  return end == std::string::npos ? result.serial.size() : end + 2;
}

// What the part saw of its host's boot: the status reports from its own
// first (First of the host's) on, Count of them, and the serial bytes from
// the line end of the report before them up to that of its last report (to
// the end for the last part), the offsets from there.
GuestResult partView(const GuestResult &whole, std::size_t first, std::size_t count, bool last) {
  GuestResult view = whole;
  const std::size_t reports = whole.reports.size();
  const std::size_t begin = first == 0            ? 0
                            : first - 1 < reports ? afterReportLine(whole, first - 1)
                                                  : whole.serial.size();
  const std::size_t end = last || first + count - 1 >= reports
                              ? whole.serial.size()
                              : afterReportLine(whole, first + count - 1);
  view.serial = whole.serial.substr(begin, end - begin);
  view.reports.clear();
  for (std::size_t index = first; index < std::min(first + count, reports); ++index) {
    view.reports.push_back({whole.reports[index].offset - begin, whole.reports[index].status});
  }
  return view;
}

std::map<const Boot *, GuestResult> gPartViews;

} // namespace

// --list-boots: a line for each boot that applies to the architecture (a
// host for its parts), its name, its seconds, the store template it starts
// from ("fast", "fast-secure-boot"; "-" for none), which the boots that
// share it wait for while the first of them makes it, and the gtest filter
// of its suites. CTest makes a test of each line.
int listBoots() {
  for (const Boot *boot : registeredBoots()) {
    if (boot->host != nullptr || (boot->applies != nullptr && !boot->applies())) {
      continue;
    }
    const GuestOptions options = planOf(*boot);
    const char *store = options.path != velmora::qemu::BootPath::Fast ? "-"
                        : options.secureBoot                          ? "fast-secure-boot"
                                                                      : "fast";
    std::string filter;
    const std::vector<const Boot *> parts = partsOf(*boot);
    for (const Boot *suite : parts.empty() ? std::vector<const Boot *>{boot} : parts) {
      filter += (filter.empty() ? "" : ":") + std::string(suite->suite) + ".*";
    }
    std::printf("%s %g %s %s\n", boot->suite, boot->seconds, store, filter.c_str());
  }
  return 0;
}

bool registerBoots(std::initializer_list<const Boot *> boots) {
  registeredBoots().insert(registeredBoots().end(), boots.begin(), boots.end());
  return true;
}

void startBoot(const Boot &boot) {
  if (boot.host != nullptr) {
    startBoot(*boot.host);
    return;
  }
  if (!gBoots.contains(&boot)) {
    GuestOptions options = planOf(boot);
    options.architecture = gArchitecture;
    options.timeout = std::min<std::chrono::milliseconds>(options.timeout, kBootTimeout);
    gBoots[&boot] = std::async(std::launch::async, [options, suite = boot.suite, run = boot.run,
                                                    ticket = BootSlot::takeTicket()] {
                      const BootSlot slot(ticket);
                      if (run != nullptr) {
                        return run(options);
                      }
                      // A boot meant to time out early is not given another.
                      return options.timeout >= kBootTimeout ? bootRetryingStall(options, suite)
                                                             : velmora::qemu::runGuest(options);
                    }).share();
  }
}

const GuestResult &bootResult(const Boot &boot) {
  startBoot(boot);
  if (boot.host == nullptr) {
    return gBoots.at(&boot).get();
  }
  if (!gPartViews.contains(&boot)) {
    const GuestResult &whole = gBoots.at(boot.host).get();
    const std::vector<const Boot *> parts = partsOf(*boot.host);
    std::size_t first = 0;
    for (const Boot *part : parts) {
      const std::size_t count = reportsIn(part->plan().script);
      if (part == &boot) {
        gPartViews[&boot] = partView(whole, first, count, part == parts.back());
        break;
      }
      first += count;
    }
  }
  return gPartViews.at(&boot);
}

// Starts the boots of the suites that are to run, all at once; at the end,
// how soon each showed its shell or boot manager, for the record (the shell
// deadlines of Machines.h are chosen from these under load).
class BootsEnvironment : public ::testing::Environment {
public:
  void TearDown() override {
    for (const Boot *boot : registeredBoots()) {
      if (gBoots.contains(boot)) {
        const GuestResult &result = gBoots.at(boot).get();
        char seconds[32] = "never";
        if (result.shellSeen) {
          std::snprintf(seconds, sizeof seconds, "%.1f s", result.shellSeen->count());
        }
        std::printf("[ shell    ] %s %s: %s\n", machineName().c_str(), boot->suite, seconds);
      }
    }
  }

  void SetUp() override {
    const ::testing::UnitTest &tests = *::testing::UnitTest::GetInstance();
    std::vector<const Boot *> toStart;
    for (int suite = 0; suite < tests.total_test_suite_count(); ++suite) {
      const ::testing::TestSuite &testSuite = *tests.GetTestSuite(suite);
      for (const Boot *boot : registeredBoots()) {
        if (testSuite.test_to_run_count() > 0 &&
            testSuite.name() == std::string_view(boot->suite) &&
            (boot->applies == nullptr || boot->applies())) {
          toStart.push_back(boot);
        }
      }
    }
    for (const Boot *&boot : toStart) {
      boot = boot->host != nullptr ? boot->host : boot;
    }
    std::stable_sort(toStart.begin(), toStart.end(),
                     [](const Boot *a, const Boot *b) { return a->seconds > b->seconds; });
    for (const Boot *boot : toStart) {
      startBoot(*boot);
    }
  }
};

namespace {

// A suite's boot under one shell: the suites below are typed over these,
// one instance per shell, named after it ("ShellStart/Ours").
template <const Boot &TheBoot, ShellKind Shell> class Under : public BootSuite<TheBoot> {
public:
  static constexpr ShellKind kShell = Shell;
  static std::string shellName() {
    const std::string_view suite = TheBoot.suite;
    return std::string(suite.substr(suite.find('/') + 1));
  }
};

struct ShellNames {
  template <class Suite> static std::string GetName(int) { return Suite::shellName(); }
};

#define VELMORA_UNDER(Suite, Shell) Under<k##Suite##Shell##Boot, ShellKind::Shell>
#define VELMORA_UNDER_EVERY_SHELL(Suite)                                                           \
  template <class T> class Suite : public T {};                                                    \
  using Suite##Shells =                                                                            \
      ::testing::Types<VELMORA_UNDER(Suite, Firmwares), VELMORA_UNDER(Suite, Ours),                \
                       VELMORA_UNDER(Suite, OursOnUBoot)>;                                         \
  TYPED_TEST_SUITE(Suite, Suite##Shells, ShellNames)

VELMORA_UNDER_EVERY_SHELL(ShellStart);
VELMORA_UNDER_EVERY_SHELL(Arguments);
VELMORA_UNDER_EVERY_SHELL(StartAttribute);
VELMORA_UNDER_EVERY_SHELL(Redirect);

// U-Boot has no boot manager of this kind.
template <class T> class BootManager : public T {};
using BootManagerShells =
    ::testing::Types<VELMORA_UNDER(BootManager, Firmwares), VELMORA_UNDER(BootManager, Ours)>;
TYPED_TEST_SUITE(BootManager, BootManagerShells, ShellNames);

template <class T> class Scripts : public T {};
using ScriptsShells =
    ::testing::Types<VELMORA_UNDER(Scripts, Firmwares), VELMORA_UNDER(Scripts, Ours)>;
TYPED_TEST_SUITE(Scripts, ScriptsShells, ShellNames);

#undef VELMORA_UNDER_EVERY_SHELL
#undef VELMORA_UNDER

class Runner : public BootSuite<kRunnerBoot> {};

} // namespace

std::string diagnose(const GuestResult &result) {
  std::string text = velmora::terminal::stripEscapes(result.serial);
  if (text.size() > 3000) {
    text = "..." + text.substr(text.size() - 3000);
  }
  return "boot: " + (result.ok() ? std::string("as planned") : result.failure) +
         "\nthe console said:\n" + text;
}

// ---------------------------------------------------------------------------
// Checks.

Screen screenOf(std::string_view serial) {
  Screen screen;
  screen.feed(serial);
  return screen;
}

namespace {

const Label *labelAt(int column, int row) {
  for (const Label &label : kLabels) {
    if (row == label.row && column >= label.column &&
        column < label.column + static_cast<int>(label.text.size())) {
      return &label;
    }
  }
  return nullptr;
}

} // namespace

void expectLabels(const Screen &screen, Attribute start, bool restBlank) {
  for (const Label &label : kLabels) {
    SCOPED_TRACE(std::string(label.text));
    const auto expected = static_cast<Attribute>(velmora::labels::attributeFor(label, start));
    EXPECT_EQ(screen.text(cellOf(label), static_cast<int>(label.text.size())), label.text)
        << screen.dump();
    std::string attributes;
    bool allExpected = true;
    for (int index = 0; index < static_cast<int>(label.text.size()); ++index) {
      const Attribute got = screen.cell(label.column + index, label.row).attribute;
      char hex[4];
      std::snprintf(hex, sizeof hex, " %02X", got);
      attributes += hex;
      allExpected = allExpected && got == expected;
    }
    EXPECT_TRUE(allExpected) << "the cells' attributes are" << attributes << ", not all "
                             << std::hex << std::uppercase << int(expected);
  }
  if (restBlank) {
    expectBlankBesideTheLabels(screen, start);
  }
}

void expectBlankBesideTheLabels(const Screen &screen, Attribute blank) {
  std::vector<std::string> stray;
  for (int row = 0; row < screen.rows(); ++row) {
    for (int column = 0; column < screen.columns(); ++column) {
      const velmora::terminal::Cell &cell = screen.cell(column, row);
      if (labelAt(column, row) == nullptr && (cell.ch != U' ' || cell.attribute != blank)) {
        char text[64];
        std::snprintf(text, sizeof text, "%d,%d '%c' 0x%02X", column, row,
                      cell.ch < 0x80 ? static_cast<char>(cell.ch) : '?', cell.attribute);
        stray.push_back(text);
      }
    }
  }
  EXPECT_TRUE(stray.empty()) << stray.size() << " cells beside the labels were written, first "
                             << stray.front() << "\n"
                             << screen.dump();
}

bool mentionsALabel(std::string_view bytes) {
  const std::string text = velmora::terminal::stripEscapes(bytes);
  // Either the tag every label starts with or a label's bracketed word.
  for (const Label &label : kLabels) {
    const std::string_view tag = label.text.substr(0, label.text.find(' '));
    const std::string_view word = label.text.substr(label.text.find('['));
    if (text.find(tag) != std::string::npos || text.find(word) != std::string::npos) {
      return true;
    }
  }
  return false;
}

std::string_view betweenReports(const GuestResult &result, std::size_t index) {
  const std::string_view before = result.serialBeforeReport(index);
  if (index == 0) {
    return before;
  }
  const std::size_t end = before.find("\r\n", result.reports[index - 1].offset);
  return before.substr(end + 2);
}

void recordBootTime(const GuestResult &result) {
  const ::testing::TestSuite &suite = *::testing::UnitTest::GetInstance()->current_test_suite();
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f", result.elapsed.count());
  std::printf("[ boot     ] %s %s: %s s\n", machineName().c_str(), suite.name(), seconds);
  ::testing::Test::RecordProperty("boot_seconds", seconds);
}

namespace {

// The serial bytes from the last clear screen before the Nth status report
// up to that report: what a command that followed a "cls" sent.
std::string_view afterLastClear(const GuestResult &result, std::size_t report) {
  const std::string_view before = result.serialBeforeReport(report);
  const std::size_t clear = before.rfind("\x1b[2J");
  return clear == std::string_view::npos ? before : before.substr(clear);
}

// ---------------------------------------------------------------------------

TYPED_TEST(ShellStart, TheFiveLabelsAndNothingElse) {
  const GuestResult &result = TestFixture::boot();
  ASSERT_TRUE(result.ok()) << diagnose(result);
  ASSERT_EQ(result.reports.size(), 1u) << diagnose(result);
  const Screen screen = screenOf(result.serialBeforeReport(0));
  EXPECT_TRUE(screen.unknownSequences().empty()) << screen.unknownSequences().front();
  expectLabels(screen, kShellAttribute, true);
  // Velmora put the attribute it started with back, and left the cursor
  // just after its last label.
  EXPECT_EQ(screen.attribute(), kShellAttribute);
  EXPECT_EQ(screen.cursor(), kEndCursor);
}

TYPED_TEST(ShellStart, TheShellSeesSuccess) {
  const GuestResult &result = TestFixture::boot();
  ASSERT_TRUE(result.ok()) << diagnose(result);
  EXPECT_EQ(result.statuses(), std::vector<std::uint64_t>{0}) << diagnose(result);
  EXPECT_EQ(result.poweredOff, TestFixture::kShell != ShellKind::OursOnUBoot);
}

TYPED_TEST(ShellStart, TheScreenshotIsAPicture) {
  if (TestFixture::kShell == ShellKind::OursOnUBoot) {
    GTEST_SKIP() << "U-Boot's machines have no such graphics console";
  }
  const GuestResult &result = TestFixture::boot();
  ASSERT_TRUE(result.ok()) << diagnose(result);
  const std::string file = tempPicture(TestFixture::kShell);
  std::ifstream in(file, std::ios::binary);
  ASSERT_TRUE(in) << "no screenshot at " << file;
  unsigned char header[24] = {};
  in.read(reinterpret_cast<char *>(header), sizeof header);
  in.close();
  std::filesystem::remove(file);
  const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  ASSERT_TRUE(std::equal(signature, signature + 8, header)) << "not a PNG";
  const auto big = [&](int at) {
    return header[at] << 24 | header[at + 1] << 16 | header[at + 2] << 8 | header[at + 3];
  };
  // The firmware's graphics mode: OVMF's on QEMU's standard VGA, the Arm
  // firmwares' on their virtio GPU.
  EXPECT_EQ(big(16), 1280);
  EXPECT_EQ(big(20), 800);
}

TYPED_TEST(Arguments, ChangeNothing) {
  const GuestResult &result = TestFixture::boot();
  ASSERT_TRUE(result.ok()) << diagnose(result);
  ASSERT_EQ(result.reports.size(), kArgumentRows.size()) << diagnose(result);
  const std::string_view withoutArguments = afterLastClear(result, 0);
  for (std::size_t row = 0; row < kArgumentRows.size(); ++row) {
    SCOPED_TRACE(velmora::qemu::commandLine("Velmora.efi", kArgumentRows[row]));
    EXPECT_EQ(result.reports[row].status, 0u);
    const Screen screen = screenOf(result.serialBeforeReport(row));
    expectLabels(screen, kShellAttribute, true);
    EXPECT_EQ(screen.cursor(), kEndCursor);
    EXPECT_EQ(afterLastClear(result, row), withoutArguments)
        << "the console got other bytes than without arguments";
  }
}

TYPED_TEST(StartAttribute, KeepsTheBackgroundAndComesBack) {
  const GuestResult &result = TestFixture::boot();
  ASSERT_TRUE(result.ok()) << diagnose(result);
  ASSERT_EQ(result.reports.size(), kStartAttributes.size()) << diagnose(result);
  for (std::size_t row = 0; row < kStartAttributes.size(); ++row) {
    const Attribute start = kStartAttributes[row];
    SCOPED_TRACE("start attribute " + std::to_string(start));
    const std::string_view run = betweenReports(result, row);
    const std::optional<velmora::probe::ProbeReport> report = velmora::probe::probeReport(run);
    ASSERT_TRUE(report) << "no probe report in:\n" << velmora::terminal::stripEscapes(run);
    EXPECT_EQ(report->execute, 0u);
    EXPECT_EQ(report->status, 0u) << "Velmora's status through the shell";
    // Read by the probe the moment Velmora had returned.
    EXPECT_EQ(report->attribute, start);
    EXPECT_EQ(report->cursor, kEndCursor);
    EXPECT_EQ(result.reports[row].status, 0u);

    // The screen just before the probe's report line.
    const std::size_t runStart = static_cast<std::size_t>(run.data() - result.serial.data());
    const std::size_t reportLine = result.serial.find("\r\nPROBE", runStart);
    const Screen screen = screenOf(std::string_view(result.serial).substr(0, reportLine));
    // The firmware's shell starts a shell of its own for the probe's
    // command, which clears the screen in the probe's attribute; ours runs
    // the command itself, so the cells beside the labels keep the cls's.
    const bool nestedShell = TestFixture::kShell == ShellKind::Firmwares;
    // U-Boot's console sends attribute 0x00 as its default, light gray on
    // black (the probe still reads 0x00 back).
    const Attribute shown =
        TestFixture::kShell == ShellKind::OursOnUBoot && start == 0x00 ? kShellAttribute : start;
    expectLabels(screen, shown, nestedShell);
    if (!nestedShell) {
      expectBlankBesideTheLabels(screen, kShellAttribute);
    }
  }
}

TYPED_TEST(Redirect, TheLabelsGoToTheFileNotTheScreen) {
  const GuestResult &result = TestFixture::boot();
  ASSERT_TRUE(result.ok()) << diagnose(result);
  ASSERT_EQ(result.reports.size(), 2 * kRedirections.size() + 1) << diagnose(result);
  for (std::size_t row = 0; row < kRedirections.size(); ++row) {
    SCOPED_TRACE("Velmora.efi " + kRedirections[row] + " file");
    const std::size_t run = 2 * row;
    EXPECT_EQ(result.reports[run].status, 0u);
    EXPECT_FALSE(mentionsALabel(betweenReports(result, run)))
        << "label text on the screen:\n"
        << velmora::terminal::stripEscapes(betweenReports(result, run));

    // What "type" printed of the file: every label, in order. U-Boot's
    // file writes (2023.01) keep the first piece of a file written in
    // several and lose the rest, as seen here on every board, so there the
    // file is only seen to be there.
    EXPECT_EQ(result.reports[run + 1].status, 0u) << "type could not read the file";
    if (TestFixture::kShell == ShellKind::OursOnUBoot) {
      continue;
    }
    const std::string file = velmora::terminal::stripEscapes(betweenReports(result, run + 1));
    std::size_t from = 0;
    for (const Label &label : kLabels) {
      const std::size_t at = file.find(label.text, from);
      EXPECT_NE(at, std::string::npos) << "no " << label.text << " in order in the file:\n" << file;
      from = at == std::string::npos ? from : at + label.text.size();
    }
  }
}

// The cursor and the attribute after each escape sequence of Bytes, fed to
// a screen that has seen everything before them.
std::vector<std::pair<Position, Attribute>> statesAlong(Screen &screen, std::string_view bytes) {
  std::vector<std::pair<Position, Attribute>> states;
  while (!bytes.empty()) {
    const std::size_t next = bytes.find('\x1b', 1);
    screen.feed(bytes.substr(0, next));
    states.emplace_back(screen.cursor(), screen.attribute());
    bytes.remove_prefix(next == std::string_view::npos ? bytes.size() : next);
  }
  return states;
}

TYPED_TEST(Redirect, APipeTakesTheTextWhileTheCursorAndColoursReachTheScreen) {
  const GuestResult &result = TestFixture::boot();
  ASSERT_TRUE(result.ok()) << diagnose(result);
  const std::size_t pipe = 2 * kRedirections.size();
  ASSERT_EQ(result.reports.size(), pipe + 1) << diagnose(result);
  SCOPED_TRACE(kPipe);
  if (TestFixture::kShell != ShellKind::Firmwares) {
    // Our shell has no pipes: it says so and runs nothing of the line.
    const std::string shown = velmora::terminal::stripEscapes(betweenReports(result, pipe));
    EXPECT_NE(shown.find("Pipes ('|') and input redirection ('<') are not supported here."),
              std::string::npos)
        << shown;
    EXPECT_FALSE(mentionsALabel(shown)) << shown;
    EXPECT_EQ(shown.find("piped"), std::string::npos) << shown;
    return;
  }
  // The pipe's status is its last command's.
  EXPECT_EQ(result.reports[pipe].status, 0u);
  const std::string_view run = betweenReports(result, pipe);
  EXPECT_FALSE(mentionsALabel(run)) << "label text on the screen:\n"
                                    << velmora::terminal::stripEscapes(run);
  EXPECT_NE(velmora::terminal::stripEscapes(run).find("piped"), std::string::npos)
      << "echo's line is missing:\n"
      << velmora::terminal::stripEscapes(run);

  // Each label's place, then its attribute there, then the starting one back
  // there, in the labels' order.
  Screen screen;
  screen.feed(std::string_view(result.serial)
                  .substr(0, static_cast<std::size_t>(run.data() - result.serial.data())));
  const auto states = statesAlong(screen, run);
  auto at = states.begin();
  for (const Label &label : kLabels) {
    SCOPED_TRACE(std::string(label.text));
    const auto attribute =
        static_cast<Attribute>(velmora::labels::attributeFor(label, kShellAttribute));
    for (const Attribute expected : {attribute, kShellAttribute}) {
      at = std::find(at, states.end(), std::pair{cellOf(label), expected});
      ASSERT_NE(at, states.end()) << "the console never stood at " << label.column << ","
                                  << label.row << " in attribute " << int(expected);
    }
  }
}

TYPED_TEST(Scripts, BehaveAlikeUnderBothShells) {
  const GuestResult &result = TestFixture::boot();
  ASSERT_TRUE(result.ok()) << diagnose(result);
  ASSERT_EQ(result.reports.size(), kScriptCases.size()) << diagnose(result);
  for (std::size_t row = 0; row < kScriptCases.size(); ++row) {
    const ScriptCase &script = kScriptCases[row];
    SCOPED_TRACE(script.name);
    const std::string text = velmora::terminal::stripEscapes(betweenReports(result, row));
    for (const std::string &shown : script.shown) {
      EXPECT_NE(text.find(shown), std::string::npos) << "not shown: " << shown << "\n" << text;
    }
    for (const std::string &notShown : script.notShown) {
      EXPECT_EQ(text.find(notShown), std::string::npos) << "shown: " << notShown << "\n" << text;
    }
  }
}

TYPED_TEST(BootManager, WithoutAShellNothingIsPrintedAndTheImageFailsUnsupported) {
  const GuestResult &result = TestFixture::boot();
  ASSERT_TRUE(result.ok()) << diagnose(result);
  // The boot manager names each option as it starts it, and a failed one
  // with its status, one line each. Velmora's option is the FAT drive's
  // (a partitioned disk to the firmware), or the first, its own disk's.
  const std::string &serial = result.serial;
  const std::string starting = "BdsDxe: starting ";
  const std::string velmorasOption =
      TestFixture::kShell == ShellKind::Firmwares ? "\"UEFI Misc Device\"" : "Boot0001 ";
  std::size_t at = serial.find(starting);
  while (at != std::string::npos &&
         serial.substr(at, serial.find("\r\n", at) - at).find(velmorasOption) ==
             std::string::npos) {
    at = serial.find(starting, at + starting.size());
  }
  ASSERT_NE(at, std::string::npos) << "the boot manager never started the FAT drive's image\n"
                                   << diagnose(result);
  const std::size_t lineEnd = serial.find("\r\n", at);
  ASSERT_NE(lineEnd, std::string::npos);
  const std::string option = serial.substr(at + starting.size(), lineEnd - at - starting.size());
  const std::string failed = "BdsDxe: failed to start " + option + ": Unsupported\r\n";
  EXPECT_EQ(serial.substr(lineEnd + 2, failed.size()), failed)
      << "the image printed something or did not fail with EFI_UNSUPPORTED\n"
      << diagnose(result);
  if (TestFixture::kShell == ShellKind::Firmwares) {
    // Then the boot manager went on to the shell, which ran the script.
    EXPECT_EQ(result.statuses(), std::vector<std::uint64_t>{0}) << diagnose(result);
    EXPECT_TRUE(result.poweredOff);
  } else {
    // Then to the stick after the drive, whose shell ran the stick's Velmora.
    EXPECT_NE(serial.find("BdsDxe: starting Boot0002 "), std::string::npos) << diagnose(result);
    expectStickRanVelmora(result, "FS1");
  }
}

TEST_F(Runner, ATimeoutStopsQemuAndCleansUp) {
  const GuestResult &result = boot();
  EXPECT_TRUE(result.timedOut) << diagnose(result);
  EXPECT_FALSE(result.ok());
  EXPECT_FALSE(result.poweredOff);
  EXPECT_LT(result.elapsed.count(), 10.0);
  ASSERT_GT(result.qemuPid, 0);
  EXPECT_EQ(::kill(result.qemuPid, 0), -1) << "QEMU is still there";
  EXPECT_EQ(errno, ESRCH);
  EXPECT_FALSE(result.workDirectory.empty());
  EXPECT_FALSE(std::filesystem::exists(result.workDirectory));
}

} // namespace
} // namespace velmora::firmwaretests

int main(int argc, char **argv) {
  using velmora::firmwaretests::gArchitecture;
  using velmora::firmwaretests::gBootsAtOnce;
  using velmora::firmwaretests::gEfiDirectory;
  ::testing::InitGoogleTest(&argc, argv);
  bool listOnly = false;
  for (int index = 1; index < argc; ++index) {
    const std::string option = argv[index];
    if (option == "--efi-dir" && index + 1 < argc) {
      gEfiDirectory = argv[++index];
    } else if (option == "--arch" && index + 1 < argc &&
               velmora::qemu::parseArchitecture(argv[index + 1])) {
      gArchitecture = *velmora::qemu::parseArchitecture(argv[++index]);
    } else if (option == "--boots" && index + 1 < argc && std::atoi(argv[index + 1]) > 0) {
      gBootsAtOnce = std::atoi(argv[++index]);
    } else if (option == "--list-boots") {
      listOnly = true;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--arch IA32|X64|AARCH64|ARM] [--efi-dir DIR] [--boots N] "
                   "[--list-boots] [gtest options]\n",
                   argv[0]);
      return 2;
    }
  }
  if (listOnly) {
    return velmora::firmwaretests::listBoots();
  }
  // Every boot's work folder (its sockets, its drive, its store) under a
  // TMPDIR with a comma and a space, which QEMU's and swtpm's options must
  // carry as they are.
  const std::filesystem::path temporary = std::filesystem::temp_directory_path() /
                                          ("velmora, firmware tests " + std::to_string(::getpid()));
  std::filesystem::create_directories(temporary);
  ::setenv("TMPDIR", temporary.c_str(), 1);
  ::testing::AddGlobalTestEnvironment(new velmora::firmwaretests::BootsEnvironment);
  const int status = RUN_ALL_TESTS();
  std::filesystem::remove_all(temporary);
  return status;
}
