// The terminal the runner is started from, beside the console it shows:
// its title, and its keyboard for a shell a person uses.
#pragma once

#include <termios.h>

#include <string>
#include <string_view>

namespace velmora::qemu {

// Bytes to a file descriptor, as many as it takes (none once it is closed).
void writeAll(int fd, std::string_view bytes);

// The terminal's title, where the boot's progress shows without touching
// the console's screen; the title from before is put back at the end. Only
// when standard output is a terminal.
class TerminalTitle {
public:
  TerminalTitle();
  ~TerminalTitle();
  TerminalTitle(const TerminalTitle &) = delete;
  TerminalTitle &operator=(const TerminalTitle &) = delete;
  void show(const std::string &text) const;

private:
  bool shown_;
};

// The person's keys reach the firmware one by one and unechoed (the
// firmware echoes them), Ctrl-C included; the terminal's settings are put
// back however the runner ends, a signal included (it only stops the
// boot). Nothing changes when standard input is not a terminal.
class RawKeyboard {
public:
  RawKeyboard();
  ~RawKeyboard();
  RawKeyboard(const RawKeyboard &) = delete;
  RawKeyboard &operator=(const RawKeyboard &) = delete;

private:
  termios saved_{};
  bool active_ = false;
};

} // namespace velmora::qemu
