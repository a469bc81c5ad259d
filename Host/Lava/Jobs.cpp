#include "Jobs.h"

#include <fstream>
#include <map>
#include <sstream>

#include "QemuLine.h"

namespace velmora::lava {

namespace {

using Values = std::map<std::string, std::string, std::less<>>;

std::string yamlQuoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') {
      out += '\'';
    }
  }
  return out + "'";
}

std::string flowList(const std::vector<std::string> &items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    out += (i ? ", " : "") + yamlQuoted(items[i]);
  }
  return out + "]";
}

std::string readFile(const std::filesystem::path &file, std::string &error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = "cannot read " + file.string();
    return {};
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Template with each @NAME@ replaced by its value; a value of several
// lines standing alone on its line is indented as the placeholder is. A
// placeholder without a value is an error (a template and this writer out
// of step).
std::string fill(std::string_view text, const Values &values, const std::string &name,
                 std::string &error) {
  std::string out;
  std::size_t lineStart = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (c == '\n') {
      out += c;
      lineStart = out.size();
      ++at;
      continue;
    }
    if (c != '@') {
      out += c;
      ++at;
      continue;
    }
    const std::size_t end = text.find('@', at + 1);
    const std::string_view key =
        end == std::string_view::npos ? std::string_view() : text.substr(at + 1, end - at - 1);
    bool isKey = !key.empty();
    for (char k : key) {
      isKey = isKey && ((k >= 'A' && k <= 'Z') || k == '_');
    }
    if (!isKey) {
      out += c;
      ++at;
      continue;
    }
    const auto found = values.find(key);
    if (found == values.end()) {
      error = name + ": no value for @" + std::string(key) + "@";
      return {};
    }
    const std::string indent = out.find_first_not_of(' ', lineStart) == std::string::npos
                                   ? std::string(out.size() - lineStart, ' ')
                                   : std::string();
    const std::string &value = found->second;
    for (std::size_t i = 0; i < value.size(); ++i) {
      out += value[i];
      if (value[i] == '\n' && i + 1 < value.size()) {
        out += indent;
      }
    }
    at = end + 1;
  }
  return out;
}

// The lines between a "# @FOR_EACH_LABEL@" line and a "# @END@" line,
// once per label check.
std::string expandChecks(std::string_view text, const std::vector<Check> &checks,
                         std::string &error) {
  const auto trimmed = [](std::string_view line) {
    const std::size_t first = line.find_first_not_of(' ');
    return first == std::string_view::npos ? std::string_view() : line.substr(first);
  };
  std::string out, block;
  enum { Before, In, After } state = Before;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    end = end == std::string_view::npos ? text.size() : end + 1;
    const std::string_view line = text.substr(at, end - at);
    at = end;
    const std::string_view bare = trimmed(line.substr(0, line.find('\n')));
    if (state == Before && bare == "# @FOR_EACH_LABEL@") {
      state = In;
    } else if (state == In && bare == "# @END@") {
      state = After;
      for (const Check &check : checks) {
        if (check.name == "status" || check.name == "prompt") {
          continue;
        }
        const Values values = {{"LABEL_NAME", check.name},
                               {"LABEL_PASS", yamlQuoted(check.success)},
                               {"LABEL_FAIL", yamlQuoted(check.failure)}};
        out += fill(block, values, "checks.yaml", error);
        if (!error.empty()) {
          return {};
        }
      }
    } else if (state == In) {
      block += line;
    } else {
      out += line;
    }
  }
  if (state != After) {
    error = "checks.yaml: no # @FOR_EACH_LABEL@ ... # @END@ block";
    return {};
  }
  return out;
}

std::string qemuArch(const qemu::Machine &machine) {
  std::string_view program = machine.qemu;
  constexpr std::string_view prefix = "qemu-system-";
  return std::string(program.starts_with(prefix) ? program.substr(prefix.size()) : program);
}

// The machine's command line as a PC's: no network, no graphics, its
// firmware's own files, the stick on USB. LAVA adds the per-job files as
// the images' arguments, so the store's and the stick's drives are given
// apart: {vars} and {stick} are the copies it makes for the job.
struct QemuCommand {
  std::vector<std::string> options;
  std::string variablesDrive;
  std::string stickDrive;
};

QemuCommand pcCommand(const qemu::Machine &machine, const std::filesystem::path &stick,
                      const std::filesystem::path &variables) {
  qemu::MachineSetup setup;
  setup.firmwareCode = std::string(machine.firmwareCode);
  setup.variables = variables;
  setup.graphics = false;
  setup.disks = {{stick, machine.removableBus}};
  const std::vector<std::string> line = qemu::qemuArguments(machine, setup);
  QemuCommand command;
  std::string fillers;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const std::string &argument = line[i];
    const std::string next = i + 1 < line.size() ? line[i + 1] : std::string();
    // The runner's QMP socket: LAVA drives the machine through its console.
    if ((argument == "-chardev" && next.starts_with("socket,id=qmp,")) ||
        (argument == "-mon" && next.starts_with("chardev=qmp,"))) {
      ++i;
      continue;
    }
    if (argument == "-drive" &&
        next.find("file=" + qemu::optionValue(variables.string())) != std::string::npos) {
      command.variablesDrive = "-drive " + next;
      ++i;
      continue;
    }
    if (argument == "-drive" &&
        next.find("file=" + qemu::optionValue(stick.string())) != std::string::npos) {
      command.stickDrive = "-drive " + next;
      ++i;
      continue;
    }
    // The empty drives that fill the IDE positions the stick leaves: after
    // the stick's own drive, which LAVA adds last, so that the stick keeps
    // the first position (U-Boot's boot script reads ide 0).
    if (argument == "-drive" && next.find("media=cdrom") != std::string::npos) {
      fillers += " -drive " + next;
      ++i;
      continue;
    }
    command.options.push_back(argument);
  }
  command.stickDrive += fillers;
  // The boot manager's wait for a key, which nobody presses in a lab.
  command.options.insert(command.options.end(), machine.fastOptions.begin(),
                         machine.fastOptions.end());
  return command;
}

std::string fileUrl(const std::filesystem::path &path) { return "file://" + path.string(); }

} // namespace

std::vector<std::string> standInLine(velmora::Architecture architecture,
                                     const std::filesystem::path &stick,
                                     const std::filesystem::path &variables, int consolePort,
                                     int monitorPort) {
  const qemu::Machine &machine = qemu::machineFor(architecture);
  QemuCommand command = pcCommand(machine, stick, variables);
  std::vector<std::string> line = {std::string(machine.qemu)};
  for (std::size_t i = 0; i < command.options.size(); ++i) {
    if (command.options[i] == "-serial" && i + 1 < command.options.size()) {
      line.insert(line.end(), {"-serial", "tcp:127.0.0.1:" + std::to_string(consolePort) +
                                              ",server=on,wait=off"});
      ++i;
      continue;
    }
    line.push_back(command.options[i]);
  }
  const auto split = [&](const std::string &drive) {
    line.push_back("-drive");
    line.push_back(drive.substr(std::string("-drive ").size()));
  };
  split(command.variablesDrive);
  split(command.stickDrive);
  line.insert(
      line.end(),
      {"-monitor", "tcp:127.0.0.1:" + std::to_string(monitorPort) + ",server=on,wait=off", "-S"});
  return line;
}

std::string writeJobs(const JobSet &set, const std::filesystem::path &out) {
  std::string error;
  const qemu::Machine &machine = qemu::machineFor(set.architecture);
  const std::string arch(velmora::architectureName(set.architecture));
  const QemuCommand command = pcCommand(machine, "{stick}", "{vars}");
  if (command.variablesDrive.empty() || command.stickDrive.empty()) {
    return "the " + arch + " machine's command line has no store or stick drive";
  }
  // U-Boot's machine, where there is one: the same stick through its boot
  // script, no store.
  const qemu::Machine *uboot = qemu::findMachine(set.architecture, qemu::Firmware::UBoot);
  QemuCommand ubootCommand;
  if (uboot) {
    ubootCommand = pcCommand(*uboot, "{stick}", "{vars}");
    if (ubootCommand.stickDrive.empty()) {
      return "the " + arch + " U-Boot machine's command line has no stick drive";
    }
  }
  const std::vector<Check> checks = checksFor(set.app, set.labels, set.status);
  Check status;
  for (const Check &check : checks) {
    if (check.name == "status") {
      status = check;
    }
  }

  const std::string checksTemplate = readFile(set.templates / "checks.yaml", error);
  if (!error.empty()) {
    return error;
  }
  std::string checksText = expandChecks(checksTemplate, checks, error);
  if (!error.empty()) {
    return error;
  }
  const Values checkValues = {{"SCRIPT", scriptName(set.app)},
                              {"PROMPT", yamlQuoted(promptPattern())},
                              {"STATUS_PASS", yamlQuoted(status.success)},
                              {"STATUS_FAIL", yamlQuoted(status.failure)}};
  checksText = fill(checksText, checkValues, "checks.yaml", error);
  if (!error.empty()) {
    return error;
  }
  // The template's own comments are for its readers, not every job's.
  std::string body;
  {
    std::istringstream lines(checksText);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.find_first_not_of(' ') != std::string::npos &&
          line[line.find_first_not_of(' ')] == '#') {
        continue;
      }
      body += line + "\n";
    }
  }

  Values values = {
      {"APP", set.app},
      {"ARCH", arch},
      {"MACHINE", std::string(machine.name)},
      {"QEMU", std::string(machine.qemu)},
      {"QEMU_ARCH", qemuArch(machine)},
      {"QEMU_OPTIONS", flowList(command.options)},
      {"VARS_URL", yamlQuoted(fileUrl(std::string(machine.firmwareVariables)))},
      {"VARS_ARG", yamlQuoted(command.variablesDrive)},
      {"STICK_URL", yamlQuoted(set.stickUrl.empty() ? fileUrl(set.stick) : set.stickUrl)},
      {"STICK_ARG", yamlQuoted(command.stickDrive)},
      {"STICK_NAME", set.stick.filename().string()},
      {"CHECKS", body},
      {"DEVICE_TYPE", set.board.deviceType},
      {"CONNECT", yamlQuoted(set.board.connect)},
      {"POWER_ON", yamlQuoted(set.board.powerOn)},
      {"POWER_OFF", yamlQuoted(set.board.powerOff)},
      {"HARD_RESET", yamlQuoted(set.board.hardReset)},
      {"FLASH", yamlQuoted(set.board.flash)},
      {"VOLUME", yamlQuoted(set.board.volume + ":")},
      {"SHELL_PROMPT", yamlQuoted(R"([A-Za-z0-9]+:\\> |Shell> )")},
      // The stick's shell's prompt after the status line, taken whole: the
      // shell typed to next must not see it.
      {"SHELL_INTERRUPT_PROMPT", yamlQuoted(statusThenPrompt())},
  };
  std::error_code made;
  std::filesystem::create_directories(out, made);
  if (made) {
    return "cannot make " + out.string() + ": " + made.message();
  }
  // Each file, from its template, with the values of the machine it boots.
  struct Output {
    const char *name;
    const char *source;
    const qemu::Machine *machine;
    const QemuCommand *command;
  };
  std::vector<Output> outputs = {
      {"qemu-device.yaml", "qemu-device.yaml", &machine, &command},
      {"qemu-job.yaml", "qemu-job.yaml", &machine, &command},
      {"board-device.yaml", "board-device.yaml", &machine, &command},
      {"board-job.yaml", "board-job.yaml", &machine, &command},
      {"board-uefi-job.yaml", "board-uefi-job.yaml", &machine, &command}};
  if (uboot) {
    outputs.push_back({"qemu-uboot-device.yaml", "qemu-device.yaml", uboot, &ubootCommand});
    outputs.push_back({"qemu-uboot-job.yaml", "qemu-uboot-job.yaml", uboot, &ubootCommand});
  }
  for (const Output &output : outputs) {
    const char *name = output.name;
    values["MACHINE"] = std::string(output.machine->name);
    values["QEMU"] = std::string(output.machine->qemu);
    values["QEMU_ARCH"] = qemuArch(*output.machine);
    values["QEMU_OPTIONS"] = flowList(output.command->options);
    values["STICK_ARG"] = yamlQuoted(output.command->stickDrive);
    const std::string text = readFile(set.templates / output.source, error);
    if (!error.empty()) {
      return error;
    }
    const std::string filled = fill(text, values, name, error);
    if (!error.empty()) {
      return error;
    }
    // Written beside, then moved over: a job is never half there.
    const std::filesystem::path target = out / name;
    const std::filesystem::path partial = out / (std::string(name) + ".partial");
    {
      std::ofstream file(partial, std::ios::binary | std::ios::trunc);
      file << filled;
      if (!file.flush()) {
        return "cannot write " + partial.string();
      }
    }
    std::filesystem::rename(partial, target, made);
    if (made) {
      return "cannot write " + target.string() + ": " + made.message();
    }
  }
  return {};
}

} // namespace velmora::lava
