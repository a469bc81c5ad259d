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
// (as in QEMU's console); Ctrl-A Ctrl-A sends one Ctrl-A. A terminal's
// Backspace sends DEL, which the firmware's serial terminal takes for the
// Delete key: it goes as BS, the firmware's Backspace.
class QuitKeys {
public:
  static constexpr char kEscape = '\x01';
  static constexpr char kTerminalBackspace = '\x7f';
  static constexpr char kFirmwareBackspace = '\x08';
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

// velmora-qemu's exit statuses, each with what it means (for its --help).
enum class RunExit : int {
  Ok = 0,
  RunFailed = 1,
  Usage = 2,
  ApplicationFailed = 3,
  ReportMissing = 4,
};
struct RunExitMeaning {
  RunExit exit;
  std::string_view meaning;
};
inline constexpr RunExitMeaning kRunExits[] = {
    {RunExit::Ok, "every status the run expected came, and each was 0"},
    {RunExit::RunFailed, "the boot went wrong (a timeout, QEMU's own failure, an interrupt)"},
    {RunExit::Usage, "a bad command line, or a file, name or program refused before anything "
                     "boots"},
    {RunExit::ApplicationFailed, "a status came and was not 0"},
    {RunExit::ReportMissing, "the machine powered off, but a status the run expected never came "
                             "(or came twice)"},
};

// How a boot that was not refused ends the run: its exit status and, for
// any but Ok, the line that says why. Expected: the script lines whose
// status reports the run waits for, in order; Left: a person left the
// shell, which is how a shell session ends.
struct RunVerdict {
  RunExit exit = RunExit::Ok;
  std::string line;
  bool operator==(const RunVerdict &) const = default;
};
RunVerdict runVerdict(const SessionResult &result, const std::vector<std::string> &expected,
                      bool left = false);

} // namespace velmora::qemu
