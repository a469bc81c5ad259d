// velmora-app-check: an application's expected.txt (Expectation.h) held to
// a run on real firmware. The shell runs the image on a cleared screen, as
// make run does (the warm run on the saved machines of the cache folder),
// and the status it returned and the serial console's cells are compared.
// Exit status 0 when all of it is there, 1 with each difference said when
// not, 2 when it could not be checked.
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "Expectation.h"
#include "Guest.h"
#include "Screen.h"

using velmora::applications::hex;

namespace {

int usage() {
  std::cerr << "Usage: velmora-app-check --arch ARCH --efi APP.efi --loader VelmoraLoader.efi "
               "--cache DIR EXPECTED\n";
  return 2;
}

} // namespace

int main(int argc, char **argv) {
  velmora::qemu::GuestOptions options;
  options.path = velmora::qemu::BootPath::Warm;
  options.graphics = false;
  std::filesystem::path efi;
  std::filesystem::path expected;
  for (int index = 1; index < argc; ++index) {
    const std::string option = argv[index];
    const bool value = index + 1 < argc;
    if (option == "--arch" && value && velmora::qemu::parseArchitecture(argv[index + 1])) {
      options.architecture = *velmora::qemu::parseArchitecture(argv[++index]);
    } else if (option == "--efi" && value) {
      efi = argv[++index];
    } else if (option == "--loader" && value) {
      options.loader = argv[++index];
    } else if (option == "--cache" && value) {
      options.cacheDirectory = argv[++index];
    } else if (expected.empty() && !option.starts_with("-")) {
      expected = option;
    } else {
      return usage();
    }
  }
  if (efi.empty() || expected.empty() || options.loader.empty() || options.cacheDirectory.empty()) {
    return usage();
  }
  std::string error;
  const auto expectation = velmora::applications::readExpectation(expected, error);
  if (!expectation) {
    std::cerr << "velmora-app-check: " << error << "\n";
    return 2;
  }
  const std::string name = efi.filename().string();
  const std::string arch(velmora::qemu::machineFor(options.architecture).name);
  options.files = {{name, efi}};
  options.script = {"cls", name, velmora::qemu::statusReport()};

  const velmora::qemu::GuestResult result = velmora::qemu::runGuestRetryingStall(options);
  for (const std::string &notice : result.notices) {
    std::cerr << "velmora-app-check: " << notice << "\n";
  }
  if (!result.ok()) {
    std::cerr << "velmora-app-check: " << name << " on " << arch << ": " << result.failure << "\n";
    return result.refused ? 2 : 1;
  }
  velmora::terminal::Screen screen;
  screen.feed(result.serialBeforeReport(0));
  const std::vector<std::uint64_t> statuses = result.statuses();
  const auto cellAt = [&](int column, int row) -> std::optional<velmora::applications::ShownCell> {
    if (column < 0 || row < 0 || column >= screen.columns() || row >= screen.rows()) {
      return std::nullopt;
    }
    const velmora::terminal::Cell &cell = screen.cell(column, row);
    return velmora::applications::ShownCell{
        cell.ch >= 0x20 && cell.ch < 0x7F ? static_cast<char>(cell.ch) : '?', cell.attribute};
  };
  const std::vector<std::string> differences = velmora::applications::differences(
      *expectation, expected.string(),
      statuses.size() == 1 ? std::optional(statuses[0]) : std::nullopt, cellAt);
  if (!differences.empty()) {
    for (const std::string &difference : differences) {
      std::cerr << name << " on " << arch << ": " << difference << "\n";
    }
    std::cerr << "The screen:\n" << screen.dump();
    return 1;
  }
  std::cout << name << " on " << arch << ": status " << hex(expectation->status) << " and "
            << expectation->texts.size() << " expected text"
            << (expectation->texts.size() == 1 ? "" : "s") << " on the screen\n";
  return 0;
}
