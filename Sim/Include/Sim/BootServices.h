// The simulated boot services: the table the image calls, over the handle
// database and the pool.
#pragma once

#include <Sim/CallLog.h>
#include <Sim/HandleDatabase.h>
#include <Sim/Pool.h>

namespace Sim {

// The revision the machine's tables claim: UEFI 2.7.
constexpr UINT32 UefiRevision = (2 << 16) | 70;

// Fills in a table's header, its CRC last, once the table is complete.
void SealTableHeader(EFI_TABLE_HEADER &Header, UINT64 Signature, UINT32 Size);

// Only the services some image run here calls are in the table: the pool,
// the protocol look-ups and OpenProtocol/CloseProtocol. HandleProtocol
// stays beside them because images written for older firmware use it in
// place of OpenProtocol. Every service runs through Serve, so that a
// planned fault means the same thing in each (see Faults.h).
//
// Boot services carry no context pointer, so the table's entries reach the
// instance through a single "live" slot: only one BootServices may exist at
// a time, and constructing a second one throws std::logic_error.
class BootServices {
public:
  explicit BootServices(CallLog &Log);
  ~BootServices();
  BootServices(const BootServices &) = delete;
  BootServices &operator=(const BootServices &) = delete;

  EFI_BOOT_SERVICES *Table() { return &Services; }
  // The machine's own set-up goes straight to the database, not through the
  // table, so it is neither counted nor logged nor failed.
  HandleDatabase &Handles() { return Database; }
  const Pool &Memory() const { return Heap; }

private:
  static BootServices &Live();
  template <typename Check, typename Work>
  EFI_STATUS Serve(Call Details, Check &&CheckArguments, Work &&DoWork);

  static EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer);
  static EFI_STATUS EFIAPI FreePool(VOID *Buffer);
  static EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE Handle, CONST EFI_GUID *Protocol,
                                          VOID **Interface);
  static EFI_STATUS EFIAPI LocateHandle(EFI_LOCATE_SEARCH_TYPE SearchType, CONST EFI_GUID *Protocol,
                                        VOID *SearchKey, UINTN *BufferSize, EFI_HANDLE *Buffer);
  static EFI_STATUS EFIAPI OpenProtocol(EFI_HANDLE Handle, CONST EFI_GUID *Protocol,
                                        VOID **Interface, EFI_HANDLE AgentHandle,
                                        EFI_HANDLE ControllerHandle, UINT32 Attributes);
  static EFI_STATUS EFIAPI CloseProtocol(EFI_HANDLE Handle, CONST EFI_GUID *Protocol,
                                         EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle);
  static EFI_STATUS EFIAPI LocateProtocol(CONST EFI_GUID *Protocol, VOID *Registration,
                                          VOID **Interface);

  CallLog &Log;
  EFI_BOOT_SERVICES Services = {};
  HandleDatabase Database;
  Pool Heap;
};

} // namespace Sim
