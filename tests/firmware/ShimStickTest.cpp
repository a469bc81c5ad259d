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
// - the same store with an SbatLevel that revokes our shell's SBAT
//   generation (velmorashell one higher than the shell's .sbat): shim
//   refuses the stick's shell; with one that revokes only the generation
//   before, the stick runs Velmora.
// - the same store with Microsoft's UEFI CA 2023 alone in db, in place of
//   the 2011 CAs (shim carries a signature of each): the stick runs
//   Velmora.
// - the store as it comes, no MokList: a person at the serial console
//   (MokEnrollment) takes shim's refusal, enrolls the stick's certificate
//   with MokManager's "Enroll key from disk" and chooses the reboot; the
//   machine starts again, and the stick runs Velmora.
//
// Under shim on that store, our shell and the runner's script on its drive
// (ShimUnderOurShell): shim starts the shell and checks every image the
// shell loads: Velmora signed with the test key runs, an unsigned, a
// tampered and a foreign-signed one are refused, and after those refusals
// the signed one runs again. And the stick behind a second disk that has a
// startup.nsh and a Velmora.efi of its own (ShimStickBehindASecondDisk):
// the stick runs its own.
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
#include "PowerUp.h"
#include "ShellScript.h"

namespace velmora::firmwaretests {
namespace {

using qemu::GuestOptions;
using qemu::GuestResult;

// The stick's volume label (make-disk) and the certificate on it
// (Host/Usb/CMakeLists.txt).
constexpr std::string_view kStickVolume = "VELMORA";
constexpr std::string_view kStickKeyFile = "VelmoraKey.cer";

// shim's "Verification failed: (0x1A) Security Violation", whose status is
// printed 0x8000001A on IA32.
constexpr std::string_view kShimRefused = "1A) Security Violation";
constexpr std::string_view kMokManager = "Shim UEFI key management";
constexpr std::string_view kStickStarted = "BdsDxe: starting Boot0001";

bool hasShim() { return hasSecureBootAmong(VELMORA_SHIM_ARCHS); }

// The stick's name as a USB drive, which its boot option's description ends
// with.
constexpr std::string_view kStickDisk = "Stick";

GuestOptions shimPlan(std::string_view store, const std::filesystem::path &stick,
                      std::string_view end, bool fullBoard = false) {
  GuestOptions options = qemu::powerUp({.architecture = gArchitecture,
                                        .secureBoot = true,
                                        .store = secureBootFolder() / store,
                                        .removable = {{stick, std::string(kStickDisk)}},
                                        .fullBoard = fullBoard});
  options.graphics = false;
  options.endText = end;
  return options;
}

std::filesystem::path testStick(std::string_view name) {
  return secureBootFolder() / "disks" / (std::string(name) + ".img");
}

// The stick as MokManager lists the volumes. The IA32 MokManager draws
// every volume's name as one NUL character: there the person takes the
// one volume listed (an empty item: Enter on the first), the stick.
std::string volumeListed() {
  return gArchitecture == qemu::Architecture::IA32 ? std::string() : std::string(kStickVolume);
}

// The person at MokManager, for the one boot that has one; a retried boot
// starts over with a new one. The runner's thread feeds it the console's
// bytes; its own thread asks it the time and types the keys it answers
// into the keyboard's pipe.
struct Person {
  qemu::MokEnrollment enrollment{{volumeListed(), std::string(kStickKeyFile)}};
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

VELMORA_BOOT(ShimStickWithMokList) = {
    .plan = [] { return shimPlan("MicrosoftMok.fd", gEfiDirectory / "Velmora-usb.img", ":\\> "); },
    .applies = hasShim,
    .seconds = 10,
};

VELMORA_BOOT(ShimStickForeignVelmora) = {
    .plan = [] { return shimPlan("MicrosoftMok.fd", testStick("ShimStickOtherKey"), ":\\> "); },
    .applies = hasShim,
    .seconds = 10,
};

VELMORA_BOOT(ShimStickUnsignedShell) = {
    .plan =
        [] {
          return shimPlan("MicrosoftMok.fd", testStick("ShimStickUnsignedShell"), kShimRefused);
        },
    .applies = hasShim,
    .seconds = 8,
};

VELMORA_BOOT(ShimStickWith2023CaAlone) = {
    .plan =
        [] { return shimPlan("Microsoft2023Mok.fd", gEfiDirectory / "Velmora-usb.img", ":\\> "); },
    .applies = hasShim,
    .seconds = 10,
};

VELMORA_BOOT(ShimStickShellRevoked) = {
    .plan =
        [] {
          return shimPlan("MicrosoftMokShellRevoked.fd", gEfiDirectory / "Velmora-usb.img",
                          kShimRefused);
        },
    .applies = hasShim,
    .seconds = 8,
};

VELMORA_BOOT(ShimStickShellGenerationBeforeRevoked) = {
    .plan =
        [] {
          return shimPlan("MicrosoftMokShellKept.fd", gEfiDirectory / "Velmora-usb.img", ":\\> ");
        },
    .applies = hasShim,
    .seconds = 10,
};

// The name shim starts its second stage by, on this architecture.
std::string shimSecondStage() {
  std::istringstream stages(VELMORA_SHIM_SECOND_STAGES);
  for (std::string stage; stages >> stage;) {
    const std::size_t equals = stage.find('=');
    if (qemu::parseArchitecture(stage.substr(0, equals)) == gArchitecture) {
      return stage.substr(equals + 1);
    }
  }
  return {};
}

// An image our shell starts under shim, and whether shim lets it run.
struct Row {
  std::string name; // on the drive, Name.efi
  std::filesystem::path source;
  bool runs;
};

std::vector<Row> shimRows() {
  const std::filesystem::path folder = secureBootFolder();
  return {{"Signed", folder / "Signed.efi", true},
          {"Unsigned", velmoraEfi(), false},
          {"Tampered", folder / "Tampered.efi", false},
          {"OtherKey", folder / "OtherKey.efi", false},
          {"SignedAgain", folder / "Signed.efi", true}};
}

VELMORA_BOOT(ShimUnderOurShell) = {
    .plan =
        [] {
          GuestOptions options;
          options.secureBoot = true;
          options.firmwareVariables = secureBootFolder() / "MicrosoftMok.fd";
          options.leanMachine = true;
          options.pressKeys = false;
          const std::string boot(secureBootMachine()->removableBootPath);
          const std::string folder = boot.substr(0, boot.rfind('/') + 1);
          options.files = {{boot, gEfiDirectory / "Shim.signed.efi"},
                           {folder + shimSecondStage(), gEfiDirectory / "VelmoraShell.signed.efi"}};
          for (const Row &row : shimRows()) {
            options.files.push_back({row.name + ".efi", row.source});
            options.script.push_back("cls");
            options.script.push_back(row.name + ".efi");
            options.script.push_back(qemu::statusReport());
          }
          return options;
        },
    .applies = hasShim,
    .seconds = 6,
};

VELMORA_BOOT(ShimStickBehindASecondDisk) = {
    .plan =
        [] {
          GuestOptions options =
              shimPlan("MicrosoftMok.fd", gEfiDirectory / "Velmora-usb.img", ":\\> ");
          options.disks.insert(options.disks.begin(), {VELMORA_SECOND_DISK, qemu::DiskBus::Virtio});
          return options;
        },
    .applies = hasShim,
    .seconds = 10,
};

VELMORA_BOOT(ShimStickEnrollment) = {
    .plan =
        [] {
          // With MokManager's reboot (PowerUp.h).
          return shimPlan("Microsoft.fd", gEfiDirectory / "Velmora-usb.img", ":\\> ", true);
        },
    .applies = hasShim,
    .run = enroll,
    .seconds = 25,
};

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

TEST_F(ShimStickWith2023CaAlone, ShimStartsOurShellWhichRunsVelmora) {
  const GuestResult &result = boot();
  expectStickRanVelmora(result, "FS0");
  EXPECT_EQ(result.serial.find(kShimRefused), std::string::npos) << diagnose(result);
}

// The stores' SbatLevels (tests/firmware/Fixtures.cmake) are made from the shell's
// generation; its .sbat says the same.
TEST_F(ShimStickShellRevoked, ShimRefusesTheShellWhoseGenerationIsRevoked) {
  const GuestResult &result = boot();
  ASSERT_TRUE(result.ok()) << diagnose(result);
  ASSERT_TRUE(result.endTextSeen) << diagnose(result);
  recordBootTime(result);
  EXPECT_EQ(count(result.serial, kStickStarted), 1u) << diagnose(result);
  EXPECT_EQ(result.serial.find(":\\> "), std::string::npos) << "our shell ran\n"
                                                            << diagnose(result);
  EXPECT_FALSE(mentionsALabel(result.serial)) << diagnose(result);
}

TEST_F(ShimStickShellGenerationBeforeRevoked, ShimStartsTheShellWhichRunsVelmora) {
  const GuestResult &result = boot();
  expectStickRanVelmora(result, "FS0");
  EXPECT_EQ(result.serial.find(kShimRefused), std::string::npos) << diagnose(result);
}

// EFI_SECURITY_VIOLATION as the shell keeps a program's status, 32 or 64
// bits: what shim answers for an image it refuses.
bool isSecurityViolation(std::uint64_t status) {
  return status == 0x8000001A || status == 0x800000000000001A;
}

TEST_F(ShimUnderOurShell, ShimRefusesEveryImageNoKeyVouchesForBeforeAndAfterASignedOneRan) {
  const GuestResult &result = boot();
  const std::vector<Row> rows = shimRows();
  ASSERT_TRUE(result.ok()) << diagnose(result);
  ASSERT_EQ(result.reports.size(), rows.size()) << diagnose(result);
  recordBootTime(result);
  for (std::size_t index = 0; index < rows.size(); ++index) {
    const Row &row = rows[index];
    SCOPED_TRACE(row.name + ".efi");
    const std::string_view run = betweenReports(result, index);
    const std::string shown = terminal::stripEscapes(run);
    if (row.runs) {
      EXPECT_EQ(result.reports[index].status, 0u);
      const terminal::Screen screen = screenOf(result.serialBeforeReport(index));
      expectLabels(screen, kShellAttribute, true);
    } else {
      EXPECT_TRUE(isSecurityViolation(result.reports[index].status))
          << std::hex << result.reports[index].status;
      EXPECT_NE(shown.find("Command Error Status: Security Violation"), std::string::npos) << shown;
      EXPECT_FALSE(mentionsALabel(run)) << shown;
    }
  }
}

TEST_F(ShimStickBehindASecondDisk, TheStickRunsItsOwnVelmora) {
  const GuestResult &result = boot();
  // The second disk, on virtio, and the stick, on USB, are found in no
  // promised order: the volume that comes first is the one whose boot option
  // the firmware made first.
  const std::optional<unsigned> second = optionOf(result.serial, "Misc Device");
  const std::optional<unsigned> stick = optionOf(result.serial, kStickDisk);
  ASSERT_TRUE(stick.has_value()) << diagnose(result);
  expectStickRanVelmora(result, second.has_value() && *second < *stick ? "FS1" : "FS0");
  EXPECT_EQ(result.serial.find(kShimRefused), std::string::npos) << diagnose(result);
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
  // The run after the reboot, on a screen of its own (MokManager's, before
  // it, holds bytes the stick's run never shows).
  GuestResult afterReboot = result;
  afterReboot.serial = result.serial.substr(result.serial.rfind(kStickStarted));
  expectStickRanVelmora(afterReboot, "FS0");
}

} // namespace
} // namespace velmora::firmwaretests
