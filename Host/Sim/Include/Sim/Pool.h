// The simulated pool: real host heap blocks, so that ASan and valgrind see
// an overrun or a leak in the image, and an account of what is held.
#pragma once

#include <Uefi.h>

#include <map>

namespace Sim {

class Pool {
public:
  Pool() = default;
  ~Pool();
  Pool(const Pool &) = delete;
  Pool &operator=(const Pool &) = delete;

  // A single request beyond this is refused as a real pool would refuse it,
  // rather than letting a runaway size exhaust the host.
  static constexpr UINTN MaxAllocation = 256u << 20;

  // Whether AllocatePool can hand out memory of this type at all.
  static bool IsPoolType(EFI_MEMORY_TYPE Type);
  // A fresh block of exactly Size bytes, or NULL when there is no memory.
  VOID *Allocate(EFI_MEMORY_TYPE Type, UINTN Size);
  // Whether Buffer is a live block; a FreePool of anything else is counted
  // as a bad free.
  bool AcceptsFree(VOID *Buffer);
  void Free(VOID *Buffer);

  // What the image holds now, and how often it handed FreePool something
  // that was not a live block of its own.
  UINTN BlocksOutstanding() const { return Blocks.size(); }
  UINTN BytesOutstanding() const;
  UINTN FreeErrors() const { return BadFrees; }

private:
  struct Block {
    UINTN Size;
    EFI_MEMORY_TYPE Type;
  };
  std::map<VOID *, Block> Blocks;
  UINTN BadFrees = 0;
};

} // namespace Sim
