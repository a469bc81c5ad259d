// A host boot's plan made of its parts' and what each part sees of it, on
// boots made up here and bytes written here: no QEMU. Its own program, so
// that these boots are never listed with the real ones.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "Registry.h"
#include "ShellScript.h"

namespace velmora::firmwaretests {
namespace {

using qemu::GuestOptions;
using qemu::GuestResult;

GuestOptions lines(std::vector<std::string> script) {
  GuestOptions options;
  options.files = {{"a.efi", "/a.efi"}};
  options.script = std::move(script);
  return options;
}

// Two parts that agree; the second expects a script error.
VELMORA_BOOT_NAMED(kAlikeBoot, "Alike") = {.parts = "Alike"};
VELMORA_BOOT_NAMED(kAlikeFirstBoot, "Alike/First") = {
    .plan =
        [] {
          return lines({"first", qemu::statusReport()});
        },
    .host = &kAlikeBoot,
};
VELMORA_BOOT_NAMED(kAlikeSecondBoot, "Alike/Second") = {
    .plan =
        [] {
          GuestOptions options = lines({"second.nsh", qemu::statusReport()});
          options.files.push_back({"second.nsh", "/second.nsh"});
          options.scriptErrorEnds = false;
          return options;
        },
    .host = &kAlikeBoot,
};

// A later part asking for what its host boots of the first part alone.
VELMORA_BOOT_NAMED(kUnlikeBoot, "Unlike") = {.parts = "Unlike"};
VELMORA_BOOT_NAMED(kUnlikeFirstBoot, "Unlike/First") = {
    .plan =
        [] {
          return lines({"first", qemu::statusReport()});
        },
    .host = &kUnlikeBoot,
};
VELMORA_BOOT_NAMED(kUnlikeSecondBoot, "Unlike/Second") = {
    .plan =
        [] {
          GuestOptions options = lines({"second", qemu::statusReport()});
          options.pressKeys = false;
          options.timeout = std::chrono::seconds(5);
          return options;
        },
    .host = &kUnlikeBoot,
};

// A later part's file at the first's path, from another file.
VELMORA_BOOT_NAMED(kOtherFileBoot, "OtherFile") = {.parts = "OtherFile"};
VELMORA_BOOT_NAMED(kOtherFileFirstBoot, "OtherFile/First") = {
    .plan =
        [] {
          return lines({"first", qemu::statusReport()});
        },
    .host = &kOtherFileBoot,
};
VELMORA_BOOT_NAMED(kOtherFileSecondBoot, "OtherFile/Second") = {
    .plan =
        [] {
          GuestOptions options = lines({"second", qemu::statusReport()});
          options.files = {{"a.efi", "/elsewhere/a.efi"}};
          return options;
        },
    .host = &kOtherFileBoot,
};

// A part with a run of its own, which its host would never call.
VELMORA_BOOT_NAMED(kOwnRunBoot, "OwnRun") = {.parts = "OwnRun"};
VELMORA_BOOT_NAMED(kOwnRunPartBoot, "OwnRun/Part") = {
    .plan =
        [] {
          return lines({"first", qemu::statusReport()});
        },
    .run = [](const GuestOptions &) { return GuestResult{}; },
    .host = &kOwnRunBoot,
};

void expectRefused(const Boot &host, const std::vector<std::string> &words) {
  try {
    planOf(host);
    ADD_FAILURE() << nameOf(host) << "'s plan was made";
  } catch (const std::logic_error &error) {
    for (const std::string &word : words) {
      EXPECT_NE(std::string(error.what()).find(word), std::string::npos)
          << word << " not in: " << error.what();
    }
  }
}

TEST(HostPlan, PartsThatAgreeMakeOneScriptGoingOnPastAScriptError) {
  const GuestOptions plan = planOf(kAlikeBoot);
  EXPECT_EQ(plan.script, (std::vector<std::string>{"first", qemu::statusReport(), "second.nsh",
                                                   qemu::statusReport()}));
  ASSERT_EQ(plan.files.size(), 2u);
  EXPECT_EQ(plan.files[1].path, "second.nsh");
  EXPECT_FALSE(plan.scriptErrorEnds);
}

TEST(HostPlan, APartAskingForMoreThanItsFilesAndLinesIsRefused) {
  expectRefused(kUnlikeBoot, {"Unlike/Second", "Unlike", "pressKeys", "timeout"});
  expectRefused(kOtherFileBoot, {"OtherFile/Second", "drive file a.efi"});
  expectRefused(kOwnRunBoot, {"OwnRun/Part", "run of its own"});
}

// What the host's boot printed: the first part's line, its report, then
// the second part's script refused, and its report.
GuestResult wholeBoot(std::string_view firstPartSaid) {
  GuestResult whole;
  whole.serial = std::string(firstPartSaid) + "VELMORA-EXIT 0x0\r\n" +
                 "Script Error Status: Unsupported (line number 2)\r\nVELMORA-EXIT 0x3\r\n";
  whole.reports = qemu::statusReports(whole.serial);
  whole.poweredOff = true;
  return whole;
}

TEST(PartView, ScriptErrorsFailOnlyThePartsThatDoNotExpectThem) {
  const GuestResult clean = wholeBoot("first\r\n");
  ASSERT_EQ(clean.reports.size(), 2u);
  const GuestResult first = partView(kAlikeFirstBoot, clean);
  EXPECT_TRUE(first.ok()) << first.failure;
  EXPECT_EQ(first.statuses(), std::vector<std::uint64_t>{0});
  const GuestResult second = partView(kAlikeSecondBoot, clean);
  EXPECT_TRUE(second.ok()) << second.failure;
  EXPECT_EQ(second.statuses(), std::vector<std::uint64_t>{0x3});

  // The first part's own boot would have stopped there, failed.
  const GuestResult erred =
      wholeBoot("Script Error Status: Invalid Parameter (line number 1)\r\nfirst\r\n");
  const GuestResult failed = partView(kAlikeFirstBoot, erred);
  EXPECT_NE(failed.failure.find("Script Error Status: Invalid Parameter"), std::string::npos)
      << failed.failure;
  EXPECT_TRUE(partView(kAlikeSecondBoot, erred).ok());
}

} // namespace
} // namespace velmora::firmwaretests
