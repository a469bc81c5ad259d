#include "ShellScript.h"

#include <charconv>
#include <stdexcept>

namespace velmora::qemu {

namespace {

// Characters the shell acts on even inside quotes; '^' before one takes it
// as it stands.
constexpr std::string_view kShellSpecial = "^\"%#><|";

} // namespace

std::string statusReport() { return "echo " + std::string(kStatusMarker) + "%lasterror%"; }

std::vector<std::string> statusReportOnOwnLine() {
  // "echo" sets %lasterror% itself, so the status is kept first; the space
  // only makes echo end the cursor's row.
  return {"set -v VelmoraStatus %lasterror%", "echo \" \"",
          "echo " + std::string(kStatusMarker) + "%VelmoraStatus%"};
}

bool isStatusReport(std::string_view line) {
  const std::string prefix = "echo " + std::string(kStatusMarker);
  return line.substr(0, prefix.size()) == prefix;
}

std::string commandLine(std::string_view program, const std::vector<std::string> &arguments) {
  std::string line(program);
  for (const std::string &argument : arguments) {
    bool quote = argument.empty();
    std::string escaped;
    for (char c : argument) {
      const auto byte = static_cast<unsigned char>(c);
      if (c == ' ' || c == '\t') {
        quote = true;
      } else if (byte < 0x20 || byte == 0x7f) {
        throw std::invalid_argument("an argument for the shell can't hold control characters");
      }
      if (kShellSpecial.find(c) != std::string_view::npos) {
        escaped += '^';
      }
      escaped += c;
    }
    line += ' ';
    line += quote ? "\"" + escaped + "\"" : escaped;
  }
  return line;
}

std::string startupScript(const std::vector<std::string> &lines, bool pauseAfterFirstReport) {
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
  return script + "reset -s\r\n";
}

std::vector<StatusReport> statusReports(std::string_view serial) {
  std::vector<StatusReport> reports;
  std::size_t from = 0;
  while (true) {
    const std::size_t at = serial.find(kStatusMarker, from);
    if (at == std::string_view::npos) {
      return reports;
    }
    from = at + kStatusMarker.size();
    // The marker, "0x", hex digits and the line's end. The script line
    // itself is never shown (echo is off); the report may follow whatever
    // the program left on its last row.
    const std::size_t end = serial.find("\r\n", from);
    if (end == std::string_view::npos || serial.substr(from, 2) != "0x") {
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
  struct Name {
    std::uint64_t code;
    const char *name;
  };
  static constexpr Name kErrors[] = {
      {1, "EFI_LOAD_ERROR"},
      {2, "EFI_INVALID_PARAMETER"},
      {3, "EFI_UNSUPPORTED"},
      {4, "EFI_BAD_BUFFER_SIZE"},
      {5, "EFI_BUFFER_TOO_SMALL"},
      {6, "EFI_NOT_READY"},
      {7, "EFI_DEVICE_ERROR"},
      {8, "EFI_WRITE_PROTECTED"},
      {9, "EFI_OUT_OF_RESOURCES"},
      {10, "EFI_VOLUME_CORRUPTED"},
      {11, "EFI_VOLUME_FULL"},
      {12, "EFI_NO_MEDIA"},
      {13, "EFI_MEDIA_CHANGED"},
      {14, "EFI_NOT_FOUND"},
      {15, "EFI_ACCESS_DENIED"},
      {16, "EFI_NO_RESPONSE"},
      {17, "EFI_NO_MAPPING"},
      {18, "EFI_TIMEOUT"},
      {19, "EFI_NOT_STARTED"},
      {20, "EFI_ALREADY_STARTED"},
      {21, "EFI_ABORTED"},
      {22, "EFI_ICMP_ERROR"},
      {23, "EFI_TFTP_ERROR"},
      {24, "EFI_PROTOCOL_ERROR"},
      {25, "EFI_INCOMPATIBLE_VERSION"},
      {26, "EFI_SECURITY_VIOLATION"},
      {27, "EFI_CRC_ERROR"},
      {28, "EFI_END_OF_MEDIA"},
      {31, "EFI_END_OF_FILE"},
      {32, "EFI_INVALID_LANGUAGE"},
      {33, "EFI_COMPROMISED_DATA"},
  };
  // Statuses are as wide as the firmware's UINTN, 32 bits on IA32 and 64
  // on X64 and AArch64; errors carry the top bit.
  if (status == 0) {
    return "EFI_SUCCESS";
  }
  const std::uint64_t kErrorBit = status > 0xffffffffu ? 0x8000000000000000u : 0x80000000u;
  if ((status & kErrorBit) == 0) {
    return "";
  }
  for (const Name &error : kErrors) {
    if (error.code == (status & ~kErrorBit)) {
      return error.name;
    }
  }
  return "";
}

} // namespace velmora::qemu
