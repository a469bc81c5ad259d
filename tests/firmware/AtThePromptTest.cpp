// Velmora run at the shell's prompt, under the firmware's shell and ours
// (Shells.h): its labels and the status the shell sees, its arguments, the
// attribute it starts on, its output redirected to a file or a pipe. Under
// each shell the suites are the parts of one boot, AtThePrompt/<Shell>
// (AtThePrompt/Firmwares, ...), so that they share its start.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <Labels/Labels.h>

#include "Boots.h"
#include "ProbeReport.h"
#include "Screen.h"
#include "ShellScript.h"
#include "Shells.h"

namespace velmora::firmwaretests {

// Under each shell, one boot whose parts are the suites below and those of
// other files that need no machine of their own (Scripts, Streams), in the
// order of .parts. ShellStart first, as the screenshot is taken at the
// first status report; the start attributes after the others, as the
// probe leaves its own attribute, but for the firmware's shell started
// from ours, which looks only for its text: last, as it may leave the
// console as it likes.
// Seconds: about how long the boot takes alone (Boot::seconds). Ours boots
// through the boot manager, the plain way.
#define VELMORA_HOST(Shell, Seconds)                                                               \
  VELMORA_BOOT_NAMED(kAtThePrompt##Shell##Boot, "AtThePrompt/" #Shell) = {                         \
      .applies = [] { return appliesUnder(ShellKind::Shell); },                                    \
      .seconds = Seconds,                                                                          \
      .parts = "ShellStart Arguments Redirect Scripts Streams StartAttribute "                     \
               "FirmwaresShellFromOurs",                                                           \
  }

VELMORA_HOST(Firmwares, 7);
VELMORA_HOST(Ours, 9);
VELMORA_HOST(OursOnUBoot, 10);

#undef VELMORA_HOST

namespace {

using labels::kLabels;
using labels::Label;
using qemu::GuestOptions;
using qemu::GuestResult;
using terminal::Attribute;
using terminal::Position;
using terminal::Screen;

std::filesystem::path probeEfi() { return gEfiDirectory / "VelmoraProbe.efi"; }

constexpr Position kEndCursor = {labels::kEndCursor.column, labels::kEndCursor.row};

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

// Each shell's boot takes its own picture.
std::string tempPicture(ShellKind shell) {
  return (std::filesystem::temp_directory_path() /
          ("velmora-firmware-test-" + std::to_string(::getpid()) + "-" +
           std::to_string(static_cast<int>(shell)) + ".png"))
      .string();
}

// The picture is of the firmware's graphics console, which U-Boot's
// machines show otherwise (ShellStart.TheScreenshotIsAPicture).
template <ShellKind Shell> GuestOptions shellStartPlan() {
  GuestOptions options = underShell(Shell);
  options.files.push_back({"Velmora.efi", velmoraEfi()});
  options.script = {"cls", "Velmora.efi", qemu::statusReport()};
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
    options.script.push_back(qemu::commandLine("Velmora.efi", arguments));
    options.script.push_back(qemu::statusReport());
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
    options.script.push_back(qemu::statusReport());
  }
  return options;
}

template <ShellKind Shell> GuestOptions redirectPlan() {
  GuestOptions options = underShell(Shell);
  options.files.push_back({"Velmora.efi", velmoraEfi()});
  for (std::size_t row = 0; row < kRedirections.size(); ++row) {
    const std::string file = "out" + std::to_string(row) + ".txt";
    options.script.push_back("Velmora.efi " + kRedirections[row] + " " + file);
    options.script.push_back(qemu::statusReport());
    // The host's folder behind the drive never sees the guest's
    // writes: the file is read back inside.
    options.script.push_back("type " + file);
    options.script.push_back(qemu::statusReport());
  }
  options.script.push_back(kPipe);
  options.script.push_back(qemu::statusReport());
  return options;
}

// A suite under every shell, a part of that shell's host.
#define VELMORA_AT_THE_PROMPT(Suite, Plan)                                                         \
  VELMORA_BOOT_UNDER(Suite, Firmwares, Plan, .host = &kAtThePromptFirmwaresBoot);                  \
  VELMORA_BOOT_UNDER(Suite, Ours, Plan, .host = &kAtThePromptOursBoot);                            \
  VELMORA_BOOT_UNDER(Suite, OursOnUBoot, Plan, .host = &kAtThePromptOursOnUBootBoot);              \
  VELMORA_SUITE_UNDER(Suite, EveryShell)

VELMORA_AT_THE_PROMPT(ShellStart, shellStartPlan);
VELMORA_AT_THE_PROMPT(Arguments, argumentsPlan);
VELMORA_AT_THE_PROMPT(Redirect, redirectPlan);
VELMORA_AT_THE_PROMPT(StartAttribute, startAttributePlan);

#undef VELMORA_AT_THE_PROMPT

// The serial bytes from the last clear screen before the Nth status report
// up to that report: what a command that followed a "cls" sent.
std::string_view afterLastClear(const GuestResult &result, std::size_t report) {
  const std::string_view before = result.serialBeforeReport(report);
  const std::size_t clear = before.rfind("\x1b[2J");
  return clear == std::string_view::npos ? before : before.substr(clear);
}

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
    SCOPED_TRACE(qemu::commandLine("Velmora.efi", kArgumentRows[row]));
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
    const std::optional<probe::ProbeReport> report = probe::probeReport(run);
    ASSERT_TRUE(report) << "no probe report in:\n" << terminal::stripEscapes(run);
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
        << terminal::stripEscapes(betweenReports(result, run));

    // What "type" printed of the file: every label, in order. U-Boot's
    // file writes (2023.01) keep the first piece of a file written in
    // several and lose the rest, as seen here on every board, so there the
    // file is only seen to be there.
    EXPECT_EQ(result.reports[run + 1].status, 0u) << "type could not read the file";
    if (TestFixture::kShell == ShellKind::OursOnUBoot) {
      continue;
    }
    const std::string file = terminal::stripEscapes(betweenReports(result, run + 1));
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
    const std::string shown = terminal::stripEscapes(betweenReports(result, pipe));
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
  EXPECT_FALSE(mentionsALabel(run)) << "label text on the screen:\n" << terminal::stripEscapes(run);
  EXPECT_NE(terminal::stripEscapes(run).find("piped"), std::string::npos)
      << "echo's line is missing:\n"
      << terminal::stripEscapes(run);

  // Each label's place, then its attribute there, then the starting one back
  // there, in the labels' order.
  Screen screen;
  screen.feed(std::string_view(result.serial)
                  .substr(0, static_cast<std::size_t>(run.data() - result.serial.data())));
  const auto states = statesAlong(screen, run);
  auto at = states.begin();
  for (const Label &label : kLabels) {
    SCOPED_TRACE(std::string(label.text));
    const auto attribute = static_cast<Attribute>(labels::attributeFor(label, kShellAttribute));
    for (const Attribute expected : {attribute, kShellAttribute}) {
      at = std::find(at, states.end(), std::pair{cellOf(label), expected});
      ASSERT_NE(at, states.end()) << "the console never stood at " << label.column << ","
                                  << label.row << " in attribute " << int(expected);
    }
  }
}

} // namespace
} // namespace velmora::firmwaretests
