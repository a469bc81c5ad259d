#include "HostTerminal.h"

#include <unistd.h>

namespace velmora::qemu {

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written <= 0) {
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

// xterm's window operations: push and pop the window title.
TerminalTitle::TerminalTitle() : shown_(::isatty(STDOUT_FILENO) == 1) {
  if (shown_) {
    writeAll(STDOUT_FILENO, "\x1b[22;2t");
  }
}

TerminalTitle::~TerminalTitle() {
  if (shown_) {
    writeAll(STDOUT_FILENO, "\x1b[23;2t");
  }
}

void TerminalTitle::show(const std::string &text) const {
  if (shown_) {
    writeAll(STDOUT_FILENO, "\x1b]2;velmora-qemu: " + text + "\x07");
  }
}

RawKeyboard::RawKeyboard() {
  if (::tcgetattr(STDIN_FILENO, &saved_) != 0) {
    return;
  }
  termios raw = saved_;
  raw.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // Output is left as it was, so the runner's own lines end as usual.
  active_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) == 0;
}

RawKeyboard::~RawKeyboard() {
  if (active_) {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
  }
}

} // namespace velmora::qemu
