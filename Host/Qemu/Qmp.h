// Just enough of QEMU's machine protocol (QMP, JSON lines on a UNIX socket)
// to take a picture of the guest's screen, save and restore the machine and
// plug a drive in.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace velmora::qemu {

using Clock = std::chrono::steady_clock;

class QmpClient {
public:
  // Connects to the socket QEMU serves (retrying while QEMU is still coming
  // up) and leaves the protocol's negotiation mode. Throws
  // std::runtime_error on failure or when Deadline passes.
  QmpClient(const std::filesystem::path &socket, Clock::time_point deadline);
  ~QmpClient();
  QmpClient(const QmpClient &) = delete;
  QmpClient &operator=(const QmpClient &) = delete;

  // Writes the guest's display to File as PNG; returns once QEMU has.
  void screendump(const std::filesystem::path &file);

  // Sends one command and waits for its answer; events met on the way are
  // skipped. Returns the answer line; throws on an error answer.
  std::string execute(const std::string &command);

  // Hands QEMU a copy of Fd under Name (getfd, the descriptor sent beside
  // the command), for a migration URI such as "fd:Name".
  void passFd(std::string_view name, int fd);

private:
  void send(std::string_view line, int fd);
  std::string answer(const std::string &command);
  std::string readLine();

  int fd_ = -1;
  Clock::time_point deadline_;
  std::string buffer_;
};

// Text as a JSON string literal, quotes included.
std::string jsonString(std::string_view text);

} // namespace velmora::qemu
