#include "Qmp.h"

#include "Sockets.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace velmora::qemu {

namespace {

// Rounded up: a wait cut to the millisecond below would end before the
// deadline, and a caller that asks whether the deadline passed be told no.
int millisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

} // namespace

std::string jsonString(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string result = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      result += '\\';
      result += c;
    } else if (byte < 0x20) {
      result += "\\u00";
      result += kHex[byte >> 4];
      result += kHex[byte & 0xf];
    } else {
      result += c;
    }
  }
  return result + "\"";
}

QmpClient::QmpClient(const std::filesystem::path &socket, Clock::time_point deadline)
    : deadline_(deadline) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socket.string();
  if (path.size() >= sizeof(address.sun_path)) {
    throw std::runtime_error("QMP socket path too long: " + path);
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

  while (true) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
      throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    }
    if (::connect(fd_, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) {
      break;
    }
    const int error = errno;
    ::close(fd_);
    fd_ = -1;
    if (Clock::now() >= deadline_) {
      throw std::runtime_error("can't reach QEMU's QMP socket " + path + ": " +
                               std::strerror(error));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string greeting = readLine();
  if (greeting.find("\"QMP\"") == std::string::npos) {
    throw std::runtime_error("unexpected QMP greeting: " + greeting);
  }
  execute(R"({"execute":"qmp_capabilities"})");
}

QmpClient::~QmpClient() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

void QmpClient::screendump(const std::filesystem::path &file) {
  execute(R"({"execute":"screendump","arguments":{"filename":)" + jsonString(file.string()) +
          R"(,"format":"png"}})");
}

std::string QmpClient::execute(const std::string &command) {
  send(command + "\r\n", -1);
  return answer(command);
}

void QmpClient::passFd(std::string_view name, int fd) {
  const std::string command =
      R"({"execute":"getfd","arguments":{"fdname":)" + jsonString(name) + "}}";
  send(command + "\r\n", fd);
  answer(command);
}

void QmpClient::send(std::string_view rest, int fd) {
  // The descriptor goes with the first bytes of the command.
  if (!sendAll(fd_, rest, fd)) {
    throw std::runtime_error(std::string("QMP send: ") + std::strerror(errno));
  }
}

std::string QmpClient::answer(const std::string &command) {
  while (true) {
    std::string line = readLine();
    if (line.find("\"return\"") != std::string::npos) {
      return line;
    }
    if (line.find("\"error\"") != std::string::npos) {
      throw std::runtime_error("QMP command " + command + " failed: " + line);
    }
    // Anything else is an asynchronous event.
  }
}

std::string QmpClient::readLine() {
  while (true) {
    const std::size_t end = buffer_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') {
        line.pop_back();
      }
      return line;
    }
    pollfd watch{fd_, POLLIN, 0};
    const int ready = ::poll(&watch, 1, millisecondsUntil(deadline_));
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready <= 0) {
      throw std::runtime_error("QEMU's QMP socket did not answer in time");
    }
    char chunk[4096];
    const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      throw std::runtime_error("QEMU closed its QMP socket");
    }
    buffer_.append(chunk, static_cast<std::size_t>(got));
  }
}

} // namespace velmora::qemu
