#include "GdbRemote.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace velmora::debug {

using namespace std::chrono_literals;

namespace {

std::string hex(std::uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
  return text;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

std::runtime_error stubError(const std::string &what) {
  return std::runtime_error("QEMU's gdb stub: " + what);
}

} // namespace

std::string gdbPacket(std::string_view data) {
  unsigned sum = 0;
  for (char c : data) {
    sum += static_cast<unsigned char>(c);
  }
  char checksum[3];
  std::snprintf(checksum, sizeof checksum, "%02x", sum & 0xFF);
  return "$" + std::string(data) + "#" + checksum;
}

std::optional<std::string> takeGdbPacket(std::string &buffer) {
  const std::size_t start = buffer.find('$');
  if (start == std::string::npos) {
    // Only acknowledgements (or noise) so far.
    buffer.clear();
    return std::nullopt;
  }
  const std::size_t end = buffer.find('#', start);
  if (end == std::string::npos || buffer.size() < end + 3) {
    return std::nullopt;
  }
  std::string data = buffer.substr(start + 1, end - start - 1);
  buffer.erase(0, end + 3);
  // Run-length encoding: "X*n" repeats X n-29 more times.
  std::string expanded;
  for (std::size_t index = 0; index < data.size(); ++index) {
    if (data[index] == '*' && !expanded.empty() && index + 1 < data.size()) {
      expanded.append(static_cast<std::size_t>(std::max(0, data[index + 1] - 29)), expanded.back());
      ++index;
    } else {
      expanded += data[index];
    }
  }
  return expanded;
}

bool isStopReply(std::string_view reply) {
  return !reply.empty() && (reply[0] == 'T' || reply[0] == 'S');
}

GdbRemote::GdbRemote(const std::filesystem::path &socketPath, Clock::time_point deadline) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socketPath.string();
  if (path.size() >= sizeof address.sun_path) {
    throw stubError("the socket's path is too long: " + path);
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  while (true) {
    socket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0) {
      throw stubError(std::strerror(errno));
    }
    if (::connect(socket_, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) {
      break;
    }
    const int error = errno;
    ::close(socket_);
    socket_ = -1;
    if (Clock::now() >= deadline) {
      throw stubError("no connection on " + path + ": " + std::strerror(error));
    }
    std::this_thread::sleep_for(5ms);
  }
  if (::pipe2(wake_, O_CLOEXEC) != 0) {
    closeAll();
    throw stubError(std::strerror(errno));
  }
}

GdbRemote::~GdbRemote() { closeAll(); }

void GdbRemote::closeAll() {
  for (int fd : {socket_, wake_[0], wake_[1]}) {
    if (fd >= 0) {
      ::close(fd);
    }
  }
  socket_ = wake_[0] = wake_[1] = -1;
}

void GdbRemote::send(std::string_view data) {
  const std::string packet = gdbPacket(data);
  if (std::getenv("VELMORA_DEBUG_TRACE")) {
    std::fprintf(stderr, "-> %s\n", packet.c_str());
  }
  std::size_t sent = 0;
  while (sent < packet.size()) {
    const ssize_t written =
        ::send(socket_, packet.data() + sent, packet.size() - sent, MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      throw stubError("the connection closed");
    }
    sent += static_cast<std::size_t>(written);
  }
}

std::optional<std::string> GdbRemote::receive(Clock::time_point deadline) {
  while (true) {
    if (std::optional<std::string> packet = takeGdbPacket(buffer_)) {
      if (std::getenv("VELMORA_DEBUG_TRACE")) {
        std::fprintf(stderr, "<- %s\n", packet->c_str());
      }
      // Each packet acknowledged (QEMU has no mode without).
      if (::send(socket_, "+", 1, MSG_NOSIGNAL) != 1) {
        throw stubError("the connection closed");
      }
      return packet;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= 0ms) {
      return std::nullopt;
    }
    pollfd fds[2] = {{socket_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) {
      throw stubError(std::strerror(errno));
    }
    if (fds[1].revents != 0) {
      char drained[16];
      [[maybe_unused]] const ssize_t got = ::read(wake_[0], drained, sizeof drained);
      return std::nullopt;
    }
    if (fds[0].revents != 0) {
      char bytes[4096];
      const ssize_t got = ::recv(socket_, bytes, sizeof bytes, 0);
      if (got <= 0) {
        throw stubError("the connection closed (QEMU ended?)");
      }
      buffer_.append(bytes, static_cast<std::size_t>(got));
    }
  }
}

std::string GdbRemote::request(std::string_view data) {
  send(data);
  // A stop reply that came unasked (QEMU sends one as a client connects)
  // is no answer: none of the requests here is answered by one.
  while (true) {
    std::optional<std::string> reply = receive(Clock::now() + 10s);
    if (!reply) {
      throw stubError("no answer to " + std::string(data.substr(0, 20)));
    }
    if (!isStopReply(*reply)) {
      return *reply;
    }
  }
}

std::optional<std::vector<std::uint8_t>> GdbRemote::readMemory(std::uint64_t address,
                                                               std::size_t length) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(length);
  // QEMU's packets hold 4 KiB: two hex digits a byte.
  constexpr std::size_t kChunk = 1024;
  while (bytes.size() < length) {
    const std::size_t size = std::min(kChunk, length - bytes.size());
    const std::string reply = request("m" + hex(address + bytes.size()) + "," + hex(size));
    if (reply.empty() || reply[0] == 'E' || reply.size() != 2 * size) {
      return std::nullopt;
    }
    for (std::size_t index = 0; index < size; ++index) {
      const int high = hexDigit(reply[2 * index]);
      const int low = hexDigit(reply[2 * index + 1]);
      if (high < 0 || low < 0) {
        return std::nullopt;
      }
      bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
  }
  return bytes;
}

void GdbRemote::insertWriteWatchpoint(std::uint64_t address, unsigned length) {
  const std::string reply = request("Z2," + hex(address) + "," + hex(length));
  if (reply != "OK") {
    throw stubError("it set no watchpoint (" + (reply.empty() ? "not supported" : reply) + ")");
  }
}

void GdbRemote::removeWriteWatchpoint(std::uint64_t address, unsigned length) {
  request("z2," + hex(address) + "," + hex(length));
}

std::optional<std::string> GdbRemote::continueUntilStop(Clock::time_point deadline) {
  send("c");
  while (std::optional<std::string> reply = receive(deadline)) {
    if (isStopReply(*reply)) {
      return reply;
    }
  }
  return std::nullopt;
}

std::string GdbRemote::step() {
  send("s");
  while (std::optional<std::string> reply = receive(Clock::now() + 10s)) {
    if (isStopReply(*reply)) {
      return *reply;
    }
  }
  throw stubError("the machine did not stop after one step");
}

std::string GdbRemote::interrupt(Clock::time_point deadline) {
  if (::send(socket_, "\x03", 1, MSG_NOSIGNAL) != 1) {
    throw stubError("the connection closed");
  }
  while (std::optional<std::string> reply = receive(deadline)) {
    if (isStopReply(*reply)) {
      return *reply;
    }
  }
  throw stubError("the machine did not stop");
}

void GdbRemote::stopWaiting() {
  [[maybe_unused]] const ssize_t written = ::write(wake_[1], "x", 1);
}

} // namespace velmora::debug
