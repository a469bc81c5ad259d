// The boot stick (build/<ARCH>/Velmora-usb.img) as a person's machine meets
// it: a fresh variable store, nobody typing. The firmware's boot manager
// finds VelmoraShell at the stick's removable-media path (U-Boot first finds
// the stick's boot script, which starts that shell), and the shell runs the
// startup.nsh of the volume it was loaded from, the stick's, whatever other
// disks are plugged in: it clears the screen, runs the stick's Velmora and
// shows the status it returned on a line of its own beneath the labels.
#include <gtest/gtest.h>

#include <Labels/Labels.h>

#include <unistd.h>

#include <stdexcept>

#include "Boots.h"
#include "PowerUp.h"
#include "Shells.h"

namespace velmora::firmwaretests {
namespace {

using qemu::DiskBus;
using qemu::Firmware;
using qemu::GuestOptions;
using qemu::GuestResult;

// What the stick's startup.nsh prints after Velmora, then the status.
constexpr std::string_view kStatusLine = "Velmora.efi returned 0x0 (0x0 is success)";
// What the other disks' startup.nsh would print, had a shell run it.
constexpr std::string_view kOtherDiskScript = "OTHER-DISK-SCRIPT-RAN";

GuestOptions stickPlan(Firmware firmware, int disksAhead) {
  GuestOptions options = qemu::powerUp({.architecture = gArchitecture,
                                        .firmware = firmware,
                                        .removable = {{gEfiDirectory / "Velmora-usb.img"}}});
  options.graphics = false;
  // The prompt the script leaves the person at, on the stick.
  options.endText = qemu::kStickPrompt;
  options.disks.insert(options.disks.begin(), disksAhead, {VELMORA_SECOND_DISK, DiskBus::Virtio});
  return options;
}

VELMORA_BOOT(Stick) = {
    .plan = [] { return stickPlan(Firmware::Ovmf, 0); },
    // The whole boot through the boot manager (our shell has no countdown).
    .seconds = 4,
};

VELMORA_BOOT(StickBehindTwoDisks) = {
    .plan = [] { return stickPlan(Firmware::Ovmf, 2); },
    .seconds = 5,
};

VELMORA_BOOT(StickOnUBoot) = {
    .plan = [] { return stickPlan(Firmware::UBoot, 0); },
    .applies = [] { return qemu::findMachine(gArchitecture, Firmware::UBoot) != nullptr; },
    // U-Boot's own start and its search of the stick besides (about 8 s on
    // IA32).
    .seconds = 8,
};

// What the firmware's shell prints, started from ours as the stick has it.
constexpr std::string_view kFirmwaresShellRan = "FIRMWARES-SHELL-RAN";

// The stick's firmware shell (\UefiShell.efi), started from our shell's
// script with a script of its own, on the runner's drive: a part of our
// shell's boot at its prompt, the last.
VELMORA_BOOT(FirmwaresShellFromOurs) = {
    .plan =
        [] {
          GuestOptions options = ourShellOnTheDrive();
          options.files.push_back({"UefiShell.efi", gEfiDirectory / "usb" / "UefiShell.efi"});
          options.script = {"echo \"echo " + std::string(kFirmwaresShellRan) + "\" > nested.nsh",
                            "UefiShell.efi -nomap -noversion -exit nested.nsh"};
          return options;
        },
    .host = &kAtThePromptOursBoot,
};

// A person at the serial console, one line at a time: each line is typed
// once the text before it has come (after where the last one was found),
// into a pipe the runner reads as the keyboard.
struct Step {
  std::string_view waitFor;
  std::string_view keys;
};

class Person {
public:
  explicit Person(std::vector<Step> steps) : steps_(std::move(steps)) {}

  // The keyboard's end for the runner; the pipe is made afresh each boot.
  int keyboard() {
    if (::pipe(pipe_) != 0) {
      throw std::runtime_error("no pipe for the keys");
    }
    return pipe_[0];
  }
  void serial(std::string_view bytes) {
    seen_.append(bytes);
    while (next_ < steps_.size()) {
      const std::size_t at = seen_.find(steps_[next_].waitFor, from_);
      if (at == std::string::npos) {
        return;
      }
      from_ = at + steps_[next_].waitFor.size();
      const std::string_view keys = steps_[next_].keys;
      if (::write(pipe_[1], keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
        throw std::runtime_error("the keys did not go into the pipe");
      }
      if (++next_ == steps_.size()) {
        ::close(pipe_[1]);
      }
    }
  }
  // How many lines were typed.
  std::size_t typed() const { return next_; }

private:
  std::vector<Step> steps_;
  int pipe_[2] = {-1, -1};
  std::string seen_;
  std::size_t next_ = 0;
  std::size_t from_ = 0;
};

// What the firmware's shell's echo prints, typed there.
constexpr std::string_view kTypedInFirmwaresShell = "TYPED-IN-FIRMWARES-SHELL";

// The stick's firmware shell started at our prompt as a person starts it,
// with lines typed into it: each runs as one command (a serial terminal's
// Backspace, DEL, takes out what was mistyped), and `exit` comes back to
// our prompt.
// Before it, the probe reads its standard input with buffers of sizes a
// program might give, from too small to all ones.
const std::string kLongLine = std::string(300, 'x') + "\r";

Person gPerson({
    {"FS0:\\> ", "VelmoraProbe.efi -read max\r"},
    {"read> ", kLongLine},
    {"FS0:\\> ", "VelmoraProbe.efi -read 0xFFFFFFFF\r"},
    {"read> ", "abc\r"},
    {"FS0:\\> ", "VelmoraProbe.efi -read 5\r"},
    {"read> ", "xyz\r"},
    {"FS0:\\> ", "VelmoraProbe.efi -read 3\r"},
    {"FS0:\\> ", "UefiShell.efi -nostartup\r"},
    {"Shell> ", "echo TYPED-IN-FIRMWARES-SHELLxx\x7f\x7f\r"},
    {"Shell> ", "fs0:\r"},
    {"FS0:\\> ", "echo TYPED-IN-FIRMWARES-SHELL on %cwd%\r"},
    {"FS0:\\> ", "exit\r"},
    {"FS0:\\> ", "echo BACK-IN-OURS %lasterror%\r"},
    {"BACK-IN-OURS", "reset -s\r"},
});

VELMORA_BOOT(FirmwaresShellTyped) = {
    .plan =
        [] {
          GuestOptions options = ourShellOnTheDrive();
          options.files.push_back({"UefiShell.efi", gEfiDirectory / "usb" / "UefiShell.efi"});
          options.files.push_back({"VelmoraProbe.efi", gEfiDirectory / "VelmoraProbe.efi"});
          // The script only goes to fs0: and leaves our shell at its prompt.
          options.powerOff = false;
          options.keyboard = gPerson.keyboard();
          options.onSerial = [](std::string_view bytes, auto) { gPerson.serial(bytes); };
          return options;
        },
    .seconds = 5,
};

// docs/real-pcs.md's way 3 on the stick, as a person follows it at the
// serial console: the machine in Setup Mode (the packaged store, no keys),
// the stick's shell runs Velmora; at its prompt the firmware's shell, which
// enrolls the stick's enroll.bin (PK, KEK and db of its signer's set) and
// resets. Secure Boot is on from then on: the stick boots again, signed,
// and the firmware's shell, unsigned, is refused. On the test-signed stick
// (the test key set) and on the stick signed with a person's own set, as
// `make keys` and `make usb KEY= CERT=` make them (Fixtures.cmake), which
// runs after the reset only if its signer's db was enrolled.
const std::vector<Step> kEnrolment = {
    {std::string_view(kStatusLine), ""},
    {":\\> ", "UefiShell.efi -nostartup\r"},
    {"Shell> ", "fs0:\r"},
    {"FS0:\\> ", "dmpstore -all -l enroll.bin\r"},
    {"FS0:\\> ", "reset\r"},
    {std::string_view(kStatusLine), ""},
    {":\\> ", "UefiShell.efi\r"},
    {"Command Error Status: ", "reset -s\r"},
};
Person gEnroller(kEnrolment);
Person gPersonsEnroller(kEnrolment);

GuestOptions enrolmentPlan(const std::filesystem::path &stick, Person &person) {
  GuestOptions options =
      qemu::powerUp({.architecture = gArchitecture, .secureBoot = true, .removable = {{stick}}});
  options.graphics = false;
  options.keyboard = person.keyboard();
  options.onSerial = [&person](std::string_view bytes, auto) { person.serial(bytes); };
  return options;
}

VELMORA_BOOT(OwnKeysFromTheStick) = {
    .plan = [] { return enrolmentPlan(gEfiDirectory / "Velmora-usb.img", gEnroller); },
    .applies = [] { return secureBootMachine() != nullptr; },
    .seconds = 8,
};

VELMORA_BOOT(PersonsOwnKeysFromTheStick) = {
    .plan =
        [] {
          return enrolmentPlan(secureBootFolder() / "disks" / "PersonStick.img", gPersonsEnroller);
        },
    .applies = [] { return secureBootMachine() != nullptr; },
    .seconds = 8,
};

bool onIa32OrX64() {
  return gArchitecture == qemu::Architecture::IA32 || gArchitecture == qemu::Architecture::X64;
}

// Way 2 as docs/real-pcs.md gives it for OVMF's own menu, typed at the
// serial console on OVMF's Secure Boot builds (IA32, X64) in Setup Mode:
// `exit` at the stick's prompt opens the firmware's front page; Device
// Manager > Secure Boot Configuration, Secure Boot Mode: Custom Mode,
// Custom Secure Boot Options > DB Options > Enroll Signature > Enroll
// Signature Using File, the stick, VelmoraKey.cer, Commit; then PK Options
// > Enroll PK > Enroll PK Using File, the same certificate, Commit; back to
// the front page and Reset. The stick boots signed, and the firmware's
// shell is refused.

// The terminal's Down key Times, then Enter.
std::string downThenEnter(int times) {
  std::string keys;
  for (int down = 0; down < times; ++down) {
    keys += "\x1b[B";
  }
  return keys + "\r";
}
// VelmoraKey.cer as the menu's file explorer lists the stick's root (in
// make-disk's order).
const std::string kToTheCertificate = downThenEnter(9);
const std::string kDownDown = downThenEnter(2);
const std::string kDownOnce = downThenEnter(1);
const std::string kToReset = downThenEnter(4);
Person gMenuPerson({
    {":\\> ", "exit\r"},
    {"Boot Maintenance Manager", kDownOnce},   // Device Manager
    {"iSCSI Configuration", kDownDown},        // Secure Boot Configuration
    {"Reset Secure Boot Keys", kDownOnce},     // Secure Boot Mode
    {"Esc=Exit Entry", kDownOnce},             // Custom Mode
    {"Custom Secure Boot Options", kDownOnce}, // into it
    {"DBT Options", kDownDown},                // DB Options
    {"Delete Signature", "\r"},                // Enroll Signature
    {"Discard Changes and Exit", "\r"},        // Enroll Signature Using File
    {"USB(0x0,0x0)/HD(", "\r"},                // the stick
    {"enroll.bin", kToTheCertificate},         // VelmoraKey.cer
    {"Signature GUID", kDownDown},             // Commit Changes and Exit
    {"DBT Options", "\x1b[A\x1b[A\r"},         // PK Options
    {"Delete Pk", "\r"},                       // Enroll PK
    {"Discard Changes and Exit", "\r"},        // Enroll PK Using File
    {"USB(0x0,0x0)/HD(", "\r"},                // the stick
    {"enroll.bin", kToTheCertificate},         // VelmoraKey.cer
    {"Discard Changes and Exit", kDownOnce},   // Commit Changes and Exit
    {"DBT Options", "\x1b"},                   // back
    {"Current Secure Boot State", "\x1b"},     // back
    {"iSCSI Configuration", "\x1b"},           // to the front page
    {"Boot Maintenance Manager", kToReset},    // Reset
    {std::string_view(kStatusLine), ""},
    {":\\> ", "UefiShell.efi\r"},
    {"Command Error Status: ", "reset -s\r"},
});

VELMORA_BOOT(DbAndPkInOvmfsMenu) = {
    .plan =
        [] {
          GuestOptions options = enrolmentPlan(gEfiDirectory / "Velmora-usb.img", gMenuPerson);
          options.timeout = std::chrono::seconds(120);
          return options;
        },
    // OVMF's; AAVMF's Device Manager lists other pages.
    .applies = onIa32OrX64,
    .seconds = 20,
};

// What is typed at the prompt after the stick's start: Velmora by its name,
// as the stick's note says, its status, and a line that ends the boot.
constexpr std::string_view kShellEnd = "SHELL-STILL-HERE";
const std::string kTypedAfterStart =
    "Velmora.efi\r" + qemu::statusReport() + "\recho " + std::string(kShellEnd) + "\r";

// The stick's plan with those keys typed at its first prompt; the boot is
// over once the last typed line has printed (the typed line itself shows
// "echo " before the text).
GuestOptions typedAtThePrompt(GuestOptions options, Person &person) {
  options.keyboard = person.keyboard();
  options.onSerial = [&person](std::string_view bytes, auto) { person.serial(bytes); };
  options.endText = "\r\n" + std::string(kShellEnd);
  return options;
}

// The stick as an attacker changed it, Kind-stick-ARCH.img of the test
// disks (IA32 or X64), with the keys typed at its prompt.
GuestOptions changedStickPlan(std::string_view kind, Person &person) {
  GuestOptions options = stickPlan(Firmware::Ovmf, 0);
  options.disks.back().image =
      std::filesystem::path(VELMORA_TEST_DISK_DIR) /
      (std::string(kind) + "-stick-" +
       (gArchitecture == qemu::Architecture::IA32 ? "IA32" : "X64") + ".img");
  return typedAtThePrompt(options, person);
}

// Its startup.nsh's directory entry says 0xFFFFFFFF bytes (nobody signs a
// script). The shell refuses it in one line and its prompt still runs the
// stick's Velmora.
Person gLyingStickPerson({{":\\> ", kTypedAfterStart}});
VELMORA_BOOT(LyingStick) = {
    .plan = [] { return changedStickPlan("lying", gLyingStickPerson); },
    .applies = onIa32OrX64,
    .seconds = 5,
};

// Its startup.nsh's entry says 1 MiB, the most a script may hold, and its
// chain of clusters ends long before: the FAT driver fails the read, and
// the shell says which script it could not read and why.
Person gShortChainPerson({{":\\> ", kTypedAfterStart}});
VELMORA_BOOT(ShortChainStick) = {
    .plan = [] { return changedStickPlan("short-chain", gShortChainPerson); },
    .applies = onIa32OrX64,
    .seconds = 5,
};

// A disk of 33 file systems ahead of the stick, each with a startup.nsh
// and a Velmora.efi of its own: the shell still stands on its own volume,
// runs its script, and Velmora typed at the prompt is the stick's.
Person gManyVolumesPerson({{":\\> ", kTypedAfterStart}});
VELMORA_BOOT(StickBehindManyVolumes) = {
    .plan =
        [] {
          GuestOptions options = stickPlan(Firmware::Ovmf, 0);
          options.disks.insert(options.disks.begin(), {VELMORA_MANY_VOLUMES_DISK, DiskBus::Virtio});
          return typedAtThePrompt(options, gManyVolumesPerson);
        },
    .applies = onIa32OrX64,
    .seconds = 6,
};

// Whether the boot manager started an option of the stick's, a USB disk.
bool startedTheStick(const GuestResult &result) {
  const std::string_view starting = "BdsDxe: starting ";
  for (std::size_t at = result.serial.find(starting); at != std::string::npos;
       at = result.serial.find(starting, at + 1)) {
    const std::string_view line =
        std::string_view(result.serial).substr(at, result.serial.find("\r\n", at) - at);
    if (line.find("USB HARDDRIVE") != std::string_view::npos &&
        line.find("/USB(") != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

TEST_F(Stick, UnattendedOurShellOnTheStickRunsVelmora) {
  const GuestResult &result = boot();
  EXPECT_TRUE(startedTheStick(result)) << diagnose(result);
  expectStickRanVelmora(result, "FS0");
}

TEST_F(StickBehindTwoDisks, TheStickRunsItsOwnScriptAndVelmora) {
  const GuestResult &result = boot();
  // The disks ahead are tried first and have nothing to boot; each holds a
  // startup.nsh, the stick's marker file and a Velmora.efi of its own.
  EXPECT_NE(result.serial.find("BdsDxe: failed to load Boot0001 \"UEFI Misc Device\""),
            std::string::npos)
      << diagnose(result);
  EXPECT_NE(result.serial.find("BdsDxe: failed to load Boot0002 \"UEFI Misc Device 2\""),
            std::string::npos)
      << diagnose(result);
  EXPECT_TRUE(startedTheStick(result)) << diagnose(result);
  expectStickRanVelmora(result, "FS2");
}

TEST_F(StickOnUBoot, UnattendedItsBootScriptStartsOurShell) {
  const GuestResult &result = boot();
  EXPECT_NE(result.serial.find("Found U-Boot script /boot.scr"), std::string::npos)
      << diagnose(result);
  expectStickRanVelmora(result, "FS0");
}

// Velmora typed at the prompt ran, painted its labels and returned 0, and
// the shell took the line after it.
void expectTypedVelmoraRan(const GuestResult &result) {
  ASSERT_TRUE(result.ok()) << diagnose(result);
  ASSERT_TRUE(result.endTextSeen) << diagnose(result);
  EXPECT_EQ(result.statuses(), std::vector<std::uint64_t>{0}) << diagnose(result);
  expectLabels(screenOf(result.serialBeforeReport(0)), kShellAttribute, false);
  const std::string text = terminal::stripEscapes(result.serial);
  EXPECT_EQ(text.find("Command Error Status"), std::string::npos) << diagnose(result);
  EXPECT_EQ(text.find(kOtherDiskScript), std::string::npos) << "another disk's script ran\n"
                                                            << diagnose(result);
}

TEST_F(LyingStick, ItsScriptIsRefusedInOneLineAndThePromptRunsVelmora) {
  const GuestResult &result = boot();
  ASSERT_EQ(gLyingStickPerson.typed(), 1u) << "the prompt never came\n" << diagnose(result);
  const std::string text = terminal::stripEscapes(result.serial);
  EXPECT_NE(text.find("'\\startup.nsh' is too large to run: its entry says 4294967295 bytes, a "
                      "script has at most 1048576.\r\nFS0:\\> "),
            std::string::npos)
      << diagnose(result);
  EXPECT_EQ(text.find("Velmora.efi returned"), std::string::npos) << "the script ran\n"
                                                                  << diagnose(result);
  expectTypedVelmoraRan(result);
}

TEST_F(ShortChainStick, ItsScriptIsNamedWithWhyItCouldNotBeRead) {
  const GuestResult &result = boot();
  ASSERT_EQ(gShortChainPerson.typed(), 1u) << "the prompt never came\n" << diagnose(result);
  const std::string text = terminal::stripEscapes(result.serial);
  EXPECT_NE(text.find("'\\startup.nsh' can't be read: Volume Corrupt\r\nFS0:\\> "),
            std::string::npos)
      << diagnose(result);
  EXPECT_EQ(text.find("Velmora.efi returned"), std::string::npos) << "the script ran\n"
                                                                  << diagnose(result);
  expectTypedVelmoraRan(result);
}

TEST_F(StickBehindManyVolumes, TheShellStandsOnTheStickAndRunsItsVelmora) {
  const GuestResult &result = boot();
  ASSERT_EQ(gManyVolumesPerson.typed(), 1u) << "the prompt never came\n" << diagnose(result);
  EXPECT_TRUE(startedTheStick(result)) << diagnose(result);
  const std::string text = terminal::stripEscapes(result.serial);
  // The stick's script ran, and left the person on the stick, the 34th
  // file system.
  EXPECT_NE(text.find(std::string(kStatusLine) + "\r\nFS33:\\> "), std::string::npos)
      << diagnose(result);
  expectTypedVelmoraRan(result);
}

TEST_F(FirmwaresShellFromOurs, RunsItsScriptWithSecureBootOff) {
  const GuestResult &result = boot();
  ASSERT_TRUE(result.ok()) << diagnose(result);
  EXPECT_NE(terminal::stripEscapes(result.serial).find(std::string(kFirmwaresShellRan) + "\r\n"),
            std::string::npos)
      << diagnose(result);
  EXPECT_TRUE(result.poweredOff);
}

TEST_F(FirmwaresShellTyped, TakesEachTypedLineWholeAndExitComesBack) {
  const GuestResult &result = boot();
  ASSERT_EQ(gPerson.typed(), 14u) << "a line was never asked for\n" << diagnose(result);
  ASSERT_TRUE(result.ok()) << diagnose(result);
  EXPECT_TRUE(result.poweredOff) << diagnose(result);
  const std::string text = terminal::stripEscapes(result.serial);
  // Its echo's output on a line of its own, the mistyped letters gone; on
  // its fs0: after `fs0:`; no key taken for a command of its own.
  EXPECT_NE(text.find("\r\n" + std::string(kTypedInFirmwaresShell) + "\r\n"), std::string::npos)
      << diagnose(result);
  EXPECT_NE(text.find(std::string(kTypedInFirmwaresShell) + " on FS0:"), std::string::npos)
      << diagnose(result);
  EXPECT_EQ(text.find("is not recognized"), std::string::npos) << diagnose(result);
  // `exit` ended it with success, and our shell took the next line.
  EXPECT_NE(text.find("\r\nBACK-IN-OURS 0x0\r\n"), std::string::npos) << diagnose(result);
}

// A line is at most what the buffer holds beside its NUL, and never more
// than a line of the prompt's, whatever size the program claims (all ones
// on IA32 and ARM); a buffer too small for a character and the NUL is
// refused with the size it needs.
TEST_F(FirmwaresShellTyped, AProgramReadsALineWhateverItsBufferSize) {
  const GuestResult &result = boot();
  ASSERT_TRUE(result.ok()) << diagnose(result);
  const std::string text = terminal::stripEscapes(result.serial);
  for (const std::string &report :
       {"read=0x0 size=510 touched=512 line=[" + std::string(255, 'x') + "]\r\n",
        std::string("read=0x0 size=6 touched=8 line=[abc]\r\n"),
        std::string("read=0x0 size=2 touched=4 line=[x]\r\n")}) {
    EXPECT_NE(text.find("PROBE " + report), std::string::npos) << report << diagnose(result);
  }
  const std::string tooSmall = " size=4 touched=0 line=[]\r\n";
  EXPECT_TRUE(text.find("PROBE read=0x80000005" + tooSmall) != std::string::npos ||
              text.find("PROBE read=0x8000000000000005" + tooSmall) != std::string::npos)
      << diagnose(result);
}

// The enrolment's lines all typed, the three variables set from the
// stick's file, and after the reset the stick's Velmora ran again while the
// firmware's shell started no more.
void expectEnrolledAndHeld(const GuestResult &result, const Person &person) {
  ASSERT_EQ(person.typed(), kEnrolment.size()) << "a line was never asked for\n"
                                               << diagnose(result);
  ASSERT_TRUE(result.ok()) << diagnose(result);
  EXPECT_TRUE(result.poweredOff) << diagnose(result);
  const std::string text = terminal::stripEscapes(result.serial);
  const std::size_t enrolled = text.find("Load and set variables from file: enroll.bin");
  ASSERT_NE(enrolled, std::string::npos) << diagnose(result);
  for (const char *variable : {":db' ", ":KEK' ", ":PK' "}) {
    EXPECT_NE(text.find(variable, enrolled), std::string::npos) << variable << diagnose(result);
  }
  const std::size_t again = text.find(kStatusLine, text.find("reset\r\n", enrolled));
  ASSERT_NE(again, std::string::npos) << diagnose(result);
  EXPECT_EQ(text.find("UEFI Interactive Shell", again), std::string::npos) << diagnose(result);
  EXPECT_NE(text.find("Command Error Status: ", again), std::string::npos) << diagnose(result);
}

TEST_F(OwnKeysFromTheStick, TheFirmwaresShellEnrollsTheSticksKeysAndSecureBootHoldsAfter) {
  expectEnrolledAndHeld(boot(), gEnroller);
}

TEST_F(PersonsOwnKeysFromTheStick, TheSticksEnrolFileMakesItsSignerTheOnlyOneTrusted) {
  expectEnrolledAndHeld(boot(), gPersonsEnroller);
}

// The menu's page said Secure Boot was on once the PK was in; after the
// reset the stick's Velmora ran, and the firmware's shell was refused.
TEST_F(DbAndPkInOvmfsMenu, EnrollsTheSticksCertificateAndSecureBootHoldsAfterTheReset) {
  const GuestResult &result = boot();
  ASSERT_EQ(gMenuPerson.typed(), 25u) << "a step never came\n" << diagnose(result);
  ASSERT_TRUE(result.ok()) << diagnose(result);
  const std::string text = terminal::stripEscapes(result.serial);
  const std::size_t reset = text.rfind("BdsDxe: starting Boot0001");
  ASSERT_NE(reset, std::string::npos) << diagnose(result);
  const std::size_t state = text.rfind("Current Secure Boot State", reset);
  ASSERT_NE(state, std::string::npos) << diagnose(result);
  EXPECT_NE(text.substr(state, 200).find("Enabled"), std::string::npos) << text.substr(state, 200);
  EXPECT_NE(text.find(kStatusLine, reset), std::string::npos) << diagnose(result);
  EXPECT_NE(text.find("Command Error Status: Security Violation", reset), std::string::npos)
      << diagnose(result);
}

} // namespace

// On a cleared screen the labels at their places in their attributes and
// nothing else; the status shown 0 on the row beneath the last label, from
// its first column; and the shell's prompt beneath that, on the stick,
// mapped as Volume.
void expectStickRanVelmora(const GuestResult &result, std::string_view volume) {
  ASSERT_TRUE(result.ok()) << diagnose(result);
  ASSERT_TRUE(result.endTextSeen) << diagnose(result);
  recordBootTime(result);
  const std::string text = terminal::stripEscapes(result.serial);
  // Our shell has no countdown: the firmware's shell would show one.
  EXPECT_EQ(text.find("seconds to skip"), std::string::npos) << diagnose(result);

  const std::size_t status = result.serial.find(kStatusLine);
  ASSERT_NE(status, std::string::npos) << "startup.nsh never showed Velmora's status\n"
                                       << diagnose(result);
  const terminal::Screen before = screenOf(std::string_view(result.serial).substr(0, status));
  EXPECT_TRUE(before.unknownSequences().empty()) << before.unknownSequences().front();
  expectLabels(before, kShellAttribute, true);

  const terminal::Screen screen = screenOf(result.serial);
  const int statusRow = labels::kEndCursor.row + 1;
  EXPECT_EQ(screen.text({0, statusRow}, static_cast<int>(kStatusLine.size())), kStatusLine)
      << screen.dump();
  const std::string prompt = std::string(volume) + ":\\> ";
  EXPECT_EQ(screen.text({0, statusRow + 1}, static_cast<int>(prompt.size())), prompt)
      << screen.dump();
  EXPECT_EQ(text.find(kOtherDiskScript), std::string::npos) << "another disk's script ran\n"
                                                            << diagnose(result);
}

} // namespace velmora::firmwaretests
