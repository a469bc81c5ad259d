// The boot stick on a PC as sold, where Debian ships a shim signed by
// Microsoft (X64, AArch64): OVMF's Secure Boot build or AAVMF on Debian's
// Microsoft-keyed store (db: Microsoft's certificates), nobody typing
// unless said. shim at the
// stick's removable-media path starts our shell beside it, which runs the
// stick's startup.nsh; while it runs, shim checks what the shell loads too.
// Four boots, the stick signed with the test db key:
//
// - the store with that key's certificate in shim's MokList (written by
//   velmora-varstore): the stick runs Velmora.
// - the same store, the stick's Velmora signed by a key in no list: shim
//   refuses it, the shell says so, nothing of Velmora appears.
// - the same store, the stick's shell unsigned: shim refuses its second
//   stage and waits for a key; nothing of Velmora appears.
// - the store as it comes, no MokList: a person at the serial console
//   (MokEnrollment) takes shim's refusal, enrolls the stick's certificate
//   with MokManager's "Enroll key from disk" and chooses the reboot; the
//   machine starts again, and the stick runs Velmora.
//
// The same stick on a db holding the test key alone (shim's own added
// signature) and with Secure Boot off is booted by SecureBootTest.cpp and
// BootStickTest.cpp.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "Boots.h"
#include "MokManager.h"

namespace velmora::firmwaretests {
namespace {

using qemu::GuestOptions;
using qemu::GuestResult;

// The stick's volume label (make-disk) and the certificate on it
// (Host/Usb/CMakeLists.txt).
constexpr std::string_view kStickVolume = "VELMORA";
constexpr std::string_view kStickKeyFile = "VelmoraKey.cer";

constexpr std::string_view kShimRefused = "Verification failed: (0x1A) Security Violation";
constexpr std::string_view kMokManager = "Shim UEFI key management";
constexpr std::string_view kStickStarted = "BdsDxe: starting Boot0001";

bool hasShim() { return hasSecureBootAmong(VELMORA_SHIM_ARCHS); }

GuestOptions shimPlan(std::string_view store, const std::filesystem::path &stick,
                      std::string_view end) {
  GuestOptions options;
  options.secureBoot = true;
  options.firmwareVariables = secureBootFolder() / store;
  options.leanMachine = true;
  options.shellDrive = false;
  options.pressKeys = false;
  options.graphics = false;
  options.endText = end;
  options.disks = {{stick, secureBootMachine()->removableBus}};
  return options;
}

std::filesystem::path testStick(std::string_view name) {
  return secureBootFolder() / "disks" / (std::string(name) + ".img");
}

// The person at MokManager, for the one boot that has one; a retried boot
// starts over with a new one. The runner's thread feeds it the console's
// bytes; its own thread asks it the time and types the keys it answers
// into the keyboard's pipe.
struct Person {
  qemu::MokEnrollment enrollment{{std::string(kStickVolume), std::string(kStickKeyFile)}};
  std::mutex mutex;
  int keys[2] = {-1, -1}; // the keyboard's pipe: read end, write end
  std::atomic<bool> over = false;
  std::thread typist;

  static qemu::MokEnrollment::Time now() {
    return std::chrono::steady_clock::now().time_since_epoch();
  }

  void type() {
    while (!over) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::string typed;
      {
        const std::lock_guard lock(mutex);
        typed = enrollment.tick(now());
      }
      if (!typed.empty() && ::write(keys[1], typed.data(), typed.size()) < 0) {
        std::perror("keyboard pipe");
      }
    }
  }
  void heard(std::string_view bytes) {
    const std::lock_guard lock(mutex);
    enrollment.serial(bytes, now());
  }
  ~Person() {
    over = true;
    if (typist.joinable()) {
      typist.join();
    }
    for (int fd : keys) {
      if (fd >= 0) {
        ::close(fd);
      }
    }
  }
};
std::unique_ptr<Person> gPerson;

GuestResult enrollOnce(const GuestOptions &plan) {
  gPerson = std::make_unique<Person>();
  if (::pipe2(gPerson->keys, O_CLOEXEC) != 0) {
    GuestResult result;
    result.failure = "no pipe for the keyboard";
    return result;
  }
  Person *person = gPerson.get();
  GuestOptions options = plan;
  options.keyboard = person->keys[0];
  options.onSerial = [person](std::string_view bytes, auto) { person->heard(bytes); };
  person->typist = std::thread([person] { person->type(); });
  GuestResult result = qemu::runGuest(options);
  person->over = true;
  person->typist.join();
  return result;
}

GuestResult enroll(const GuestOptions &plan) {
  GuestResult result = enrollOnce(plan);
  if (result.stalledBeforeShell()) {
    std::printf("[ retry    ] %s: %s; booting once more\n", "ShimStickEnrollment",
                result.failure.c_str());
    result = enrollOnce(plan);
  }
  return result;
}

const Boot kWithMokListBoot = {
    .suite = "ShimStickWithMokList",
    .plan = [] { return shimPlan("MicrosoftMok.fd", gEfiDirectory / "Velmora-usb.img", ":\\> "); },
    .applies = hasShim,
    .seconds = 10,
};

const Boot kOtherKeyBoot = {
    .suite = "ShimStickForeignVelmora",
    .plan = [] { return shimPlan("MicrosoftMok.fd", testStick("ShimStickOtherKey"), ":\\> "); },
    .applies = hasShim,
    .seconds = 10,
};

const Boot kUnsignedShellBoot = {
    .suite = "ShimStickUnsignedShell",
    .plan =
        [] {
          return shimPlan("MicrosoftMok.fd", testStick("ShimStickUnsignedShell"), kShimRefused);
        },
    .applies = hasShim,
    .seconds = 8,
};

const Boot kEnrollmentBoot = {
    .suite = "ShimStickEnrollment",
    .plan =
        [] {
          GuestOptions options =
              shimPlan("Microsoft.fd", gEfiDirectory / "Velmora-usb.img", ":\\> ");
          // MokManager's reboot is a warm reset, which OVMF makes through the
          // keyboard controller: the lean board has none, and hangs there.
          options.leanMachine = false;
          return options;
        },
    .applies = hasShim,
    .run = enroll,
    .seconds = 25,
};

const bool kBootsRegistered =
    registerBoots({&kWithMokListBoot, &kOtherKeyBoot, &kUnsignedShellBoot, &kEnrollmentBoot});

class ShimStickWithMokList : public BootSuite<kWithMokListBoot> {};
class ShimStickForeignVelmora : public BootSuite<kOtherKeyBoot> {};
class ShimStickUnsignedShell : public BootSuite<kUnsignedShellBoot> {};
class ShimStickEnrollment : public BootSuite<kEnrollmentBoot> {};

std::size_t count(std::string_view text, std::string_view what) {
  std::size_t found = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos;
       at = text.find(what, at + 1)) {
    ++found;
  }
  return found;
}

TEST_F(ShimStickWithMokList, ShimStartsOurShellWhichRunsVelmora) {
  const GuestResult &result = boot();
  expectStickRanVelmora(result, "FS0");
  EXPECT_EQ(result.serial.find(kShimRefused), std::string::npos) << diagnose(result);
}

TEST_F(ShimStickForeignVelmora, ShimRefusesTheImageTheShellLoads) {
  const GuestResult &result = boot();
  ASSERT_TRUE(result.ok()) << diagnose(result);
  ASSERT_TRUE(result.endTextSeen) << diagnose(result);
  recordBootTime(result);
  const std::string text = terminal::stripEscapes(result.serial);
  EXPECT_NE(text.find("Command Error Status: Security Violation"), std::string::npos)
      << diagnose(result);
  EXPECT_NE(text.find("Velmora.efi returned 0x"), std::string::npos) << diagnose(result);
  EXPECT_EQ(text.find("Velmora.efi returned 0x0 "), std::string::npos) << diagnose(result);
  EXPECT_FALSE(mentionsALabel(result.serial)) << diagnose(result);
}

TEST_F(ShimStickUnsignedShell, ShimRefusesItsSecondStage) {
  const GuestResult &result = boot();
  ASSERT_TRUE(result.ok()) << diagnose(result);
  ASSERT_TRUE(result.endTextSeen) << diagnose(result);
  recordBootTime(result);
  EXPECT_EQ(result.serial.find(":\\> "), std::string::npos) << "our shell ran\n"
                                                            << diagnose(result);
  EXPECT_FALSE(mentionsALabel(result.serial)) << diagnose(result);
}

TEST_F(ShimStickEnrollment, MokManagerEnrollsTheSticksKeyAndAfterTheRebootVelmoraRuns) {
  const GuestResult &result = boot();
  ASSERT_TRUE(gPerson != nullptr);
  EXPECT_TRUE(gPerson->enrollment.done()) << gPerson->enrollment.stage() << "\n"
                                          << gPerson->enrollment.screen().dump();
  const std::size_t refused = result.serial.find(kShimRefused);
  const std::size_t manager = result.serial.find(kMokManager);
  ASSERT_NE(refused, std::string::npos) << diagnose(result);
  ASSERT_NE(manager, std::string::npos) << diagnose(result);
  EXPECT_LT(refused, manager);
  // The stick started twice: refused before the reboot, let through after.
  EXPECT_EQ(count(result.serial, kStickStarted), 2u) << diagnose(result);
  EXPECT_EQ(count(result.serial, kShimRefused), 1u) << diagnose(result);
  expectStickRanVelmora(result, "FS0");
}

} // namespace
} // namespace velmora::firmwaretests
