// Velmora on real firmware under QEMU (OVMF for IA32 and X64, the Arm
// firmwares for AARCH64 and ARM): what its serial console shows, what the
// shell and the boot manager see it return. One run checks one
// architecture.
//
// Each test suite examines one boot. The boots of every suite selected to
// run, in this file and the others (Boots.h), are all started before the
// first test, each in its own QEMU, up to --boots of them at once. This
// file's are fast boots from the reset vector (fastBoot(): through the
// loader, on the store template kept in the build's cache folder), never
// a saved machine; the suite that is about the boot manager's own path
// boots through it, on the same lean machine.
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

// ---------------------------------------------------------------------------
// The boots, each with the test suite that examines it.

std::string tempPicture() {
  return (std::filesystem::temp_directory_path() /
          ("velmora-firmware-test-" + std::to_string(::getpid()) + ".png"))
      .string();
}

// The fast boot of the shell whose parts are the suites up to Redirect:
// each is a few runs of Velmora at the prompt, which share a firmware start.
const Boot kFastShellBoot = {
    .suite = "FastShell",
    .plan = nullptr,
    .seconds = 6,
};

const Boot kShellStartBoot = {
    .suite = "ShellStart",
    .plan =
        [] {
          GuestOptions options = fastBoot();
          options.files = {{"Velmora.efi", velmoraEfi()}};
          options.script = {"cls", "Velmora.efi", velmora::qemu::statusReport()};
          options.screenshot = tempPicture();
          return options;
        },
    .host = &kFastShellBoot,
};

const Boot kArgumentsBoot = {
    .suite = "Arguments",
    .plan =
        [] {
          GuestOptions options = fastBoot();
          options.files = {{"Velmora.efi", velmoraEfi()}};
          for (const auto &arguments : kArgumentRows) {
            options.script.push_back("cls");
            options.script.push_back(velmora::qemu::commandLine("Velmora.efi", arguments));
            options.script.push_back(velmora::qemu::statusReport());
          }
          return options;
        },
    .host = &kFastShellBoot,
};

const Boot kStartAttributeBoot = {
    .suite = "StartAttribute",
    .plan =
        [] {
          GuestOptions options = fastBoot();
          options.files = {{"Velmora.efi", velmoraEfi()}, {"VelmoraProbe.efi", probeEfi()}};
          for (Attribute start : kStartAttributes) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02X", start);
            options.script.push_back("cls");
            // The shell runs the probe's command in a shell of its own; its
            // options keep that shell from printing its banner and mapping
            // table, so the screen holds only what Velmora painted.
            options.script.push_back(std::string("VelmoraProbe.efi ") + hex +
                                     " -nomap -noversion Velmora.efi");
            options.script.push_back(velmora::qemu::statusReport());
          }
          return options;
        },
    // Four shells of the probe's, one after the other.
    .seconds = 4,
    .host = &kFastShellBoot,
};

const Boot kRedirectBoot = {
    .suite = "Redirect",
    .plan =
        [] {
          GuestOptions options = fastBoot();
          options.files = {{"Velmora.efi", velmoraEfi()}};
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
        },
    .host = &kFastShellBoot,
};

const Boot kBootManagerBoot = {
    .suite = "BootManager",
    .plan =
        [] {
          GuestOptions options;
          // The boot manager's own path, to its fall through to the shell:
          // the machine's fast form changes nothing of it.
          options.leanMachine = true;
          options.files = {{std::string(velmora::qemu::machineFor(gArchitecture).removableBootPath),
                            velmoraEfi()}};
          // Reached only once the boot manager has fallen through to the shell.
          options.script = {velmora::qemu::statusReport()};
          return options;
        },
    .seconds = 5,
};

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

// ShellStart first: the screenshot is taken at the first status report. The
// start attributes last, as the probe leaves its own.
const bool kBootsRegistered =
    registerBoots({&kFastShellBoot, &kShellStartBoot, &kArgumentsBoot, &kRedirectBoot,
                   &kStartAttributeBoot, &kBootManagerBoot, &kRunnerBoot});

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

class ShellStart : public BootSuite<kShellStartBoot> {};
class Arguments : public BootSuite<kArgumentsBoot> {};
class StartAttribute : public BootSuite<kStartAttributeBoot> {};
class Redirect : public BootSuite<kRedirectBoot> {};
class BootManager : public BootSuite<kBootManagerBoot> {};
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
  if (!restBlank) {
    return;
  }
  std::vector<std::string> stray;
  for (int row = 0; row < screen.rows(); ++row) {
    for (int column = 0; column < screen.columns(); ++column) {
      const velmora::terminal::Cell &cell = screen.cell(column, row);
      if (labelAt(column, row) == nullptr && (cell.ch != U' ' || cell.attribute != start)) {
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

TEST_F(ShellStart, TheFiveLabelsAndNothingElse) {
  const GuestResult &result = boot();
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

TEST_F(ShellStart, TheShellSeesSuccess) {
  const GuestResult &result = boot();
  ASSERT_TRUE(result.ok()) << diagnose(result);
  EXPECT_EQ(result.statuses(), std::vector<std::uint64_t>{0}) << diagnose(result);
  EXPECT_TRUE(result.poweredOff);
}

TEST_F(ShellStart, TheScreenshotIsAPicture) {
  const GuestResult &result = boot();
  ASSERT_TRUE(result.ok()) << diagnose(result);
  const std::string file = tempPicture();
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

TEST_F(Arguments, ChangeNothing) {
  const GuestResult &result = boot();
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

TEST_F(StartAttribute, KeepsTheBackgroundAndComesBack) {
  const GuestResult &result = boot();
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
    expectLabels(screen, start, true);
  }
}

TEST_F(Redirect, TheLabelsGoToTheFileNotTheScreen) {
  const GuestResult &result = boot();
  ASSERT_TRUE(result.ok()) << diagnose(result);
  ASSERT_EQ(result.reports.size(), 2 * kRedirections.size() + 1) << diagnose(result);
  for (std::size_t row = 0; row < kRedirections.size(); ++row) {
    SCOPED_TRACE("Velmora.efi " + kRedirections[row] + " file");
    const std::size_t run = 2 * row;
    EXPECT_EQ(result.reports[run].status, 0u);
    EXPECT_FALSE(mentionsALabel(betweenReports(result, run)))
        << "label text on the screen:\n"
        << velmora::terminal::stripEscapes(betweenReports(result, run));

    // What "type" printed of the file: every label, in order.
    EXPECT_EQ(result.reports[run + 1].status, 0u) << "type could not read the file";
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

TEST_F(Redirect, APipeTakesTheTextWhileTheCursorAndColoursReachTheScreen) {
  const GuestResult &result = boot();
  ASSERT_TRUE(result.ok()) << diagnose(result);
  const std::size_t pipe = 2 * kRedirections.size();
  ASSERT_EQ(result.reports.size(), pipe + 1) << diagnose(result);
  SCOPED_TRACE(kPipe);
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

TEST_F(BootManager, WithoutAShellNothingIsPrintedAndTheImageFailsUnsupported) {
  const GuestResult &result = boot();
  ASSERT_TRUE(result.ok()) << diagnose(result);
  // The boot manager names each option as it starts it, and a failed one
  // with its status, one line each. Velmora's option is the FAT drive's.
  const std::string &serial = result.serial;
  const std::string starting = "BdsDxe: starting ";
  std::size_t at = serial.find(starting);
  while (at != std::string::npos &&
         serial.substr(at, serial.find("\r\n", at) - at).find("\"UEFI Misc Device\"") ==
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
  // Then the boot manager went on to the shell, which ran the script.
  EXPECT_EQ(result.statuses(), std::vector<std::uint64_t>{0}) << diagnose(result);
  EXPECT_TRUE(result.poweredOff);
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
  ::testing::AddGlobalTestEnvironment(new velmora::firmwaretests::BootsEnvironment);
  return RUN_ALL_TESTS();
}
