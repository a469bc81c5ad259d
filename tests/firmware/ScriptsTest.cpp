// How scripts behave, alike under the firmware's shell and ours (Shells.h),
// a part of each shell's boot at its prompt.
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

// Scripts that the cases below run, on the drive beside startup.nsh.
const HostFiles kScriptFiles = {
    "script-cases",
    {
        {"inner.nsh", "echo hello-from-inner\r\necho second-inner-line\r\n"},
        {"show.nsh", "echo [%1] [%2] [%3]\r\n"},
        {"pass.nsh", "show.nsh %1 %2 %3\r\n"},
        {"swap.nsh", "show.nsh %2 %1\r\n"},
        {"echoon.nsh", "echo -on\r\n"},
        {"shown.nsh", "echo shown-line\r\n"},
        {"bad.nsh", "echo a > f1.txt > f2.txt\r\necho not reached\r\n"},
        {"callbad.nsh", "bad.nsh\r\necho caller goes on\r\n"},
    }};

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
    {"AScriptLeavesLastError",
     {"Missing.efi", "inner.nsh > NUL", "echo after %lasterror%"},
     {"after 0xE\r\n"}},
};

// The script cases: a script that stops at a line it can't read says so
// the firmware shell's way, which must not end the boot here.
template <ShellKind Shell> GuestOptions scriptsPlan() {
  GuestOptions options = underShell(Shell);
  options.files.push_back({"Velmora.efi", velmoraEfi()});
  kScriptFiles.addTo(options);
  addCaseLines(options, kScriptCases);
  options.scriptErrorEnds = false;
  return options;
}

// Writes the scripts the plan names before the boot copies them.
void writeScripts() { kScriptFiles.write(); }

VELMORA_PARTS_UNDER_BOTH_SHELLS(Scripts, scriptsPlan, .prepare = writeScripts);

TYPED_TEST(Scripts, BehaveAlikeUnderBothShells) {
  const GuestResult &result = TestFixture::boot();
  ASSERT_TRUE(result.ok()) << diagnose(result);
  ASSERT_EQ(result.reports.size(), kScriptCases.size()) << diagnose(result);
  for (std::size_t row = 0; row < kScriptCases.size(); ++row) {
    const ScriptCase &script = kScriptCases[row];
    SCOPED_TRACE(script.name);
    expectShownAndNot(terminal::stripEscapes(betweenReports(result, row)), script.shown,
                      script.notShown);
  }
}

} // namespace
} // namespace velmora::firmwaretests
