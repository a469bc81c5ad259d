#include "FailedTpm.h"

#include "Sockets.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include <BigEndian.h>

namespace velmora::qemu {

namespace failedtpm {

namespace {

// swtpm's capability bits of the commands this TPM answers.
constexpr std::uint64_t kCapabilities =
    0x1 /* INIT */ | 0x2 /* SHUTDOWN */ | 0x4 /* GET_TPMESTABLISHED */ | 0x8 /* SET_LOCALITY */ |
    0x20 /* CANCEL_TPM_CMD */ | 0x40 /* STORE_VOLATILE */ | 0x80 /* RESET_TPMESTABLISHED */ |
    0x400 /* STOP */ | 0x800 /* GET_CONFIG */ | 0x1000 /* SET_DATAFD */ |
    0x2000 /* SET_BUFFERSIZE */;
// TPM_FAIL, the result of a control command it does not have.
constexpr std::uint32_t kFail = 0x09;
// TPM_TAG_RSP_COMMAND, a TPM 1.2 response's tag: QEMU's probe of the
// TPM's version at its start reads a TPM 1.2 from it.
constexpr std::uint16_t kResponseTag = 0x00C4;
constexpr std::size_t kHeaderSize = 10;

// A control request's code, its first four bytes.
std::uint32_t commandCode(std::string_view request) {
  return static_cast<std::uint32_t>(binary::big(request, 0, 4));
}

} // namespace

std::optional<std::size_t> controlRequestSize(std::uint32_t command) {
  switch (static_cast<Control>(command)) {
  case Control::GetCapability:
  case Control::Shutdown:
  case Control::GetTpmEstablished:
  case Control::CancelTpmCommand:
  case Control::StoreVolatile:
  case Control::Stop:
  case Control::GetConfig:
  case Control::SetDataFd:
    return 4;
  case Control::SetLocality:
  case Control::ResetTpmEstablished:
    return 5; // the locality, one byte
  case Control::Init:
  case Control::SetBufferSize:
    return 8; // flags, or the size asked for
  }
  return std::nullopt;
}

std::size_t controlSize(std::string_view received) {
  if (received.size() < 4) {
    return 0;
  }
  const std::size_t size = controlRequestSize(commandCode(received)).value_or(received.size());
  return received.size() >= size ? size : 0;
}

std::string controlReply(std::string_view request) {
  std::string reply;
  if (request.size() < 4 || controlRequestSize(commandCode(request)) != request.size()) {
    binary::appendBig(reply, kFail, 4);
    return reply;
  }
  switch (static_cast<Control>(commandCode(request))) {
  case Control::GetCapability:
    binary::appendBig(reply, kCapabilities, 8);
    break;
  case Control::GetTpmEstablished:
    binary::appendBig(reply, 0, 4);
    reply.append(4, '\0'); // the flag (not established) and the padding
    break;
  case Control::GetConfig:
    binary::appendBig(reply, 0, 4);
    binary::appendBig(reply, 0, 4); // no keys, no files
    break;
  case Control::SetBufferSize:
    binary::appendBig(reply, 0, 4);
    binary::appendBig(reply, kBufferSize, 4); // the size in use, the least, the most
    binary::appendBig(reply, kHeaderSize + 2, 4);
    binary::appendBig(reply, kBufferSize, 4);
    break;
  default:
    binary::appendBig(reply, 0, 4);
    break;
  }
  return reply;
}

std::size_t commandSize(std::string_view received) {
  if (received.size() < kHeaderSize) {
    return 0;
  }
  const std::uint64_t size = binary::big(received, 2, 4);
  if (size < kHeaderSize || size > kBufferSize) {
    return received.size();
  }
  return received.size() >= size ? size : 0;
}

std::string commandReply() {
  std::string reply;
  binary::appendBig(reply, kResponseTag, 2);
  binary::appendBig(reply, kHeaderSize, 4);
  binary::appendBig(reply, kFailedSelfTest, 4);
  return reply;
}

} // namespace failedtpm

namespace {

[[noreturn]] void fail(const char *what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Reads what is there into Buffer, and the descriptor that came with it
// into Passed (closing one passed before); false at the end or on an error.
bool receive(int fd, std::string &buffer, int *passed) {
  char bytes[failedtpm::kBufferSize + 16];
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  iovec vector{bytes, sizeof bytes};
  msghdr message{};
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  if (passed != nullptr) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
  }
  ssize_t got;
  do {
    got = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) {
    return false;
  }
  if (passed != nullptr) {
    for (cmsghdr *header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
      if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS &&
          header->cmsg_len >= CMSG_LEN(sizeof(int))) {
        int fd = -1;
        std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
        if (*passed >= 0) {
          ::close(*passed);
        }
        *passed = fd;
      }
    }
  }
  buffer.append(bytes, static_cast<std::size_t>(got));
  return true;
}

} // namespace

FailedTpm::FailedTpm(std::filesystem::path socket) : socket_(std::move(socket)) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socket_.string();
  if (path.size() >= sizeof address.sun_path) {
    throw std::runtime_error("the TPM's socket path is too long: " + path);
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) {
    fail("the TPM's socket");
  }
  if (::bind(listener_, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
      ::listen(listener_, 1) != 0 || ::pipe2(stop_, O_CLOEXEC) != 0) {
    const int error = errno;
    ::close(listener_);
    errno = error;
    fail(("the TPM's socket " + path).c_str());
  }
  server_ = std::thread([this] { serve(); });
}

FailedTpm::~FailedTpm() {
  const char one = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(stop_[1], &one, 1);
  server_.join();
  ::close(stop_[0]);
  ::close(stop_[1]);
  ::close(listener_);
  std::error_code gone;
  std::filesystem::remove(socket_, gone);
}

void FailedTpm::serve() {
  int control = -1;
  int data = -1;
  std::string requests;
  std::string commands;
  for (;;) {
    std::vector<pollfd> watched = {{stop_[0], POLLIN, 0}};
    watched.push_back({control >= 0 ? control : listener_, POLLIN, 0});
    if (data >= 0) {
      watched.push_back({data, POLLIN, 0});
    }
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    if (watched[0].revents != 0) {
      break;
    }
    if (watched[1].revents != 0) {
      if (control < 0) {
        control = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      } else if (!receive(control, requests, &data)) {
        break; // QEMU is gone
      } else {
        // Whole requests, one after the other; one this TPM does not
        // have ends what it can read of the channel.
        while (const std::size_t size = failedtpm::controlSize(requests)) {
          const std::string reply =
              failedtpm::controlReply(std::string_view(requests).substr(0, size));
          requests.erase(0, size);
          if (!sendAll(control, reply)) {
            break;
          }
        }
      }
    }
    if (data >= 0 && watched.size() > 2 && watched[2].revents != 0) {
      if (!receive(data, commands, nullptr)) {
        ::close(data);
        data = -1;
        commands.clear();
        continue;
      }
      while (const std::size_t size = failedtpm::commandSize(commands)) {
        commands.erase(0, size);
        if (!sendAll(data, failedtpm::commandReply())) {
          break;
        }
      }
    }
  }
  if (data >= 0) {
    ::close(data);
  }
  if (control >= 0) {
    ::close(control);
  }
}

} // namespace velmora::qemu
