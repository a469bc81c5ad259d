#include "ShellScript.h"

#include <Library/StatusNameLib.h>
#include <ShellStatus.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <stdexcept>

#include "Screen.h"

namespace velmora::qemu {

namespace {

// Characters the shell acts on even inside quotes; '^' before one takes it
// as it stands.
constexpr std::string_view kShellSpecial = "^\"%#><|";

// The UEFI Shell's own commands, and the short names it takes for some.
constexpr std::string_view kShellCommands[] = {
    "alias",       "attrib",
    "bcfg",        "cd",
    "cls",         "comp",
    "connect",     "cp",
    "copy",        "date",
    "dblk",        "del",
    "devices",     "devtree",
    "dh",          "dir",
    "disconnect",  "dmem",
    "dmpstore",    "drivers",
    "drvcfg",      "drvdiag",
    "echo",        "edit",
    "eficompress", "efidecompress",
    "else",        "endfor",
    "endif",       "exit",
    "for",         "getmtc",
    "goto",        "help",
    "hexedit",     "if",
    "ifconfig",    "load",
    "loadpcirom",  "ls",
    "map",         "md",
    "memmap",      "mkdir",
    "mm",          "mode",
    "mv",          "openinfo",
    "parse",       "pause",
    "pci",         "ping",
    "rd",          "reconnect",
    "ren",         "reset",
    "rm",          "sermode",
    "set",         "setsize",
    "setvar",      "shift",
    "smbiosview",  "stall",
    "time",        "timezone",
    "touch",       "type",
    "unload",      "ver",
    "vol",
};

std::string lower(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  });
  return result;
}

} // namespace

std::string shellStatusName(std::uint64_t status) {
#define SHELL_STATUS_NAME(Symbol, Code)                                                            \
  if (status == (Code)) {                                                                          \
    return "SHELL_" #Symbol;                                                                       \
  }
  SHELL_STATUSES(SHELL_STATUS_NAME)
#undef SHELL_STATUS_NAME
  return "";
}

bool setsShellStatus(std::string_view line) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t start = line.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) {
      break;
    }
    const std::size_t end = std::min(line.find_first_of(" \t", start), line.size());
    words.push_back(lower(line.substr(start, end - start)));
    at = end;
  }
  if (words.empty()) {
    return false;
  }
  const std::string &command = words.front();
  return std::find(std::begin(kShellCommands), std::end(kShellCommands), command) !=
             std::end(kShellCommands) ||
         (command.size() > 4 && command.compare(command.size() - 4, 4, ".nsh") == 0) ||
         std::find(words.begin() + 1, words.end(), "-?") != words.end();
}

std::string describeStatus(std::uint64_t status, std::string_view line) {
  char hex[24];
  std::snprintf(hex, sizeof hex, "0x%llX", static_cast<unsigned long long>(status));
  const std::string shell = shellStatusName(status);
  const std::string efi = statusName(status);
  std::string meaning;
  if (setsShellStatus(line) && !shell.empty()) {
    meaning = shell;
  } else if (status == 0 || shell.empty()) {
    meaning = efi;
  } else if (efi.empty()) {
    meaning = "the shell's " + shell;
  } else {
    meaning = efi + ", or the shell's " + shell;
  }
  return meaning.empty() ? hex : std::string(hex) + " (" + meaning + ")";
}

std::string statusReport() { return "echo " + std::string(kStatusMarker) + "%lasterror%"; }

std::vector<std::string> statusReportOnOwnLine() {
  // The status is kept first, so that no line between it and the report
  // can change it; the space only makes echo end the cursor's row.
  return {"set -v VelmoraStatus %lasterror%", "echo \" \"",
          "echo " + std::string(kStatusMarker) + "%VelmoraStatus%"};
}

bool isStatusReport(std::string_view line) {
  const std::string prefix = "echo " + std::string(kStatusMarker);
  return line.substr(0, prefix.size()) == prefix;
}

namespace {

// Word as the shell takes it back: quoted when it holds a blank (or is
// empty), '^' before each character the shell would act on.
std::string shellWord(std::string_view word, std::string_view what) {
  bool quote = word.empty();
  std::string escaped;
  for (char c : word) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == ' ' || c == '\t') {
      quote = true;
    } else if (byte < 0x20 || byte == 0x7f) {
      throw std::invalid_argument(std::string(what) +
                                  " for the shell can't hold control characters");
    }
    if (kShellSpecial.find(c) != std::string_view::npos) {
      escaped += '^';
    }
    escaped += c;
  }
  return quote ? "\"" + escaped + "\"" : escaped;
}

} // namespace

std::vector<std::string> reportedLines(const std::vector<std::string> &script) {
  const std::vector<std::string> ownLines = statusReportOnOwnLine();
  const auto isOwn = [&](const std::string &line) {
    return isStatusReport(line) ||
           std::find(ownLines.begin(), ownLines.end(), line) != ownLines.end();
  };
  std::vector<std::string> lines;
  std::string last = "the script's start";
  for (const std::string &line : script) {
    if (isStatusReport(line)) {
      lines.push_back(last);
    } else if (!isOwn(line)) {
      last = line;
    }
  }
  return lines;
}

std::string commandLine(std::string_view program, const std::vector<std::string> &arguments) {
  // The program's name is as hostile as any argument (a file's name).
  std::string line = shellWord(program, "a program's name");
  for (const std::string &argument : arguments) {
    line += ' ';
    line += shellWord(argument, "an argument");
  }
  return line;
}

std::string startupScript(const std::vector<std::string> &lines, bool pauseAfterFirstReport,
                          bool powerOff) {
  // The shell reads the script as ASCII with CRLF line ends.
  std::string script = "@echo -off\r\nfs0:\r\n";
  bool paused = false;
  for (const std::string &line : lines) {
    script += line + "\r\n";
    if (pauseAfterFirstReport && !paused && isStatusReport(line)) {
      script += "pause -q\r\n";
      paused = true;
    }
  }
  return powerOff ? script + "reset -s\r\n" : script;
}

namespace {

// Whether the text just before At, escape sequences left out, is "echo ":
// the shell showing the script line itself, not what the line printed.
bool afterEcho(std::string_view serial, std::size_t at) {
  const std::size_t lineEnd = serial.rfind('\n', at);
  const std::size_t lineStart = lineEnd == std::string_view::npos ? 0 : lineEnd + 1;
  return terminal::stripEscapes(serial.substr(lineStart, at - lineStart)).ends_with("echo ");
}

} // namespace

std::vector<StatusReport> statusReports(std::string_view serial) {
  std::vector<StatusReport> reports;
  // The marker's word; its blank goes with an empty status at a line's end.
  const std::string_view word = kStatusMarker.substr(0, kStatusMarker.size() - 1);
  std::size_t from = 0;
  while (true) {
    const std::size_t at = serial.find(word, from);
    if (at == std::string_view::npos) {
      return reports;
    }
    from = at + word.size();
    if (serial.substr(from, 1) == " ") {
      ++from;
    }
    // The marker, "0x", hex digits and the line's end. The script line
    // itself is not shown while echo is off; with echo on it is, and is
    // passed over. The report may follow whatever the program left on its
    // last row.
    std::size_t end = serial.find("\r\n", from);
    if (end == std::string_view::npos || afterEcho(serial, at)) {
      continue;
    }
    // U-Boot's console makes each LF a CR LF, after the shell's own CR.
    while (end > from && serial[end - 1] == '\r') {
      --end;
    }
    // The marker with nothing after it: %lasterror% was empty.
    if (end <= from) {
      reports.push_back(StatusReport{at, 0, false});
      continue;
    }
    if (serial.substr(from, 2) != "0x") {
      continue;
    }
    const std::string_view digits = serial.substr(from + 2, end - from - 2);
    std::uint64_t value = 0;
    auto [next, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    if (digits.empty() || error != std::errc() || next != digits.data() + digits.size()) {
      continue;
    }
    reports.push_back(StatusReport{at, value});
  }
}

std::string statusName(std::uint64_t status) {
  // Statuses are as wide as the firmware's UINTN, 32 bits on IA32 and ARM
  // and 64 on X64 and AARCH64; errors carry the top bit. The kit's table is read
  // at the host's width.
  static_assert(sizeof(EFI_STATUS) == sizeof(std::uint64_t));
  const std::uint64_t firmwareErrorBit = status > 0xffffffffu ? 0x8000000000000000u : 0x80000000u;
  EFI_STATUS hostStatus = status;
  if ((status & firmwareErrorBit) != 0) {
    hostStatus = (status & ~firmwareErrorBit) | EFI_ERROR_BIT;
  }
  const CHAR8 *symbol = EfiStatusSymbol(hostStatus);
  return symbol != nullptr ? symbol : "";
}

} // namespace velmora::qemu
