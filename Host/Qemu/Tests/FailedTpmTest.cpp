// The failed TPM as QEMU meets it: its answers to the control commands,
// the TPM commands taken whole however they arrive, and one served over its
// socket with a data channel passed as QEMU passes it.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include <BigEndian.h>

#include "FailedTpm.h"
#include "Sockets.h"

namespace velmora::qemu {
namespace {

using namespace failedtpm;

// Gives the low bytes of a number, highest byte first, so a test can write a message as its
// fields: big(12, 4) is 00 00 00 0C. The byte count is part of the wire format, so the same value
// with another count is another message.
std::string big(std::uint64_t value, std::size_t bytes) {
  std::string out;
  binary::appendBig(out, value, bytes);
  return out;
}

// A control request is its code in four bytes, then its body. With no body given, the result is
// whole for a command such as Stop but cut short for Init, and the tests use both.
std::string request(Control command, std::string rest = "") {
  return big(static_cast<std::uint32_t>(command), 4) + rest;
}

TEST(FailedTpm, AnswersEachControlCommandInTheSizeQemuReads) {
  struct Case {
    const char *what;
    std::string request;
    std::string reply;
  };
  const std::string ok = big(0, 4);
  // A refusal is the four-byte code alone, with no body after it, whatever was asked.
  const std::string fail = big(0x09, 4);
  // The replies differ in shape. The capabilities come as eight bytes with no result code in
  // front, while the others start with one. The buffer size reply is 16 bytes: the code, then
  // 4096, 12 and 4096, though the request asked for 0.
  const Case cases[] = {
      {"capabilities: init, data channel and buffer size among them",
       request(Control::GetCapability), big(0x3CEF, 8)},
      {"init", request(Control::Init, big(0, 4)), ok},
      {"locality", request(Control::SetLocality, std::string(1, '\0')), ok},
      {"established: not", request(Control::GetTpmEstablished), ok + std::string(4, '\0')},
      {"configuration", request(Control::GetConfig), ok + big(0, 4)},
      {"buffer size", request(Control::SetBufferSize, big(0, 4)),
       ok + big(4096, 4) + big(12, 4) + big(4096, 4)},
      {"data channel", request(Control::SetDataFd), ok},
      {"stop", request(Control::Stop), ok},
      {"shutdown", request(Control::Shutdown), ok},
      {"a state blob it has none of", big(12, 4), fail},
      {"a command with its request cut short", request(Control::Init, big(0, 2)), fail},
      {"nothing but part of a code", std::string(2, '\0'), fail},
  };
  for (const Case &test : cases) {
    SCOPED_TRACE(test.what);
    EXPECT_EQ(controlReply(test.request), test.reply);
  }
  // A request is taken once it is whole; one it does not know, whole as
  // received.
  EXPECT_EQ(controlSize(big(2, 2)), 0u);
  // The code is there, but Init also needs a four-byte body. The 0 means "wait for more", not "an
  // empty request".
  EXPECT_EQ(controlSize(request(Control::Init)), 0u);
  // Four bytes of code and four of body make 8. The Stop behind them is not counted, so it stays
  // for the next round.
  EXPECT_EQ(controlSize(request(Control::Init, big(0, 4)) + request(Control::Stop)), 8u);
  // The length of an unknown command can't be worked out, so all 4 + 5 bytes are taken.
  EXPECT_EQ(controlSize(big(12, 4) + "state"), 9u);
}

TEST(FailedTpm, TakesACommandWholeAndAnswersItFailed) {
  // A tag of 2 bytes, a size of 4, a code of 4 and a body of 2: 12 bytes in all, which is what the
  // size field says.
  const std::string startup = big(0x00C1, 2) + big(12, 4) + big(0x99, 4) + big(1, 2);
  struct Case {
    const char *what;
    std::string received;
    std::size_t size;
  };
  // A size of 0 means the command isn't whole yet: 10 bytes hold the full header, but it announces
  // 12. Impossible sizes must still use bytes up, or the channel would never move on: an announced
  // 3 takes the 10 of the header, and 0xFFFFFFFF takes the 12 that came.
  const Case cases[] = {
      {"part of a header", startup.substr(0, 6), 0},
      {"a header, its body still coming", startup.substr(0, 10), 0},
      {"the whole command", startup, 12},
      {"a command and part of the next", startup + startup.substr(0, 3), 12},
      {"a size below a header's", big(0x00C1, 2) + big(3, 4) + big(0x99, 4), 10},
      {"a size over the buffer's", big(0x00C1, 2) + big(0xFFFFFFFF, 4) + big(0x99, 4) + "xy", 12},
  };
  for (const Case &test : cases) {
    SCOPED_TRACE(test.what);
    EXPECT_EQ(commandSize(test.received), test.size);
  }
  // TPM_TAG_RSP_COMMAND, the header's size, TPM_FAILEDSELFTEST.
  EXPECT_EQ(commandReply(), big(0x00C4, 2) + big(10, 4) + big(0x1C, 4));
}

// A stream may deliver an answer in parts, so this reads on until it has the size asked for. At
// the end of the stream or on an error it returns what it has, and the caller's comparison then
// fails. While the other side stays open and silent, it waits.
std::string readExactly(int fd, std::size_t size) {
  std::string bytes;
  while (bytes.size() < size) {
    char buffer[64];
    // Never asks for more than is still missing, so the bytes of a following answer stay in the
    // socket.
    const ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, size - bytes.size()));
    if (got <= 0) {
      break;
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

TEST(FailedTpm, ServesQemusControlAndDataChannels) {
  // The process id keeps test processes that run at the same time out of each other's folder.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("velmora-tpm-test." + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::filesystem::path socketPath = folder / "tpm.sock";
  {
    // The connect below is tried just once, so the socket has to be there as soon as the
    // constructor returns.
    FailedTpm tpm(socketPath);
    ASSERT_TRUE(std::filesystem::exists(socketPath));
    const int control = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(::connect(control, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);

    // A request in two pieces is answered once it is whole.
    const std::string capability = request(Control::GetCapability);
    ASSERT_EQ(::write(control, capability.data(), 2), 2);
    ASSERT_EQ(::write(control, capability.data() + 2, 2), 2);
    EXPECT_EQ(readExactly(control, 8), big(0x3CEF, 8));

    // The data channel comes over the control channel, as QEMU sends it.
    int pair[2];
    // The test keeps pair[0] and plays QEMU on it; pair[1] goes to the TPM.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // The receiver gets a descriptor of its own for the same socket, so closing pair[1] here
    // doesn't end the channel.
    ASSERT_TRUE(sendAll(control, request(Control::SetDataFd), pair[1]));
    ::close(pair[1]);
    EXPECT_EQ(readExactly(control, 4), big(0, 4));

    // Two commands in one write: two answers.
    const std::string startup = big(0x00C1, 2) + big(12, 4) + big(0x99, 4) + big(1, 2);
    const std::string twice = startup + startup;
    ASSERT_EQ(::write(pair[0], twice.data(), twice.size()), static_cast<ssize_t>(twice.size()));
    // Two answers of 10 bytes each. If only the first command of a write were served, this read
    // would wait for the other 10.
    EXPECT_EQ(readExactly(pair[0], 20), commandReply() + commandReply());
    ::close(pair[0]);
    ::close(control);
  }
  // Checked outside the block, since the destructor has run only there.
  EXPECT_FALSE(std::filesystem::exists(socketPath)) << "the destructor removes its socket";
  {
    // Nobody connects: the destructor still ends its thread.
    FailedTpm unused(socketPath);
  }
  std::filesystem::remove_all(folder);
}

} // namespace
} // namespace velmora::qemu
