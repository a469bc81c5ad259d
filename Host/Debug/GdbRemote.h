// The runner's own side of QEMU's gdb stub (GDB's remote serial protocol
// over a Unix socket), for the few things it does before gdb itself
// connects: read memory, set and clear a write watchpoint, let the machine
// run and wait for it to stop. QEMU stops the machine when a client
// connects; closing the connection leaves it stopped, for gdb to take over.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::debug {

using Clock = std::chrono::steady_clock;

// A packet's bytes on the wire: "$", the data, "#" and its checksum.
std::string gdbPacket(std::string_view data);

// The data of the first whole packet in Buffer, which is consumed up to its
// end (with any acknowledgements before it); nothing while it is not whole.
std::optional<std::string> takeGdbPacket(std::string &buffer);

// "T05watch:..." and the like: true for a reply that says the machine
// stopped.
bool isStopReply(std::string_view reply);

class GdbRemote {
public:
  // Connects to the stub on Socket, trying until Deadline (QEMU may not
  // have made it yet). Throws std::runtime_error.
  GdbRemote(const std::filesystem::path &socket, Clock::time_point deadline);
  ~GdbRemote();
  GdbRemote(const GdbRemote &) = delete;
  GdbRemote &operator=(const GdbRemote &) = delete;

  // Sends Data and returns the reply's data.
  std::string request(std::string_view data);
  // Memory of the stopped machine; nothing where the stub can't read it.
  std::optional<std::vector<std::uint8_t>> readMemory(std::uint64_t address, std::size_t length);
  void insertWriteWatchpoint(std::uint64_t address, unsigned length);
  void removeWriteWatchpoint(std::uint64_t address, unsigned length);
  // Lets the machine run on, and waits until it stops (its stop reply), or
  // until Deadline or stopWaiting() (nothing; the machine runs on).
  std::optional<std::string> continueUntilStop(Clock::time_point deadline);
  // One instruction: its stop reply.
  std::string step();
  // Stops a running machine: its stop reply.
  std::string interrupt(Clock::time_point deadline);
  // Makes a continueUntilStop() in progress on another thread return.
  void stopWaiting();

private:
  void send(std::string_view data);
  void closeAll();
  std::optional<std::string> receive(Clock::time_point deadline);

  int socket_ = -1;
  int wake_[2] = {-1, -1};
  std::string buffer_;
};

} // namespace velmora::debug
