// The stop of velmora-debug: through QEMU's gdb stub, the machine held as
// the firmware has just loaded the debug image (a write watchpoint on the
// debug image info table's UpdateStatus; DebugImageTable.h finds the image),
// for gdb to take over.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Debugger.h"
#include "GdbRemote.h"

namespace velmora::debug {

// What the run's thread, the stop's and the main one tell each other,
// under Mutex: the first serial bytes hold the run back until the
// watchpoint is set (the shell has not started the image by then).
struct StopState {
  std::mutex mutex;
  std::condition_variable changed;
  bool serialSeen = false;
  bool armed = false; // the watchpoint is set
  bool runEnded = false;
  std::optional<std::uint64_t> loadedBase; // the stop: where the image lies
  std::string failure;                     // or why there is none
};

// What is stopped at.
struct StopAt {
  const DebugTarget &target;
  std::filesystem::path socket; // QEMU's gdb stub
  std::vector<std::uint8_t> identity;
  std::size_t headersLength;
  std::string program; // its name, for the messages
  std::chrono::milliseconds stopTimeout;
};

// Waits for the machine's first words, finds the firmware's tables, sets
// the watchpoint and lets the machine run until the image is in the list:
// State's LoadedBase, or its Failure. Stub is the connection, left open
// (the machine stopped, for gdb) until the caller ends it.
void stopAtImage(StopState &state, const StopAt &at, std::optional<GdbRemote> &stub);

} // namespace velmora::debug
