// A person at shim's MokManager, apart from QEMU: fed the serial console's
// bytes as they arrive and the time, it answers the keys to send, from
// shim's refusal of an image no key vouches for to the reboot after a key
// is enrolled from the disk ("Enroll key from disk"). It reads a screen
// only once the console has been quiet a while, as a person would, so that
// the screen is whole: the chosen row and the item looked for are those of
// one drawing. The firmware test boots the machine and passes the keys on
// (GuestOptions' keyboard); the unit tests feed it captured bytes.
//
// What it knows of MokManager (shim 16.1), as seen on OVMF's serial
// terminal: every screen is a full-screen box in gray on blue (0x17) with
// its title on the second row; a menu is a small box of items, one per
// row, the chosen one drawn in gray on black (0x07) from its left border
// on; Down and Up move the choice one row, redrawing both rows, and Enter
// takes it. shim's refusal is a box with an OK button, any key ends it;
// then MokManager waits ten seconds for a key before the machine restarts.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "Screen.h"

namespace velmora::qemu {

class MokEnrollment {
public:
  struct Plan {
    // The file system's volume label, as MokManager lists the volumes.
    std::string volume;
    // The certificate (DER) in the volume's root.
    std::string keyFile;
  };

  static constexpr std::string_view kDown = "\x1b[B";
  static constexpr std::string_view kUp = "\x1b[A";
  static constexpr std::string_view kEnter = "\r";

  // How long the console must have been quiet before a key goes out.
  static constexpr std::chrono::milliseconds kQuiet{300};

  using Time = std::chrono::steady_clock::duration;

  explicit MokEnrollment(Plan plan) : plan_(std::move(plan)) {}

  // Serial bytes that arrived At.
  void serial(std::string_view bytes, Time at);
  // The time is At: the keys to send now (often none).
  std::string tick(Time at);

  // The reboot has been chosen: nothing more to do.
  bool done() const;
  // Where it stands, for a failure message: the step it waits in.
  std::string stage() const;
  const terminal::Screen &screen() const { return screen_; }

private:
  // One screen and what to do there.
  struct Step {
    // Shown since the last keys: this screen is up.
    std::string_view marker;
    // The item to choose, or empty: any key goes on.
    std::string item;
  };

  Step step(std::size_t index) const;
  std::size_t stepCount() const;
  // The row of the menu's chosen item, in the column range of the box
  // around At; none while none is drawn chosen.
  std::optional<int> chosenRow(terminal::Position at) const;
  std::string keysFor(const Step &step);
  std::string sent(std::string keys);

  Plan plan_;
  terminal::Screen screen_;
  std::size_t step_ = 0;
  // The bytes since the last keys were sent, and whether the step's marker
  // and item were among them.
  std::string since_;
  bool markerSeen_ = false;
  bool itemSeen_ = false;
  Time lastBytes_{};
  // Moves sent from this chosen row, not yet seen redrawn.
  std::optional<int> movedFrom_;
};

} // namespace velmora::qemu
