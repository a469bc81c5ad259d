// Redirections on real firmware and its FAT driver, alike under the
// firmware's shell and ours (Shells.h): type onto its own file's end adds
// one copy, a line whose command is not found leaves its file, and two
// streams to one file stop the script; and, under ours with Secure Boot on,
// an image the firmware refuses leaves its redirection's file too.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "Boots.h"
#include "Screen.h"
#include "ShellScript.h"
#include "Shells.h"

namespace velmora::firmwaretests {
namespace {

using qemu::GuestOptions;
using qemu::GuestResult;

// Scripts the cases call, on the drive beside startup.nsh: a line with two
// streams to one file stops its script, and the script that called it
// goes on.
const HostFiles kStreamFiles = {
    "stream-cases",
    {{"both.nsh", "echo both > b.txt 2> b.txt\r\necho not reached\r\n"},
     {"ascii.nsh", "echo both >a b.txt 2> B.TXT\r\necho not reached\r\n"},
     {"callboth.nsh", "both.nsh\r\nascii.nsh\r\necho caller goes on\r\n"}}};

// Each case's lines, then a status report; what the console showed
// between the report before and its own holds each Shown text and none of
// NotShown.
struct StreamCase {
  const char *name;
  std::vector<std::string> lines;
  std::vector<std::string> shown;
  std::vector<std::string> notShown = {};
  // Shown under ours only, where the firmware's shell differs (NOTES.md).
  std::vector<std::string> shownUnderOurs = {};
};

const std::vector<StreamCase> kStreamCases = {
    // Before, ours read what it wrote until the stick was full.
    {"TypeOntoItsOwnEndAddsOneCopy",
     {"echo one > t.txt", "type t.txt >> t.txt", "type t.txt"},
     {"one\r\none\r\n"},
     {"one\r\none\r\none"}},
    {"ACommandNotFoundLeavesItsFile",
     {"echo kept > k.txt", "nosuchprog > k.txt", "type k.txt"},
     {"kept\r\n"}},
    {"ALineThatRunsReplacesItsFile",
     {"echo old > r.txt", "echo new > r.txt", "type r.txt"},
     {"new\r\n"},
     {"old"}},
    // Ours writes the new text beside the old file, so type reads the old
    // one whole into its own place; the firmware's shell empties it first.
    {"TypeIntoItsOwnPlace", {"type r.txt > r.txt", "type r.txt"}, {}, {}, {"new\r\n"}},
    // Ours says why, in its own words.
    {"TwoStreamsToOneFileStopTheScript",
     {"callboth.nsh"},
     {"caller goes on\r\n"},
     {"not reached"},
     {"Output and errors can't be redirected to one file ('b.txt', 'b.txt').",
      "Output and errors can't be redirected to one file ('b.txt', 'B.TXT')."}},
};

template <ShellKind Shell> GuestOptions streamsPlan() {
  GuestOptions options = underShell(Shell);
  kStreamFiles.addTo(options);
  addCaseLines(options, kStreamCases);
  options.scriptErrorEnds = false;
  return options;
}

// Writes the scripts the plan names before the boot copies them.
void writeStreams() { kStreamFiles.write(); }

// A part of each shell's boot at its prompt.
VELMORA_PARTS_UNDER_BOTH_SHELLS(Streams, streamsPlan, .prepare = writeStreams);

TYPED_TEST(Streams, BehaveAlikeUnderBothShells) {
  const GuestResult &result = TestFixture::boot();
  ASSERT_TRUE(result.ok()) << diagnose(result);
  ASSERT_EQ(result.reports.size(), kStreamCases.size()) << diagnose(result);
  for (std::size_t row = 0; row < kStreamCases.size(); ++row) {
    const StreamCase &stream = kStreamCases[row];
    SCOPED_TRACE(stream.name);
    expectShownAndNot(terminal::stripEscapes(betweenReports(result, row)), stream.shown,
                      stream.notShown);
  }
  if constexpr (TypeParam::kShell == ShellKind::Ours) {
    for (std::size_t row = 0; row < kStreamCases.size(); ++row) {
      SCOPED_TRACE(kStreamCases[row].name);
      expectShownAndNot(terminal::stripEscapes(betweenReports(result, row)),
                        kStreamCases[row].shownUnderOurs);
    }
  }
}

// Secure Boot on from power-up with the test keys, our signed shell at the
// drive's removable-media path: the unsigned Velmora is refused, and the
// file its output was redirected to keeps its text.
VELMORA_BOOT(StreamsUnderSecureBoot) = {
    .plan =
        [] {
          GuestOptions options;
          options.secureBoot = true;
          options.firmwareVariables = secureBootFolder() / "TestKeys.fd";
          options.leanMachine = true;
          options.pressKeys = false;
          options.files = {
              {std::string(secureBootMachine()->removableBootPath),
               gEfiDirectory / "VelmoraShell.signed.efi"},
              {"Unsigned.efi", velmoraEfi()},
          };
          options.script = {"echo kept > k.txt", "Unsigned.efi > k.txt", qemu::statusReport(),
                            "type k.txt", qemu::statusReport()};
          return options;
        },
    .applies = [] { return secureBootMachine() != nullptr; },
    .host = &kTestKeysUnderOurShellBoot,
};

TEST_F(StreamsUnderSecureBoot, ARefusedImageLeavesItsFile) {
  const GuestResult &result = boot();
  ASSERT_TRUE(result.ok()) << diagnose(result);
  ASSERT_EQ(result.reports.size(), 2u) << diagnose(result);
  const std::string refused = terminal::stripEscapes(betweenReports(result, 0));
  EXPECT_NE(refused.find("Command Error Status: Access Denied"), std::string::npos) << refused;
  const std::string typed = terminal::stripEscapes(betweenReports(result, 1));
  EXPECT_NE(typed.find("kept\r\n"), std::string::npos) << typed;
  EXPECT_EQ(result.reports[1].status, 0u) << diagnose(result);
}

} // namespace
} // namespace velmora::firmwaretests
