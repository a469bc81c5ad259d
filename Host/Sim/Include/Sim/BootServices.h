// The simulated boot services: the table the image calls, over the handle
// database and the pool.
#pragma once

#include <Protocol/LoadedImage.h>
#include <Sim/CallLog.h>
#include <Sim/HandleDatabase.h>
#include <Sim/HostImage.h>
#include <Sim/Keyboard.h>
#include <Sim/Pool.h>
#include <Sim/Volume.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

namespace Sim {

// The revision the machine's tables claim: UEFI 2.7.
constexpr UINT32 UefiRevision = (2 << 16) | 70;

// Fills in a table's header, its CRC last, once the table is complete.
void SealTableHeader(EFI_TABLE_HEADER &Header, UINT64 Signature, UINT32 Size);

// Fills each service a table leaves empty with one that answers
// EFI_UNSUPPORTED (the few without a status do nothing, or their plain
// work), as a firmware's table has no empty slot.
void FillUnprovided(EFI_BOOT_SERVICES &Table);
void FillUnprovided(EFI_RUNTIME_SERVICES &Table);

// Only the services some image run here calls are served: the pool, the
// protocol look-ups and OpenProtocol/CloseProtocol; every other slot
// answers EFI_UNSUPPORTED (FillUnprovided). HandleProtocol
// stays beside them because images written for older firmware use it in
// place of OpenProtocol. Every service runs through Serve, so that a
// planned fault means the same thing in each (see Faults.h).
//
// Boot services carry no context pointer, so the table's entries reach the
// instance through a single "live" slot: only one BootServices may exist at
// a time, and constructing a second one throws std::logic_error.
class BootServices {
public:
  // A program LoadImage loaded from a volume, as StartImage ran it.
  struct StartedImage {
    std::u16string Path; // on its volume, "\Velmora.efi"
    EFI_STATUS Status;
  };

  explicit BootServices(CallLog &Log);
  ~BootServices();
  BootServices(const BootServices &) = delete;
  BootServices &operator=(const BootServices &) = delete;

  EFI_BOOT_SERVICES *Table() { return &Services; }
  // The machine's own set-up goes straight to the database, not through the
  // table, so it is neither counted nor logged nor failed.
  HandleDatabase &Handles() { return Database; }
  const Pool &Memory() const { return Heap; }

  // What a shell run needs beyond an application's: the system table the
  // images it starts are handed, the volumes they are loaded from (each on
  // its handle), the names LoadImage refuses with EFI_ACCESS_DENIED as a
  // firmware refuses an image its signature check fails, and the keyboard
  // WaitForEvent waits on.
  void ServeImages(EFI_SYSTEM_TABLE *System, std::vector<std::pair<EFI_HANDLE, Volume *>> Volumes,
                   std::vector<std::u16string> Refused, Keyboard *Keys);
  const std::vector<StartedImage> &Started() const { return StartedImages; }
  // Images loaded and never started or unloaded, and events never closed.
  UINTN ImagesLoaded() const { return Loaded.size(); }
  UINTN EventsOpen() const { return Events.size(); }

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
  static EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE *Handle, CONST EFI_GUID *Protocol,
                                                    EFI_INTERFACE_TYPE InterfaceType,
                                                    VOID *Interface);
  static EFI_STATUS EFIAPI UninstallProtocolInterface(EFI_HANDLE Handle, CONST EFI_GUID *Protocol,
                                                      VOID *Interface);
  static EFI_STATUS EFIAPI CreateEvent(UINT32 Type, EFI_TPL NotifyTpl,
                                       EFI_EVENT_NOTIFY NotifyFunction, VOID *NotifyContext,
                                       EFI_EVENT *Event);
  static EFI_STATUS EFIAPI CloseEvent(EFI_EVENT Event);
  static EFI_STATUS EFIAPI WaitForEvent(UINTN NumberOfEvents, EFI_EVENT *Event, UINTN *Index);
  static EFI_STATUS EFIAPI LoadImage(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                                     EFI_DEVICE_PATH_PROTOCOL *DevicePath, VOID *SourceBuffer,
                                     UINTN SourceSize, EFI_HANDLE *ImageHandle);
  static EFI_STATUS EFIAPI StartImage(EFI_HANDLE ImageHandle, UINTN *ExitDataSize,
                                      CHAR16 **ExitData);
  static EFI_STATUS EFIAPI UnloadImage(EFI_HANDLE ImageHandle);

  struct LoadedProgram {
    EFI_HANDLE Handle;
    std::u16string Path;
    std::unique_ptr<HostImage> Image;
    std::vector<UINT8> FilePath;
    EFI_LOADED_IMAGE_PROTOCOL Info;
  };
  // Finds the volume and the file a device path names; EFI_NOT_FOUND when
  // it is not a file on one of them.
  EFI_STATUS FindFile(const UINT8 *DevicePath, EFI_HANDLE *Device, Volume **On,
                      std::u16string *Path) const;
  LoadedProgram *FindLoaded(EFI_HANDLE Handle);
  void Unload(LoadedProgram *Program);

  CallLog &Log;
  EFI_BOOT_SERVICES Services = {};
  HandleDatabase Database;
  Pool Heap;
  EFI_SYSTEM_TABLE *System = nullptr;
  std::vector<std::pair<EFI_HANDLE, Volume *>> Volumes;
  std::vector<std::u16string> Refused;
  Keyboard *Keys = nullptr;
  std::list<std::unique_ptr<LoadedProgram>> Loaded;
  std::vector<std::unique_ptr<UINT8>> Events;
  std::vector<StartedImage> StartedImages;
};

} // namespace Sim
