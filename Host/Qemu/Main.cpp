// velmora-qemu: boots the firmware of any of the platform's architectures
// (Architectures.h) under QEMU and runs an application from its shell,
// showing the firmware's serial console live.
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Guest.h"
#include "HostTerminal.h"
#include "LiveConsole.h"
#include "Resources.h"
#include "Screen.h"

namespace {

using velmora::qemu::CommandLine;
using velmora::qemu::GuestOptions;
using velmora::qemu::GuestResult;
using velmora::qemu::writeAll;

using velmora::qemu::RunExit;

int exitWith(RunExit exit) { return static_cast<int>(exit); }

void onSignal(int) { velmora::qemu::requestInterrupt(); }

void catchSignals() {
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: the runner's wait returns and sees the request.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    sigaction(signal, &action, nullptr);
  }
}

// The runner's own lines on stderr, apart from the console on stdout.
void note(const std::string &text) { writeAll(STDERR_FILENO, "velmora-qemu: " + text + "\n"); }

// What a person sees of the run: the console live on stdout (the runner's
// status reports and the firmware's word on the power off left to the
// summary), the boot's stage in the terminal's title.
class LiveView {
public:
  explicit LiveView(const CommandLine &line) : line_(line), live_(!line.quiet) {
    hidden_.emplace_back(velmora::qemu::kResetNote);
    if (!line.shell) {
      hidden_.emplace_back(velmora::qemu::kStatusMarker);
    }
  }

  bool live() const { return live_; }
  bool started() const { return console_.has_value(); }

  // Each boot says so as it starts, the one after a stall as well, naming
  // the files the run chose.
  void starting(const velmora::qemu::BootFiles &files) {
    console_.emplace(hidden_);
    machineName_ = files.machine->name;
    if (live_) {
      note(
          "starting the " + machineName_ + " firmware " + files.code.string() + " under " +
          files.qemu +
          (line_.shell || line_.attended ? "; leave its shell with \"reset -s\" or Ctrl-A X" : ""));
      title_.show(machineName_ + " firmware starting");
    }
  }

  void serial(std::string_view bytes, double since) { show(console_->serial(bytes), since); }

  // The colours and the half line the console may have left behind.
  void finish(double since) {
    show(console_->finish(), since);
    writeAll(STDOUT_FILENO, "\x1b[0m\r\n");
  }

private:
  void show(const velmora::qemu::LiveConsole::Pieces &pieces, double since) const {
    for (const velmora::qemu::LiveConsole::Piece &piece : pieces) {
      if (piece.kind == velmora::qemu::LiveConsole::Piece::Kind::Console) {
        writeAll(STDOUT_FILENO, piece.bytes);
      } else {
        std::ostringstream text;
        text << machineName_ << " shell up after " << std::fixed << std::setprecision(1) << since
             << " s" << (line_.program.empty() ? "" : ", running " + line_.program);
        title_.show(text.str());
      }
    }
  }

  const CommandLine &line_;
  std::string machineName_;
  const bool live_;
  const velmora::qemu::TerminalTitle title_;
  std::vector<std::string> hidden_;
  std::optional<velmora::qemu::LiveConsole> console_;
};

// The run's end as the person reads it: its notices, the serial log, the
// summary and the verdict, which is the exit status.
int report(const CommandLine &line, const GuestResult &result, bool quit) {
  const std::vector<std::string> summary = velmora::qemu::summaryLines({
      .result = result,
      .elapsed = result.elapsed,
      .commands = line.reported,
      .screenshot = line.guest.screenshot,
      .program = line.program,
      .bootEnded = result.bootEnded,
  });
  const bool left = (line.shell || line.attended) && (quit || result.poweredOff);
  for (std::size_t index = 0; index + 1 < summary.size(); ++index) {
    std::cout << "velmora-qemu: " << summary[index] << "\n";
  }
  const velmora::qemu::RunVerdict verdict = velmora::qemu::runVerdict(result, line.reported, left);
  if (verdict.exit == RunExit::RunFailed) {
    std::cerr << "velmora-qemu: " << verdict.line << "\n";
    if (line.quiet && !result.serial.empty()) {
      const std::string text = velmora::terminal::stripEscapes(result.serial);
      std::cerr << "velmora-qemu: the console's last output:\n"
                << text.substr(text.size() > 2000 ? text.size() - 2000 : 0) << "\n";
    }
    return exitWith(verdict.exit);
  }
  std::cout << "velmora-qemu: " << (quit ? "left the shell (Ctrl-A X); " : "") << summary.back()
            << "\n";
  if (verdict.exit == RunExit::ReportMissing) {
    std::cerr << "velmora-qemu: " << verdict.line << "\n";
  }
  return exitWith(verdict.exit);
}

} // namespace

int main(int argc, char **argv) {
  CommandLine line;
  const std::string error = velmora::qemu::parseCommandLine(argc, argv, line);
  if (error == "help") {
    velmora::qemu::printUsage();
    return exitWith(RunExit::Ok);
  }
  if (!error.empty()) {
    std::cerr << "velmora-qemu: " << error << "\n(velmora-qemu --help lists the options)\n";
    return exitWith(RunExit::Usage);
  }
  // The shell is a person's: its keys come from this terminal, which it
  // puts in raw mode. Piped keys would run on past their end with nothing
  // left to leave the shell by, so it is refused before anything boots.
  if (line.shell && ::isatty(STDIN_FILENO) != 1) {
    std::cerr << "velmora-qemu: shell needs a terminal on its standard input (to run commands "
                 "unattended: velmora-qemu run --command ...)\n";
    return exitWith(RunExit::Usage);
  }
  // A stick is booted for the person at this terminal, if there is one.
  line.attended = line.stick && ::isatty(STDIN_FILENO) == 1;
  try {
    velmora::qemu::buildScript(line);
  } catch (const std::exception &problem) {
    std::cerr << "velmora-qemu: " << problem.what() << "\n";
    return exitWith(RunExit::Usage);
  }
  LiveView view(line);
  if (view.live()) {
    line.guest.onSerial = [&](std::string_view bytes, auto since) {
      view.serial(bytes, std::chrono::duration<double>(since).count());
    };
  }
  velmora::qemu::QuitKeys quitKeys;
  bool quit = false;
  std::optional<velmora::qemu::RawKeyboard> keyboard;
  if (line.shell || line.attended) {
    line.guest.timeout = std::chrono::hours(24 * 365); // the person ends it
    line.guest.keyboard = STDIN_FILENO;
    line.guest.onKeys = [&](std::string_view keys) {
      std::optional<std::string> send = quitKeys.typed(keys);
      quit = quit || !send;
      return send;
    };
    keyboard.emplace();
  }
  catchSignals();

  line.guest.onStarting = [&](const velmora::qemu::BootFiles &files) { view.starting(files); };
  const GuestResult result =
      velmora::qemu::runGuestRetryingStall(line.guest, [&](const GuestResult &stalled) {
        if (view.live()) {
          view.finish(0);
        }
        note(stalled.failure + "; booting once more");
      });
  keyboard.reset();
  if (result.refused) {
    std::cerr << "velmora-qemu: " << result.failure << "\n";
    return exitWith(RunExit::Usage);
  }

  for (const std::string &notice : result.notices) {
    std::cerr << "velmora-qemu: " << notice << "\n";
  }
  if (!line.serialLog.empty()) {
    try {
      velmora::qemu::writeFile(line.serialLog, result.serial);
    } catch (const std::exception &error) {
      note(std::string("the serial log was not saved: ") + error.what());
    }
  }
  // Once a boot started: a run can fail before.
  if (view.live() && view.started()) {
    view.finish(result.elapsed.count());
  }
  return report(line, result, quit);
}
