// velmora-lava: an app's boot stick as LAVA jobs, and the verdict on a
// job's log.
//
//   velmora-lava jobs --arch ARCH --stick IMG (--labels FILE|--expected FILE) --templates DIR
//                     --out DIR [--app NAME] [--stick-url URL] [--board-connect CMD]
//                     [--board-power-on CMD] [--board-power-off CMD] [--board-reset CMD]
//                     [--board-flash CMD] [--board-volume FSn] [--device-type NAME]
//   velmora-lava results LOG (--labels FILE|--expected FILE) [--app NAME] [--texts-only]
//   velmora-lava stand-in --arch ARCH --stick IMG --vars STORE --console-port N
//                         --monitor-port N
//
// The expectation is Velmora's label table (--labels, Host/Labels/labels.txt)
// or another application's expected.txt (--expected). results exits 0 only
// when every check passed and was recorded, the job finished and every
// label stands at its place in its attribute; else 1,
// naming each fault. stand-in prints a stand-in board's QEMU command line,
// one argument a line, making its store from the firmware's packaged one
// when STORE is not there yet.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Jobs.h"
#include "Verdict.h"

namespace {

using namespace velmora;

int usage() {
  std::cerr << "usage: velmora-lava jobs --arch ARCH --stick IMG (--labels|--expected FILE) "
               "--templates DIR --out DIR [--app NAME] [--stick-url URL] "
               "[--board-connect|--board-power-on|--board-power-off|"
               "--board-reset|--board-flash CMD] [--board-volume FSn] [--device-type NAME]\n"
               "       velmora-lava results LOG (--labels|--expected FILE) [--app NAME] "
               "[--texts-only]\n"
               "       velmora-lava stand-in --arch ARCH --stick IMG --vars STORE "
               "--console-port N --monitor-port N\n";
  return 2;
}

// --name value pairs and plain words; a flag without a value is "".
struct Options {
  std::map<std::string, std::string> named;
  std::vector<std::string> words;
  std::string error;
};

Options parse(int argc, char **argv, int first, const std::vector<std::string> &flags) {
  Options options;
  for (int i = first; i < argc; ++i) {
    const std::string word = argv[i];
    if (!word.starts_with("--")) {
      options.words.push_back(word);
      continue;
    }
    bool isFlag = false;
    for (const std::string &flag : flags) {
      isFlag = isFlag || flag == word;
    }
    if (isFlag) {
      options.named[word] = "";
    } else if (i + 1 < argc) {
      options.named[word] = argv[++i];
    } else {
      options.error = word + " needs a value";
    }
  }
  return options;
}

std::optional<int> port(const std::string &text) {
  try {
    std::size_t used = 0;
    const int value = std::stoi(text, &used);
    if (used == text.size() && value > 0 && value < 65536) {
      return value;
    }
  } catch (const std::exception &) {
  }
  return std::nullopt;
}

// Whether one expectation is named: --labels or --expected, not both.
bool oneExpectation(const Options &options) {
  return options.named.contains("--labels") != options.named.contains("--expected");
}

lava::Expected expectation(const Options &options) {
  return options.named.contains("--labels")
             ? lava::readLabelTable(options.named.at("--labels"))
             : lava::readApplicationExpectation(options.named.at("--expected"));
}

int jobs(const Options &options) {
  for (const char *needed : {"--arch", "--stick", "--templates", "--out"}) {
    if (!options.named.contains(needed)) {
      std::cerr << "velmora-lava jobs: " << needed << " is needed\n";
      return 2;
    }
  }
  if (!oneExpectation(options)) {
    std::cerr << "velmora-lava jobs: one of --labels FILE and --expected FILE is needed\n";
    return 2;
  }
  const auto architecture = qemu::parseArchitecture(options.named.at("--arch"));
  if (!architecture) {
    std::cerr << "velmora-lava jobs: no architecture " << options.named.at("--arch") << "\n";
    return 2;
  }
  lava::Expected table = expectation(options);
  if (!table.error.empty()) {
    std::cerr << "velmora-lava jobs: " << table.error << "\n";
    return 1;
  }
  lava::JobSet set;
  set.architecture = *architecture;
  set.stick = std::filesystem::absolute(options.named.at("--stick"));
  set.labels = std::move(table.labels);
  set.status = table.status;
  set.templates = options.named.at("--templates");
  const auto take = [&](const char *name, std::string &into) {
    if (const auto found = options.named.find(name); found != options.named.end()) {
      into = found->second;
    }
  };
  take("--app", set.app);
  take("--stick-url", set.stickUrl);
  take("--board-connect", set.board.connect);
  take("--board-power-on", set.board.powerOn);
  take("--board-power-off", set.board.powerOff);
  take("--board-reset", set.board.hardReset);
  take("--board-flash", set.board.flash);
  take("--board-volume", set.board.volume);
  take("--device-type", set.board.deviceType);
  if (set.app.empty() || set.app.find_first_of("/\\\n'") != std::string::npos) {
    std::cerr << "velmora-lava jobs: --app " << set.app << " is not an app's name\n";
    return 2;
  }
  const std::string error = lava::writeJobs(set, options.named.at("--out"));
  if (!error.empty()) {
    std::cerr << "velmora-lava jobs: " << error << "\n";
    return 1;
  }
  std::cout << options.named.at("--out") << "\n";
  return 0;
}

int results(const Options &options) {
  if (options.words.size() != 1 || !oneExpectation(options)) {
    return usage();
  }
  std::ifstream in(options.words[0], std::ios::binary);
  if (!in) {
    std::cerr << "velmora-lava results: cannot read " << options.words[0] << "\n";
    return 1;
  }
  std::ostringstream text;
  text << in.rdbuf();
  const lava::Expected table = expectation(options);
  if (!table.error.empty()) {
    std::cerr << "velmora-lava results: " << table.error << "\n";
    return 1;
  }
  lava::VerdictOptions verdictOptions;
  if (const auto app = options.named.find("--app"); app != options.named.end()) {
    verdictOptions.app = app->second;
  }
  verdictOptions.textsOnly = options.named.contains("--texts-only");
  const lava::Verdict verdict = lava::judge(lava::parseJobLog(text.str()), table, verdictOptions);
  for (const std::string &note : verdict.notes) {
    std::cout << "  " << note << "\n";
  }
  for (const std::string &fault : verdict.faults) {
    std::cout << "  FAIL " << fault << "\n";
  }
  std::cout << (verdict.passed ? "PASS " : "FAIL ") << options.words[0] << "\n";
  return verdict.passed ? 0 : 1;
}

int standIn(const Options &options) {
  for (const char *needed : {"--arch", "--stick", "--vars", "--console-port", "--monitor-port"}) {
    if (!options.named.contains(needed)) {
      std::cerr << "velmora-lava stand-in: " << needed << " is needed\n";
      return 2;
    }
  }
  const auto architecture = qemu::parseArchitecture(options.named.at("--arch"));
  const auto console = port(options.named.at("--console-port"));
  const auto monitor = port(options.named.at("--monitor-port"));
  if (!architecture || !console || !monitor) {
    return usage();
  }
  // The board's own store, kept across its power cycles as a board's
  // flash keeps it: made once from the firmware's packaged one.
  const std::filesystem::path variables = std::filesystem::absolute(options.named.at("--vars"));
  if (!std::filesystem::exists(variables)) {
    const qemu::Machine &machine = qemu::machineFor(*architecture);
    std::error_code copied;
    std::filesystem::copy_file(std::string(machine.firmwareVariables), variables, copied);
    if (copied) {
      std::cerr << "velmora-lava stand-in: cannot copy " << machine.firmwareVariables << ": "
                << copied.message() << "\n";
      return 1;
    }
    std::filesystem::permissions(variables, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add, copied);
  }
  for (const std::string &argument :
       lava::standInLine(*architecture, std::filesystem::absolute(options.named.at("--stick")),
                         variables, *console, *monitor)) {
    std::cout << argument << "\n";
  }
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    return usage();
  }
  const std::string mode = argv[1];
  const Options options = parse(argc, argv, 2, {"--texts-only"});
  if (!options.error.empty()) {
    std::cerr << "velmora-lava: " << options.error << "\n";
    return 2;
  }
  if (mode == "jobs") {
    return jobs(options);
  }
  if (mode == "results") {
    return results(options);
  }
  if (mode == "stand-in") {
    return standIn(options);
  }
  return usage();
}
