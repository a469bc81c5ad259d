// Bytes to a Unix socket, whole, with a descriptor passed along with them
// (SCM_RIGHTS): QEMU's QMP takes the saved machine's file so, and a TPM
// backend its data channel.
#pragma once

#include <string_view>

namespace velmora::qemu {

// Sends all of Bytes on Socket, Fd (unless -1) with the first of them;
// false with errno set when the socket takes no more (never SIGPIPE).
bool sendAll(int socket, std::string_view bytes, int fd = -1);

} // namespace velmora::qemu
