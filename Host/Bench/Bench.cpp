// velmora-bench: how long from the runner's start until Velmora's labels
// stand on the firmware's serial console, for each way there side by side:
// the plain boot, the fast boot and the warm run on the saved machine.
// The rounds take the three in turn (one boot at a time, so they don't slow
// each other down), so that a machine busy with other work weighs on each
// alike. Beside each way's figure stand its phases, the times since the
// runner's start at which the boot passed its milestones (the serial's
// first bytes, the boot manager's line, the shell's first sign, the drive
// mapped, the first status), and the floor beneath them all, QEMU's own
// start, so that what is left to gain is seen. It prints figures; it passes
// or fails nothing but a boot that goes wrong. Another application's labels are not Velmora's: with
// --until-status it is timed to the status it returns instead.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <Labels/Labels.h>

#include "Guest.h"
#include "Process.h"
#include "Screen.h"

namespace {

using Seconds = std::chrono::duration<double>;
using velmora::qemu::BootPath;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Whether every label stands on Screen, text only.
bool labelsShown(const velmora::terminal::Screen &screen) {
  for (const velmora::labels::Label &label : velmora::labels::kLabels) {
    if (screen.text({label.column, label.row}, static_cast<int>(label.text.size())) != label.text) {
      return false;
    }
  }
  return true;
}

// The milestones of a boot, in the order a boot passes them, each as the
// time since the runner's start (absent where the way has none).
struct Phases {
  std::optional<double> firstBytes;  // the serial's first bytes
  std::optional<double> bootManager; // the boot manager names the option it starts
  std::optional<double> shell;       // the shell's (or a restored shell's echo) first sign
  std::optional<double> mapped;      // a restored shell has mapped the new drive
  std::optional<double> report;      // the script's first status report
};

constexpr std::pair<const char *, std::optional<double> Phases::*> kPhases[] = {
    {"serial's first bytes", &Phases::firstBytes},
    {"boot manager's line", &Phases::bootManager},
    {"shell's first sign", &Phases::shell},
    {"drive mapped", &Phases::mapped},
    {"first status", &Phases::report}};

struct Way {
  const char *name;
  BootPath path;
  std::vector<double> labels = {}; // runner start to all five labels on the console
  std::vector<double> totals = {}; // runner start to QEMU's end
  std::vector<Phases> phases = {};
};

struct Times {
  double labels;
  double total;
  Phases phases;
};

std::optional<double> seconds(const std::optional<std::chrono::duration<double>> &at) {
  return at ? std::optional<double>(at->count()) : std::nullopt;
}

struct Settings {
  velmora::qemu::Architecture architecture = velmora::qemu::Architecture::IA32;
  std::string efi = VELMORA_DEFAULT_EFI;
  std::string loader;
  std::string cache;
  int runs = 5;
  bool untilStatus = false;
};

velmora::qemu::GuestOptions optionsFor(const Settings &settings, BootPath path) {
  velmora::qemu::GuestOptions options;
  options.architecture = settings.architecture;
  options.path = path;
  options.loader = settings.loader;
  options.cacheDirectory = settings.cache;
  // Started by its own file name, as make run starts it.
  const std::string name = std::filesystem::path(settings.efi).filename().string();
  options.files.push_back({name, settings.efi});
  options.script = {"cls", name, velmora::qemu::statusReport()};
  return options;
}

// One boot; the time to the labels and to the end, or nothing when it went
// wrong (said on stderr).
std::optional<Times> boot(const Settings &settings, BootPath path) {
  velmora::qemu::GuestOptions options = optionsFor(settings, path);
  velmora::terminal::Screen screen;
  std::optional<Seconds> labelsAt;
  // The status line, as the serial console carries it: the marker and the
  // status's 0x.
  const std::string statusLine = std::string(velmora::qemu::kStatusMarker) + "0x";
  std::string serial;
  std::optional<Seconds> firstBytesAt;
  options.onSerial = [&](std::string_view bytes, std::chrono::steady_clock::duration since) {
    if (!firstBytesAt && !bytes.empty()) {
      firstBytesAt = since;
    }
    screen.feed(bytes);
    if (settings.untilStatus) {
      serial.append(bytes);
    }
    if (!labelsAt && (settings.untilStatus ? serial.find(statusLine) != std::string::npos
                                           : labelsShown(screen))) {
      labelsAt = since;
    }
  };
  const velmora::qemu::GuestResult result = velmora::qemu::runGuest(options);
  for (const std::string &notice : result.notices) {
    std::cerr << "velmora-bench: " << notice << "\n";
  }
  if (!result.ok() || !labelsAt) {
    std::cerr << "velmora-bench: boot failed: "
              << (result.ok() ? (settings.untilStatus ? "the status never appeared"
                                                      : "the labels never appeared")
                              : result.failure)
              << "\n";
    return std::nullopt;
  }
  if (result.bootedAs != path) {
    std::cerr << "velmora-bench: the boot did not go the way it was to be measured\n";
    return std::nullopt;
  }
  return Times{labelsAt->count(), result.elapsed.count(),
               Phases{firstBytesAt ? std::optional<double>(firstBytesAt->count()) : std::nullopt,
                      seconds(result.bootOptionSeen), seconds(result.shellSeen),
                      seconds(result.driveMapped), seconds(result.firstReportSeen)}};
}

// The floor beneath every way: QEMU started on the machine's board,
// stopped before its first instruction, until it has answered on its
// monitor and quit. Nothing when it can't be started.
std::optional<double> qemuStart(const velmora::qemu::Machine &machine) {
  const auto start = std::chrono::steady_clock::now();
  try {
    velmora::qemu::ChildProcess qemu(std::string(machine.qemu),
                                     {"-machine", std::string(machine.board), "-S", "-nodefaults",
                                      "-display", "none", "-qmp", "stdio"});
    qemu.write("{\"execute\":\"qmp_capabilities\"}\n{\"execute\":\"quit\"}\n");
    const auto deadline = start + std::chrono::seconds(10);
    while (!qemu.poll()) {
      if (std::chrono::steady_clock::now() > deadline) {
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  } catch (const std::exception &error) {
    std::cerr << "velmora-bench: QEMU did not start: " << error.what() << "\n";
    return std::nullopt;
  }
  return Seconds(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char **argv) {
  Settings settings;
  for (int index = 1; index < argc; ++index) {
    const std::string option = argv[index];
    const bool value = index + 1 < argc;
    if (option == "--runs" && value) {
      settings.runs = std::atoi(argv[++index]);
    } else if (option == "--efi" && value) {
      settings.efi = argv[++index];
    } else if (option == "--loader" && value) {
      settings.loader = argv[++index];
    } else if (option == "--until-status") {
      settings.untilStatus = true;
    } else if (option == "--cache" && value) {
      settings.cache = argv[++index];
    } else if (option == "--arch" && value && velmora::qemu::parseArchitecture(argv[index + 1])) {
      settings.architecture = *velmora::qemu::parseArchitecture(argv[++index]);
    } else {
      std::cerr << "Usage: velmora-bench --loader VelmoraLoader.efi --cache DIR [--runs N] "
                   "[--arch "
                << velmora::architectureChoices("|", "|")
                << "] [--efi Velmora.efi] [--until-status]\n";
      return 2;
    }
  }
  if (settings.runs < 1 || settings.loader.empty() || settings.cache.empty()) {
    std::cerr << "velmora-bench: wants --loader, --cache and at least one run\n";
    return 2;
  }

  // What the fast and warm ways keep between runs is made first, untimed:
  // the store template, then the saved machine.
  for (BootPath path : {BootPath::Fast, BootPath::Warm}) {
    const velmora::qemu::GuestResult made = velmora::qemu::runGuest(optionsFor(settings, path));
    for (const std::string &notice : made.notices) {
      std::cerr << "velmora-bench: " << notice << "\n";
    }
    if (!made.ok()) {
      std::cerr << "velmora-bench: boot failed: " << made.failure << "\n";
      return 1;
    }
  }

  const char *shown = settings.untilStatus ? "status" : "labels";
  std::vector<Way> ways = {
      {"plain boot", BootPath::Plain}, {"fast boot", BootPath::Fast}, {"warm run", BootPath::Warm}};
  for (int run = 1; run <= settings.runs; ++run) {
    for (Way &way : ways) {
      const auto times = boot(settings, way.path);
      if (!times) {
        return 1;
      }
      std::printf("run %d, %-14s %s after %.2f s, powered off after %.2f s\n", run, way.name, shown,
                  times->labels, times->total);
      std::fflush(stdout);
      way.labels.push_back(times->labels);
      way.totals.push_back(times->total);
      way.phases.push_back(times->phases);
    }
  }
  const velmora::qemu::Machine &machine = velmora::qemu::machineFor(settings.architecture);
  std::vector<double> starts;
  for (int run = 1; run <= settings.runs; ++run) {
    if (const std::optional<double> start = qemuStart(machine)) {
      starts.push_back(*start);
    }
  }
  const std::string arch(machine.name);
  for (const Way &way : ways) {
    std::printf("velmora-bench: %s %-14s runner start to %s: median %.2f s over %d runs "
                "(min %.2f, max %.2f); to power off %.2f s\n",
                arch.c_str(), way.name, shown, median(way.labels), settings.runs,
                *std::min_element(way.labels.begin(), way.labels.end()),
                *std::max_element(way.labels.begin(), way.labels.end()), median(way.totals));
    // Each milestone's median over the runs that passed it, in the order
    // of a boot.
    std::string line;
    for (const auto &[phase, member] : kPhases) {
      std::vector<double> times;
      for (const Phases &phases : way.phases) {
        if (phases.*member) {
          times.push_back(*(phases.*member));
        }
      }
      if (!times.empty()) {
        char part[96];
        std::snprintf(part, sizeof part, "%s %.3f s, ", phase, median(times));
        line += part;
      }
    }
    std::printf("velmora-bench: %s %-14s phases: %s%s %.3f s\n", arch.c_str(), way.name,
                line.c_str(), shown, median(way.labels));
  }
  if (!starts.empty()) {
    std::printf("velmora-bench: %s floor: QEMU's start to its first instruction, answered and "
                "quit, median %.3f s over %zu runs\n",
                arch.c_str(), median(starts), starts.size());
  }
  const double plain = median(ways[0].labels);
  const double fast = median(ways[1].labels);
  const double warm = median(ways[2].labels);
  std::printf("velmora-bench: %s to %s: the fast boot %.2fx faster than the plain one, "
              "the warm run %.2fx faster than the plain one and %.2fx than the fast one\n",
              arch.c_str(), shown, plain / fast, plain / warm, fast / warm);
  return 0;
}
