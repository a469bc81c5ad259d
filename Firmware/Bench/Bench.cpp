// velmora-bench: how long from the runner's start until Velmora's labels
// stand on the firmware's serial console, over several boots (one after
// another, so they don't slow each other down). It prints figures; it
// passes or fails nothing but a boot that goes wrong.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <Labels/Labels.h>

#include "Guest.h"
#include "Screen.h"

namespace {

using Seconds = std::chrono::duration<double>;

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

struct Run {
  double labels = 0;    // runner start to all five labels on the console
  double countdown = 0; // runner start to the shell's startup countdown
  double total = 0;     // runner start to QEMU's end
};

std::optional<Run> boot(velmora::qemu::Architecture architecture, const std::string &efi) {
  velmora::qemu::GuestOptions options;
  options.architecture = architecture;
  options.files.push_back({"Velmora.efi", efi});
  options.script = {"cls", "Velmora.efi", velmora::qemu::statusReport()};
  velmora::terminal::Screen screen;
  std::optional<Seconds> labelsAt;
  options.onSerial = [&](std::string_view bytes, std::chrono::steady_clock::duration since) {
    screen.feed(bytes);
    if (!labelsAt && labelsShown(screen)) {
      labelsAt = since;
    }
  };
  const velmora::qemu::GuestResult result = velmora::qemu::runGuest(options);
  if (!result.ok() || !labelsAt || !result.countdownSeen) {
    std::cerr << "velmora-bench: boot failed: "
              << (result.ok() ? "the labels never appeared" : result.failure) << "\n";
    return std::nullopt;
  }
  return Run{labelsAt->count(), result.countdownSeen->count(), result.elapsed.count()};
}

} // namespace

int main(int argc, char **argv) {
  std::string efi = VELMORA_DEFAULT_EFI;
  velmora::qemu::Architecture architecture = velmora::qemu::Architecture::IA32;
  int runs = 5;
  for (int index = 1; index < argc; ++index) {
    const std::string option = argv[index];
    if (option == "--runs" && index + 1 < argc) {
      runs = std::atoi(argv[++index]);
    } else if (option == "--efi" && index + 1 < argc) {
      efi = argv[++index];
    } else if (option == "--arch" && index + 1 < argc &&
               velmora::qemu::parseArchitecture(argv[index + 1])) {
      architecture = *velmora::qemu::parseArchitecture(argv[++index]);
    } else {
      std::cerr
          << "Usage: velmora-bench [--runs N] [--arch IA32|X64|AARCH64] [--efi Velmora.efi]\n";
      return 2;
    }
  }
  if (runs < 1) {
    std::cerr << "velmora-bench: --runs wants at least 1\n";
    return 2;
  }

  std::vector<double> labels, countdowns, totals;
  for (int run = 1; run <= runs; ++run) {
    const std::optional<Run> result = boot(architecture, efi);
    if (!result) {
      return 1;
    }
    std::printf("run %d: labels on the console after %.2f s (shell countdown at %.2f s, "
                "powered off at %.2f s)\n",
                run, result->labels, result->countdown, result->total);
    std::fflush(stdout);
    labels.push_back(result->labels);
    countdowns.push_back(result->countdown);
    totals.push_back(result->total);
  }
  std::printf("velmora-bench: %s: runner start to labels on the console: median %.2f s over "
              "%d runs (min %.2f s, max %.2f s)\n",
              std::string(velmora::qemu::machineFor(architecture).name).c_str(), median(labels),
              runs, *std::min_element(labels.begin(), labels.end()),
              *std::max_element(labels.begin(), labels.end()));
  std::printf("velmora-bench: runner start to the shell's countdown: median %.2f s; whole boot: "
              "median %.2f s\n",
              median(countdowns), median(totals));
  return 0;
}
