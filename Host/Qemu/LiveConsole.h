// What a person's terminal shows of a boot, apart from the I/O: the serial
// console as it arrives, without the lines that are the runner's business,
// where the shell came up, the keys the person types, and the summary after
// the boot.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Session.h"

namespace velmora::qemu {

// The firmware's line as it powers off (the shell's "reset -s").
inline constexpr std::string_view kResetNote = "Reset with ";

// The serial console for the terminal, fed piece by piece. A line that
// starts with one of the hidden prefixes is left out, up to and with its
// line end; a line start that may still become one is held back until it
// can be told.
class LiveConsole {
public:
  struct Piece {
    enum class Kind {
      Console, // bytes to show
      ShellUp, // the shell's startup countdown just ended, at a line start
    };
    Kind kind;
    std::string bytes = {};

    bool operator==(const Piece &) const = default;
  };
  using Pieces = std::vector<Piece>;

  explicit LiveConsole(std::vector<std::string> hidden) : hidden_(std::move(hidden)) {}

  Pieces serial(std::string_view bytes);
  // The serial console's end: what was held back.
  Pieces finish();

private:
  void show(Pieces &pieces, std::string_view bytes);

  std::vector<std::string> hidden_;
  std::string held_;        // the start of a line that may be hidden
  bool atLineStart_ = true; // the next byte starts a line
  bool hiding_ = false;     // inside a hidden line
  bool shellUp_ = false;
  std::string recent_; // the last bytes shown, for a countdown end cut in two
};

// A person's keys, with the runner's own way out: Ctrl-A X ends the boot
// (as in QEMU's console); Ctrl-A Ctrl-A sends one Ctrl-A.
class QuitKeys {
public:
  static constexpr char kEscape = '\x01';
  // The bytes for the firmware, or nothing once the person has quit.
  std::optional<std::string> typed(std::string_view keys);

private:
  bool escaped_ = false;
};

// What the runner prints after a boot.
struct SummaryInput {
  const SessionResult &result;
  std::chrono::duration<double> elapsed;
  // The shell lines whose status the script reported, in order.
  std::vector<std::string> commands;
  std::optional<std::filesystem::path> screenshot;
  std::string program; // the application the script ran, or empty
  // The run saved a machine for warm runs beside its boot, which ended at
  // this time: the rest of elapsed was the wait for the save.
  std::optional<std::chrono::duration<double>> bootEnded = {};
};

// The lines of the summary, without the runner's name: each command the
// shell reported on with its status, the screenshot, and the time each
// stage of the boot took.
std::vector<std::string> summaryLines(const SummaryInput &input);

} // namespace velmora::qemu
