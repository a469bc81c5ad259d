#include "MachineStop.h"

#include "QemuLine.h"

namespace velmora::debug {

using namespace std::chrono_literals;

void stopAtImage(StopState &state, const StopAt &at, std::optional<GdbRemote> &stub) {
  const auto fail = [&](const std::string &why) {
    std::lock_guard lock(state.mutex);
    state.failure = why;
    state.changed.notify_all();
  };
  try {
    const Clock::time_point deadline = Clock::now() + at.stopTimeout;
    {
      std::unique_lock lock(state.mutex);
      if (!state.changed.wait_until(lock, deadline,
                                    [&] { return state.serialSeen || state.runEnded; }) ||
          state.runEnded) {
        lock.unlock();
        fail(state.runEnded ? "the run ended before the machine said anything"
                            : "the machine said nothing on its console");
        return;
      }
    }
    stub.emplace(at.socket, deadline);
    const ReadMemory read = [&](std::uint64_t address, std::size_t length) {
      return stub->readMemory(address, length);
    };
    const TargetMemory memory = {at.target.pointerSize, at.target.memoryStart,
                                 std::uint64_t(qemu::kMemoryMiB) << 20};
    // Early in a boot from reset the firmware has not made its tables
    // yet: it runs on a while before the next look.
    std::optional<std::uint64_t> header;
    while (true) {
      if (const std::optional<std::uint64_t> table = findSystemTable(read, memory)) {
        header = debugImageInfoTable(read, at.target.pointerSize, *table);
      }
      if (header) {
        break;
      }
      if (Clock::now() >= deadline) {
        fail("the firmware's debug image info table (from its \"IBI SYST\" system table "
             "pointer) was not found");
        return;
      }
      {
        std::lock_guard lock(state.mutex);
        if (state.runEnded) {
          fail("the run ended before the firmware's tables were found");
          return;
        }
      }
      stub->continueUntilStop(Clock::now() + 100ms);
      stub->interrupt(deadline + 5s);
    }
    DebugImageCache cache;
    const auto findIt = [&]() -> std::optional<std::uint64_t> {
      const auto list = readDebugImageList(read, at.target.pointerSize, *header, &cache);
      if (!list || (list->updateStatus & kUpdateInProgress) != 0) {
        return std::nullopt;
      }
      return findImage(read, *list, at.identity, at.headersLength, &cache);
    };
    if (findIt()) {
      fail(at.program + " was loaded before the debugger was ready");
      return;
    }
    stub->insertWriteWatchpoint(*header, 4);
    {
      std::lock_guard lock(state.mutex);
      state.armed = true;
      state.changed.notify_all();
    }
    while (true) {
      if (!stub->continueUntilStop(deadline)) {
        bool ended = false;
        {
          std::lock_guard lock(state.mutex);
          ended = state.runEnded;
        }
        fail(ended ? "the run ended, and " + at.program + " was never loaded"
                   : at.program + " was not loaded within the stop timeout");
        return;
      }
      // The Arm machines stop before the write (x86 ones after): past
      // it by one step without the watchpoint, which would stop the step
      // again.
      stub->removeWriteWatchpoint(*header, 4);
      stub->step();
      if (const std::optional<std::uint64_t> base = findIt()) {
        std::lock_guard lock(state.mutex);
        state.loadedBase = base;
        state.changed.notify_all();
        break;
      }
      stub->insertWriteWatchpoint(*header, 4);
    }
    // Gone without detaching: the machine stays stopped for gdb.
    stub.reset();
  } catch (const std::exception &problem) {
    fail(problem.what());
  }
}

} // namespace velmora::debug
