// The person at MokManager on captured serial bytes, fed in pieces of
// different sizes: the keys it answers, each once its screen is drawn and
// the console has gone quiet, and where it waits when what it looks for
// never comes.
//
// Fixtures/mokmanager-enroll.bin: OVMF X64's Secure Boot build with
// Debian's Microsoft-keyed store and no MokList, booting a stick with
// Debian's shim as \EFI\BOOT\BOOTX64.EFI and a second stage signed by a key
// of its own, whose certificate is \owner.cer on the volume VELMORA (QEMU
// run by hand, a key sent as each screen was up): shim's refusal, the OK
// taken, MokManager's wait for a key, its menu, the volume and file lists,
// the key's screen, the question, the menu with Reboot, the boot after the
// reboot (shim, the second stage, a script that runs Velmora).
#include <gtest/gtest.h>

#include "MokManager.h"
#include "SessionFixtures.h"

namespace velmora::qemu {
namespace {

using namespace fixtures;

const std::string kDown(MokEnrollment::kDown);
const std::string kEnter(MokEnrollment::kEnter);

struct Answer {
  std::string keys;
  std::size_t after; // bytes fed when it came
};

using namespace std::chrono_literals;

// Each piece arrives a second after the one before, and the console is
// quiet for long enough after it: the keys answered then.
std::vector<Answer> feed(MokEnrollment &enrollment, std::string_view bytes, std::size_t piece) {
  std::vector<Answer> answers;
  MokEnrollment::Time now{};
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    now += 1s;
    enrollment.serial(bytes.substr(at, piece), now);
    // Not while the console is still busy.
    EXPECT_EQ(enrollment.tick(now + MokEnrollment::kQuiet - 1ms), "");
    std::string keys = enrollment.tick(now + MokEnrollment::kQuiet);
    if (!keys.empty()) {
      answers.push_back({std::move(keys), std::min(at + piece, bytes.size())});
    }
  }
  return answers;
}

std::vector<std::string> keysOf(const std::vector<Answer> &answers) {
  std::vector<std::string> keys;
  for (const Answer &answer : answers) {
    keys.push_back(answer.keys);
  }
  return keys;
}

TEST(MokEnrollment, FromTheRefusalToTheRebootOneKeyAtATimeHoweverTheBytesCome) {
  const std::string capture = fixture("mokmanager-enroll.bin");
  // OK, the wait, Enroll key from disk (second), the volume, owner.cer
  // (fourth of EFI/, Velmora.efi, startup.nsh, owner.cer), Continue
  // (second), Yes (second), Reboot (first).
  const std::vector<std::string> expected = {kEnter, kEnter, kDown, kEnter, kEnter, kDown,  kDown,
                                             kDown,  kEnter, kDown, kEnter, kDown,  kEnter, kEnter};
  // The capture holds the firmware's answer to each key, which a real boot
  // never sends in one piece with what came before the key: pieces smaller
  // than one redrawn menu row (some 170 bytes) keep them apart.
  for (std::size_t piece : {std::size_t(1), std::size_t(7), std::size_t(64)}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    MokEnrollment enrollment({.volume = "VELMORA", .keyFile = "owner.cer"});
    const std::vector<Answer> answers = feed(enrollment, capture, piece);
    EXPECT_EQ(keysOf(answers), expected);
    EXPECT_TRUE(enrollment.done()) << enrollment.stage();
    // Nothing is answered before its screen: the first after shim's refusal,
    // the last before the machine starts again.
    ASSERT_FALSE(answers.empty());
    EXPECT_GT(answers.front().after, capture.find("Verification failed"));
    EXPECT_LT(answers.back().after, capture.rfind("BdsDxe: loading"));
  }
}

TEST(MokEnrollment, WaitsWhereWhatItLooksForIsNotThere) {
  const std::string capture = fixture("mokmanager-enroll.bin");
  struct Case {
    MokEnrollment::Plan plan;
    std::string stage;
  };
  const Case cases[] = {
      {{.volume = "OTHER", .keyFile = "owner.cer"},
       "step 4 of 8: waiting for \"Select Key\" to choose \"OTHER\""},
      // The volume is entered; the file never comes.
      {{.volume = "VELMORA", .keyFile = "other.cer"},
       "step 5 of 8: waiting for \"other.cer\" to choose \"other.cer\""},
  };
  for (const Case &c : cases) {
    MokEnrollment enrollment(c.plan);
    feed(enrollment, capture, 64);
    EXPECT_FALSE(enrollment.done());
    EXPECT_EQ(enrollment.stage(), c.stage);
  }
}

TEST(MokEnrollment, OnlyTheRefusalStartsIt) {
  // A boot that shim lets through never shows MokManager.
  MokEnrollment enrollment({.volume = "VELMORA", .keyFile = "owner.cer"});
  const std::string capture = fixture("mokmanager-enroll.bin");
  const std::string afterReboot = capture.substr(capture.rfind("BdsDxe: loading"));
  enrollment.serial(afterReboot, 1s);
  EXPECT_EQ(enrollment.tick(1h), "");
  EXPECT_EQ(enrollment.stage(), "step 1 of 8: waiting for \"Verification failed\"");
}

} // namespace
} // namespace velmora::qemu
