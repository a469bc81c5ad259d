// The TPM of an x86 boot: a TPM 1.2 whose self-test failed. QEMU's TPM
// device (tpm-tis) reaches it as it reaches swtpm, over swtpm's control
// protocol on a Unix socket and a data socket passed over that; it answers
// every TPM command with TPM_FAILEDSELFTEST at once.
//
// Why a failed TPM: OVMF meets the TPM's registers, sends TPM_Startup,
// takes note of the failure, measures nothing and boots on. With no TPM
// on the board at all it waits out the TPM's interface timeouts instead
// (1.5 s on every boot); with a working one (swtpm) it hashes its own
// volumes with SHA-1 before it measures them (0.3 s on IA32), and swtpm's
// start delays QEMU's by about 0.1 s. Nothing here measures a boot, and
// Secure Boot does not ask the TPM.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace velmora::qemu {

namespace failedtpm {

// The control commands QEMU sends (swtpm's CMD_ numbers).
enum class Control : std::uint32_t {
  GetCapability = 1,
  Init = 2,
  Shutdown = 3,
  GetTpmEstablished = 4,
  SetLocality = 5,
  CancelTpmCommand = 9,
  StoreVolatile = 10,
  ResetTpmEstablished = 11,
  Stop = 14,
  GetConfig = 15,
  SetDataFd = 16,
  SetBufferSize = 17,
};

// The largest TPM command or response either side sends.
inline constexpr std::uint32_t kBufferSize = 4096;
// TPM_FAILEDSELFTEST: the answer to every TPM command.
inline constexpr std::uint32_t kFailedSelfTest = 0x1C;

// How many bytes a control command takes with its code (4) and the
// request after it; nullopt for a command this TPM does not have.
std::optional<std::size_t> controlRequestSize(std::uint32_t command);
// The bytes of the control request that starts Received once all of it is
// there, else 0; one for a command this TPM does not have takes what was
// received (its size is unknown).
std::size_t controlSize(std::string_view received);
// The answer to a whole control request (its code first, big-endian as on
// the socket). A command it does not have gets the result TPM_FAIL.
std::string controlReply(std::string_view request);
// The bytes of the TPM command that starts Received once all of it is
// there (its header's size), else 0; a header whose size is smaller than a
// header or larger than kBufferSize takes what was received.
std::size_t commandSize(std::string_view received);
// The answer to any TPM command: a TPM 1.2 response of the header alone
// with TPM_FAILEDSELFTEST.
std::string commandReply();

} // namespace failedtpm

// A failed TPM for one boot, listening on Socket from the constructor on
// (QEMU connects to it) and served by a thread of its own until the
// destructor, which closes every socket.
class FailedTpm {
public:
  explicit FailedTpm(std::filesystem::path socket);
  ~FailedTpm();
  FailedTpm(const FailedTpm &) = delete;
  FailedTpm &operator=(const FailedTpm &) = delete;
  const std::filesystem::path &socket() const { return socket_; }

private:
  void serve();

  std::filesystem::path socket_;
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  std::thread server_;
};

} // namespace velmora::qemu
