// The LAVA jobs and device descriptions of one app's boot stick on one
// architecture, written from the templates in Host/Lava/Templates: the
// templates give the jobs' shape, the machine table (Host/Qemu's Machines)
// the QEMU machine and its firmware files, and the app's expectation the
// checks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Checks.h"
#include "Machines.h"

namespace velmora::lava {

// A lab board's commands, as its device dictionary gives them to LAVA.
struct BoardCommands {
  std::string connect = "telnet ser2net.lab.example 7001";
  std::string powerOn = "pduclient --hostname pdu.lab.example --port 1 --command on";
  std::string powerOff = "pduclient --hostname pdu.lab.example --port 1 --command off";
  std::string hardReset = "pduclient --hostname pdu.lab.example --port 1 --command reboot";
  // Writes the stick LAVA downloaded ({STICK}, a file name in the flasher's
  // folder) and leaves it plugged into the board: a USB mux's or an SD mux's
  // tool.
  std::string flash = "usbmux-write --device board-1 --image {STICK}";
  std::string deviceType = "velmora-board";
  // The volume the board's shell maps the stick as.
  std::string volume = "FS0";
};

struct JobSet {
  velmora::Architecture architecture = velmora::Architecture::X64;
  std::string app = "Velmora";
  std::filesystem::path stick; // absolute
  // Where a lab's workers fetch the stick from (empty: file:// the stick
  // here, which lava-run on this machine reads).
  std::string stickUrl;
  std::vector<ExpectedLabel> labels;
  std::uint64_t status = 0;        // the status the app returns
  std::filesystem::path templates; // Host/Lava/Templates
  BoardCommands board;
};

// Writes qemu-device.yaml, qemu-job.yaml, board-device.yaml, board-job.yaml
// and board-uefi-job.yaml into Out; an empty string, or what failed.
std::string writeJobs(const JobSet &set, const std::filesystem::path &out);

// The QEMU command line (program first) of a stand-in for a lab board:
// the architecture's machine booting Stick with its store Variables, its
// serial console a TCP server on ConsolePort and its monitor one on
// MonitorPort, both on the loopback address, stopped (powered off) until
// the monitor's "cont".
std::vector<std::string> standInLine(velmora::Architecture architecture,
                                     const std::filesystem::path &stick,
                                     const std::filesystem::path &variables, int consolePort,
                                     int monitorPort);

} // namespace velmora::lava
