// What the firmware tests' files share: the boots, each examined by one test
// suite, started all at once before the first test; and the checks of what
// a boot's serial console showed.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Guest.h"
#include "Screen.h"
#include "ShellScript.h"

namespace velmora::firmwaretests {

// The architecture under test and the folder of its images (Velmora.efi,
// VelmoraProbe.efi, Velmora-usb.img, secureboot/).
extern std::filesystem::path gEfiDirectory;
extern qemu::Architecture gArchitecture;

std::filesystem::path velmoraEfi();

// A run, and one more if the firmware hung before its shell, said in the
// output so that a run's retries can be found.
qemu::GuestResult bootRetryingStall(const qemu::GuestOptions &options, const char *suite);

// A fast boot's options (through the loader, on the store template in the
// build's cache folder), for a boot of the shell to fill in.
qemu::GuestOptions fastBoot();

// A lean machine whose boot manager starts our shell (VelmoraShell.efi)
// from the drive's removable-media path, for a boot to add its files to.
qemu::GuestOptions ourShellOnTheDrive();

// The architecture's machine that verifies signatures (null where it has
// none), and the folder of the Secure Boot stores, keys and disks.
const qemu::Machine *secureBootMachine();
std::filesystem::path secureBootFolder();
// Whether the architecture is one of Names (space-separated) and has a
// machine that verifies signatures.
bool hasSecureBootAmong(std::string_view names);

inline constexpr terminal::Attribute kShellAttribute = 0x07; // light gray on black

// A boot and the test suite that examines it, the two named alike
// (VELMORA_BOOT).
struct Boot {
  // Null for a host boot (below): its plan is made of its parts'.
  qemu::GuestOptions (*plan)() = nullptr;
  // Null: on every architecture; else whether the architecture has the
  // machine the boot needs (its suite is skipped where not).
  bool (*applies)() = nullptr;
  // Null: one run of the plan (and one more should the firmware stall);
  // else what runs it, for a boot that is several runs in a row.
  qemu::GuestResult (*run)(const qemu::GuestOptions &options) = nullptr;
  // Null: nothing; else what writes the host files the plan's drive files
  // are copied from, just before the boot (a part's before its host's).
  void (*prepare)() = nullptr;
  // About how long the boot takes alone on an idle machine, in seconds:
  // the longest boots start first, here and under CTest (which is given it
  // as the test's cost), so that no long boot is left to the end alone.
  double seconds = 3;
  // Non-null: the boot is a part of Host's, which runs its parts' scripts
  // one after the other in one QEMU (the first part's plan, with the
  // others' files and script lines added; their own options otherwise
  // alike), so that cases which need no machine of their own share its
  // start. The suite sees its part alone: its status reports, and the
  // serial bytes from the end of the part before's last report. The parts
  // must agree on the rest of the boot (Registry.cpp says where they
  // don't), but for the script error: the host's script goes past one if
  // any part expects it, and a part that does not fails on one in its view
  // as its own boot would have. A part with no status report comes last,
  // and none has a run of its own.
  const Boot *host = nullptr;
  // A host's parts, by their suites' names (a suite typed over the shells
  // without its "/Shell"), space-separated, in the order they run: the
  // parts may be made known in several files, in no order among them.
  // Every part must be named here; a name may have no part under a host.
  const char *parts = nullptr;
};

// The host of the boots of our signed shell on the test keys' store
// (SecureBootTest.cpp).
extern const Boot kTestKeysUnderOurShellBoot;

// Makes a boot known to the start by the name of the suite that examines
// it, in the order of the calls (VELMORA_BOOT calls it at namespace scope;
// the value is only there to make that possible).
bool registerBoot(const char *suite, const Boot &boot);

// The name of the boot's suite, by which the boots of the suites to run are
// started early and the suite's fixture (BootSuite) finds its boot.
const char *nameOf(const Boot &boot);

void startBoot(const Boot &boot);
const qemu::GuestResult &bootResult(const Boot &boot);

// The boot named as the running test suite (null if there is none).
const Boot *bootOfThisSuite();

// The fixture of a boot's suite: its tests reach the boot through it, the
// boot named as the suite, so which boot a test looks at is fixed where its
// suite is.
class BootSuite : public ::testing::Test {
protected:
  void SetUp() override;
  static const qemu::GuestResult &boot() { return bootResult(*bootOfThisSuite()); }
};

// Constant, a boot made known by Name where it stands, its fields given
// after (VELMORA_BOOT_NAMED(kBoot, "Suite") = {.plan = ...};).
#define VELMORA_BOOT_NAMED(Constant, Name)                                                         \
  extern const Boot Constant;                                                                      \
  const bool Constant##Registered = registerBoot(Name, Constant);                                  \
  const Boot Constant

// A boot and the test suite that examines it, named once: the suite's
// fixture Suite and the boot k<Suite>Boot, whose fields follow
// (VELMORA_BOOT(Suite) = {.plan = ..., .seconds = 4};).
#define VELMORA_BOOT(Suite)                                                                        \
  class Suite : public BootSuite {};                                                               \
  VELMORA_BOOT_NAMED(k##Suite##Boot, #Suite)

// The boot's outcome and the end of what its console said, for a failure
// message.
std::string diagnose(const qemu::GuestResult &result);

terminal::Screen screenOf(std::string_view serial);

// Every label at its cell in its attribute for Start, and (with
// RestBlank) nothing else anywhere but blanks in Start.
void expectLabels(const terminal::Screen &screen, terminal::Attribute start, bool restBlank);
// Every cell but the labels' blank in Blank.
void expectBlankBesideTheLabels(const terminal::Screen &screen, terminal::Attribute blank);

// The serial bytes between status reports Index - 1 and Index.
std::string_view betweenReports(const qemu::GuestResult &result, std::size_t index);

// Whether any label's text, or its word, is in Bytes.
bool mentionsALabel(std::string_view bytes);

// Every text of Shown in Text and none of NotShown.
void expectShownAndNot(std::string_view text, const std::vector<std::string> &shown,
                       const std::vector<std::string> &notShown = {});

// Files a boot's drive takes from the host, each a name and its text,
// written (write(), a boot's prepare) into a folder of this process's under
// TMPDIR named after Kind, which goes with TMPDIR as the tests end.
struct HostFiles {
  const char *kind;
  std::vector<std::pair<std::string, std::string>> texts;

  std::filesystem::path folder() const;
  void write() const;
  // Each file on the drive under its name.
  void addTo(qemu::GuestOptions &options) const;
};

// Each case's lines (Case::lines), each case followed by its status report.
template <typename Case>
void addCaseLines(qemu::GuestOptions &options, const std::vector<Case> &cases) {
  for (const Case &row : cases) {
    options.script.insert(options.script.end(), row.lines.begin(), row.lines.end());
    options.script.push_back(qemu::statusReport());
  }
}

// One try of a boot option by OVMF's boot manager, from its line
// 'BdsDxe: failed to load Boot0002 "UEFI QEMU QEMU USB HARDDRIVE Signed"
// from ...: Access Denied' (the image refused) or 'failed to start' (it ran
// and failed with that status).
struct BootTry {
  std::string line;
  unsigned option;
  std::string description;
  bool started;
  std::string status;
};
std::vector<BootTry> bootTries(std::string_view serial);
// The try of the USB drive named Name (qemu::DiskImage::name), or null. The
// firmware finds USB drives in no promised order, so a test finds each
// drive's try by its name, never by its place.
const BootTry *tryOf(const std::vector<BootTry> &tries, std::string_view name);
// The number of the boot option the boot manager made for the USB drive
// named Name, from any of its lines about it ('starting', 'failed to').
std::optional<unsigned> optionOf(std::string_view serial, std::string_view name);

// The boot stick's run (BootStickTest.cpp): on a cleared screen the labels
// and nothing else, then the status 0 on the row beneath them and the
// shell's prompt on the stick, mapped as Volume ("FS0"); no other disk's
// startup.nsh ran.
void expectStickRanVelmora(const qemu::GuestResult &result, std::string_view volume);

// The machine's name, for the lines printed for the record.
std::string machineName();

// Prints how long the boot took to reach its end, for the record.
void recordBootTime(const qemu::GuestResult &result);

} // namespace velmora::firmwaretests
