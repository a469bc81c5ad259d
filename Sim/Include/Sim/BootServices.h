// The simulated boot services: a handle database and pool memory.
#pragma once

#include <Sim/CallLog.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Sim {

// The revision the machine's tables claim: UEFI 2.7.
constexpr UINT32 UefiRevision = (2 << 16) | 70;

// Fills in a table's header, its CRC last, once the table is complete.
void SealTableHeader(EFI_TABLE_HEADER &Header, UINT64 Signature, UINT32 Size);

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

  // The machine's own set-up goes through these, not through the table, so
  // it is neither counted nor logged nor failed.
  EFI_HANDLE CreateHandle(std::string Name);
  void InstallProtocol(EFI_HANDLE Handle, const EFI_GUID &Protocol, VOID *Interface);
  void RemoveProtocol(EFI_HANDLE Handle, const EFI_GUID &Protocol);
  bool IsHandle(EFI_HANDLE Handle) const;
  std::string HandleName(EFI_HANDLE Handle) const;

  // Who holds a protocol open, as OpenProtocol recorded it.
  struct OpenRecord {
    EFI_HANDLE Handle;
    EFI_GUID Protocol;
    EFI_HANDLE Agent;
    EFI_HANDLE Controller;
    UINT32 Attributes;
    UINTN OpenCount;
  };
  std::vector<OpenRecord> OpenRecords() const;

  // Pool accounting: what the image holds now, and how often it handed
  // FreePool something that was not a live block of its own.
  UINTN BlocksOutstanding() const { return Blocks.size(); }
  UINTN BytesOutstanding() const;
  UINTN FreeErrors() const { return BadFrees; }

  // A single request beyond this is refused as a real pool would refuse it,
  // rather than letting a runaway size exhaust the host.
  static constexpr UINTN MaxAllocation = 256u << 20;

private:
  struct ProtocolEntry {
    EFI_GUID Guid;
    VOID *Interface;
    std::vector<OpenRecord> Opens;
  };
  struct HandleRecord {
    std::string Name;
    std::vector<ProtocolEntry> Protocols;
  };
  struct Block {
    UINTN Size;
    EFI_MEMORY_TYPE Type;
  };

  static BootServices &Live();
  HandleRecord *Find(EFI_HANDLE Handle) const;
  ProtocolEntry *Find(EFI_HANDLE Handle, const EFI_GUID &Protocol) const;
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID *Protocol) const;

  static EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer);
  static EFI_STATUS EFIAPI FreePool(VOID *Buffer);
  static EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE Handle, CONST EFI_GUID *Protocol,
                                          VOID **Interface);
  static EFI_STATUS EFIAPI LocateHandle(EFI_LOCATE_SEARCH_TYPE SearchType, CONST EFI_GUID *Protocol,
                                        VOID *SearchKey, UINTN *BufferSize, EFI_HANDLE *Buffer);
  static EFI_STATUS EFIAPI LoadImage(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                                     VOID *DevicePath, VOID *SourceBuffer, UINTN SourceSize,
                                     EFI_HANDLE *ImageHandle);
  static EFI_STATUS EFIAPI StartImage(EFI_HANDLE ImageHandle, UINTN *ExitDataSize,
                                      CHAR16 **ExitData);
  static EFI_STATUS EFIAPI OpenProtocol(EFI_HANDLE Handle, CONST EFI_GUID *Protocol,
                                        VOID **Interface, EFI_HANDLE AgentHandle,
                                        EFI_HANDLE ControllerHandle, UINT32 Attributes);
  static EFI_STATUS EFIAPI CloseProtocol(EFI_HANDLE Handle, CONST EFI_GUID *Protocol,
                                         EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle);
  static EFI_STATUS EFIAPI LocateProtocol(CONST EFI_GUID *Protocol, VOID *Registration,
                                          VOID **Interface);

  EFI_STATUS DoAllocatePool(Call &Entry, EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer);
  EFI_STATUS DoFreePool(Call &Entry, VOID *Buffer);
  EFI_STATUS DoLocateHandle(EFI_LOCATE_SEARCH_TYPE SearchType, CONST EFI_GUID *Protocol,
                            VOID *SearchKey, UINTN *BufferSize, EFI_HANDLE *Buffer);
  EFI_STATUS DoOpenProtocol(EFI_HANDLE Handle, CONST EFI_GUID *Protocol, VOID **Interface,
                            EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle, UINT32 Attributes);
  EFI_STATUS DoCloseProtocol(EFI_HANDLE Handle, CONST EFI_GUID *Protocol, EFI_HANDLE AgentHandle,
                             EFI_HANDLE ControllerHandle);

  CallLog &Log;
  EFI_BOOT_SERVICES Services = {};
  std::vector<std::unique_ptr<HandleRecord>> Handles;
  std::map<VOID *, Block> Blocks;
  UINTN BadFrees = 0;
};

} // namespace Sim
