#include <Sim/Pool.h>

#include <cstring>
#include <new>

namespace Sim {

namespace {

// New pool blocks are filled with this rather than zeroes: firmware pool is
// not cleared, and an image that reads memory it never wrote should show
// it in a test on the host, not first on a real machine.
constexpr UINT8 FreshPoolFill = 0xAF;
// Freed blocks are overwritten before they go back to the host heap, so a
// use after free reads garbage even where no sanitizer is watching.
constexpr UINT8 FreedPoolFill = 0xDF;

} // namespace

Pool::~Pool() {
  // What the image left behind has been reported by now; give it back so
  // that the sim itself never shows up as a leak.
  for (auto &[Address, Details] : Blocks) {
    ::operator delete(Address);
  }
}

bool Pool::IsPoolType(EFI_MEMORY_TYPE Type) {
  // Types from EfiMaxMemoryType up to the OEM range are reserved, and
  // persistent memory can't come from pool.
  constexpr UINT32 FirstOemType = 0x70000000;
  UINT32 Value = static_cast<UINT32>(Type);
  return Value != EfiPersistentMemory && (Value < EfiMaxMemoryType || Value >= FirstOemType);
}

VOID *Pool::Allocate(EFI_MEMORY_TYPE Type, UINTN Size) {
  if (Size > MaxAllocation) {
    return nullptr;
  }
  // Exactly Size bytes, so that the sanitizers catch a write one past the
  // end; operator new gives a distinct block even for a size of 0.
  VOID *Fresh = ::operator new(Size, std::nothrow);
  if (Fresh != nullptr) {
    std::memset(Fresh, FreshPoolFill, Size);
    Blocks[Fresh] = {Size, Type};
  }
  return Fresh;
}

bool Pool::AcceptsFree(VOID *Buffer) {
  if (Blocks.contains(Buffer)) {
    return true;
  }
  BadFrees++;
  return false;
}

void Pool::Free(VOID *Buffer) {
  auto Found = Blocks.find(Buffer);
  std::memset(Buffer, FreedPoolFill, Found->second.Size);
  ::operator delete(Buffer);
  Blocks.erase(Found);
}

UINTN Pool::BytesOutstanding() const {
  UINTN Bytes = 0;
  for (const auto &[Address, Details] : Blocks) {
    Bytes += Details.Size;
  }
  return Bytes;
}

} // namespace Sim
