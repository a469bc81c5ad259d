// UEFI base types, status codes and the tables every image is handed.
//
// Written from the UEFI specification for this kit. A service is typed when
// the kit, an application built on it or the host simulation standing in for
// the firmware needs its signature; every other slot of a table is a plain
// pointer, so the layout stays exact without declaring unused services.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Calling convention of every call into or out of the firmware. IA32, Arm and
// AArch64 firmware use the platform's C convention; X64 firmware uses the
// Microsoft one, which the host build adopts as well so that the simulation
// exercises the same split between firmware calls and ordinary calls.
#if defined(__x86_64__) && !defined(_WIN32)
#define EFIAPI __attribute__((ms_abi))
#else
#define EFIAPI
#endif

#define IN
#define OUT
#define OPTIONAL
#define CONST const
#define STATIC static

typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
typedef uint64_t UINT64;
typedef int8_t INT8;
typedef int16_t INT16;
typedef int32_t INT32;
typedef int64_t INT64;
typedef uintptr_t UINTN;
typedef intptr_t INTN;
typedef unsigned char BOOLEAN;
typedef char CHAR8;
typedef char16_t CHAR16;
typedef void VOID;

#define TRUE ((BOOLEAN)1)
#define FALSE ((BOOLEAN)0)

typedef UINTN EFI_STATUS;
typedef VOID *EFI_HANDLE;
typedef VOID *EFI_EVENT;
typedef UINTN EFI_TPL;
typedef UINT64 EFI_PHYSICAL_ADDRESS;

struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};

// Status codes. Errors carry the top bit of a UINTN, warnings do not.
constexpr EFI_STATUS EFI_ERROR_BIT = (EFI_STATUS)1 << (sizeof(EFI_STATUS) * 8 - 1);
constexpr EFI_STATUS EncodeError(UINTN Code) { return EFI_ERROR_BIT | Code; }
constexpr bool EFI_ERROR(EFI_STATUS Status) { return (Status & EFI_ERROR_BIT) != 0; }

// Every status code the UEFI specification defines, with the name its
// description gives it, in one list: X(SYMBOL, CODE, "Name") makes
// EFI_<SYMBOL>. The constants below, the kit's status names (StatusNameLib.h)
// and the host tools that name statuses all read it.
#define EFI_ERROR_STATUSES(X)                                                                      \
  X(LOAD_ERROR, 1, "Load Error")                                                                   \
  X(INVALID_PARAMETER, 2, "Invalid Parameter")                                                     \
  X(UNSUPPORTED, 3, "Unsupported")                                                                 \
  X(BAD_BUFFER_SIZE, 4, "Bad Buffer Size")                                                         \
  X(BUFFER_TOO_SMALL, 5, "Buffer Too Small")                                                       \
  X(NOT_READY, 6, "Not Ready")                                                                     \
  X(DEVICE_ERROR, 7, "Device Error")                                                               \
  X(WRITE_PROTECTED, 8, "Write Protected")                                                         \
  X(OUT_OF_RESOURCES, 9, "Out of Resources")                                                       \
  X(VOLUME_CORRUPTED, 10, "Volume Corrupt")                                                        \
  X(VOLUME_FULL, 11, "Volume Full")                                                                \
  X(NO_MEDIA, 12, "No Media")                                                                      \
  X(MEDIA_CHANGED, 13, "Media Changed")                                                            \
  X(NOT_FOUND, 14, "Not Found")                                                                    \
  X(ACCESS_DENIED, 15, "Access Denied")                                                            \
  X(NO_RESPONSE, 16, "No Response")                                                                \
  X(NO_MAPPING, 17, "No Mapping")                                                                  \
  X(TIMEOUT, 18, "Time Out")                                                                       \
  X(NOT_STARTED, 19, "Not Started")                                                                \
  X(ALREADY_STARTED, 20, "Already Started")                                                        \
  X(ABORTED, 21, "Aborted")                                                                        \
  X(ICMP_ERROR, 22, "ICMP Error")                                                                  \
  X(TFTP_ERROR, 23, "TFTP Error")                                                                  \
  X(PROTOCOL_ERROR, 24, "Protocol Error")                                                          \
  X(INCOMPATIBLE_VERSION, 25, "Incompatible Version")                                              \
  X(SECURITY_VIOLATION, 26, "Security Violation")                                                  \
  X(CRC_ERROR, 27, "CRC Error")                                                                    \
  X(END_OF_MEDIA, 28, "End of Media")                                                              \
  X(END_OF_FILE, 31, "End of File")                                                                \
  X(INVALID_LANGUAGE, 32, "Invalid Language")                                                      \
  X(COMPROMISED_DATA, 33, "Compromised Data")                                                      \
  X(IP_ADDRESS_CONFLICT, 34, "IP Address Conflict")                                                \
  X(HTTP_ERROR, 35, "HTTP Error")

// Success and the warnings: the top bit clear.
#define EFI_WARNING_STATUSES(X)                                                                    \
  X(SUCCESS, 0, "Success")                                                                         \
  X(WARN_UNKNOWN_GLYPH, 1, "Warning Unknown Glyph")                                                \
  X(WARN_DELETE_FAILURE, 2, "Warning Delete Failure")                                              \
  X(WARN_WRITE_FAILURE, 3, "Warning Write Failure")                                                \
  X(WARN_BUFFER_TOO_SMALL, 4, "Warning Buffer Too Small")                                          \
  X(WARN_STALE_DATA, 5, "Warning Stale Data")                                                      \
  X(WARN_FILE_SYSTEM, 6, "Warning File System")                                                    \
  X(WARN_RESET_REQUIRED, 7, "Warning Reset Required")

#define EFI_STATUS_CONSTANT(Symbol, Code, Name)                                                    \
  constexpr EFI_STATUS EFI_##Symbol = EncodeError(Code);
EFI_ERROR_STATUSES(EFI_STATUS_CONSTANT)
#undef EFI_STATUS_CONSTANT
#define EFI_STATUS_CONSTANT(Symbol, Code, Name) constexpr EFI_STATUS EFI_##Symbol = Code;
EFI_WARNING_STATUSES(EFI_STATUS_CONSTANT)
#undef EFI_STATUS_CONSTANT

struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
};

enum EFI_MEMORY_TYPE : UINT32 {
  EfiReservedMemoryType,
  EfiLoaderCode,
  EfiLoaderData,
  EfiBootServicesCode,
  EfiBootServicesData,
  EfiRuntimeServicesCode,
  EfiRuntimeServicesData,
  EfiConventionalMemory,
};

enum EFI_INTERFACE_TYPE : UINT32 {
  EFI_NATIVE_INTERFACE,
};

enum EFI_RESET_TYPE : UINT32 {
  EfiResetCold,
  EfiResetWarm,
  EfiResetShutdown,
  EfiResetPlatformSpecific,
};

struct EFI_TIME {
  UINT16 Year;
  UINT8 Month;
  UINT8 Day;
  UINT8 Hour;
  UINT8 Minute;
  UINT8 Second;
  UINT8 Pad1;
  UINT32 Nanosecond;
  INT16 TimeZone;
  UINT8 Daylight;
  UINT8 Pad2;
};

enum EFI_LOCATE_SEARCH_TYPE : UINT32 {
  AllHandles,
  ByRegisterNotify,
  ByProtocol,
};

// OpenProtocol attributes.
constexpr UINT32 EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL = 0x00000001;
constexpr UINT32 EFI_OPEN_PROTOCOL_GET_PROTOCOL = 0x00000002;
constexpr UINT32 EFI_OPEN_PROTOCOL_TEST_PROTOCOL = 0x00000004;
constexpr UINT32 EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER = 0x00000008;
constexpr UINT32 EFI_OPEN_PROTOCOL_BY_DRIVER = 0x00000010;
constexpr UINT32 EFI_OPEN_PROTOCOL_EXCLUSIVE = 0x00000020;

typedef EFI_STATUS(EFIAPI *EFI_ALLOCATE_POOL)(IN EFI_MEMORY_TYPE PoolType, IN UINTN Size,
                                              OUT VOID **Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FREE_POOL)(IN VOID *Buffer);
typedef VOID(EFIAPI *EFI_EVENT_NOTIFY)(IN EFI_EVENT Event, IN VOID *Context);
typedef EFI_STATUS(EFIAPI *EFI_CREATE_EVENT)(IN UINT32 Type, IN EFI_TPL NotifyTpl,
                                             IN EFI_EVENT_NOTIFY NotifyFunction OPTIONAL,
                                             IN VOID *NotifyContext OPTIONAL, OUT EFI_EVENT *Event);
typedef EFI_STATUS(EFIAPI *EFI_WAIT_FOR_EVENT)(IN UINTN NumberOfEvents, IN EFI_EVENT *Event,
                                               OUT UINTN *Index);
typedef EFI_STATUS(EFIAPI *EFI_CLOSE_EVENT)(IN EFI_EVENT Event);
typedef EFI_STATUS(EFIAPI *EFI_INSTALL_PROTOCOL_INTERFACE)(IN OUT EFI_HANDLE *Handle,
                                                           IN CONST EFI_GUID *Protocol,
                                                           IN EFI_INTERFACE_TYPE InterfaceType,
                                                           IN VOID *Interface);
typedef EFI_STATUS(EFIAPI *EFI_UNINSTALL_PROTOCOL_INTERFACE)(IN EFI_HANDLE Handle,
                                                             IN CONST EFI_GUID *Protocol,
                                                             IN VOID *Interface);
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_UNLOAD)(IN EFI_HANDLE ImageHandle);
typedef EFI_STATUS(EFIAPI *EFI_HANDLE_PROTOCOL)(IN EFI_HANDLE Handle, IN CONST EFI_GUID *Protocol,
                                                OUT VOID **Interface);
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_HANDLE)(IN EFI_LOCATE_SEARCH_TYPE SearchType,
                                              IN CONST EFI_GUID *Protocol OPTIONAL,
                                              IN VOID *SearchKey OPTIONAL, IN OUT UINTN *BufferSize,
                                              OUT EFI_HANDLE *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_LOAD)(IN BOOLEAN BootPolicy, IN EFI_HANDLE ParentImageHandle,
                                           IN VOID *DevicePath OPTIONAL,
                                           IN VOID *SourceBuffer OPTIONAL, IN UINTN SourceSize,
                                           OUT EFI_HANDLE *ImageHandle);
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_START)(IN EFI_HANDLE ImageHandle, OUT UINTN *ExitDataSize,
                                            OUT CHAR16 **ExitData OPTIONAL);
typedef EFI_STATUS(EFIAPI *EFI_OPEN_PROTOCOL)(IN EFI_HANDLE Handle, IN CONST EFI_GUID *Protocol,
                                              OUT VOID **Interface OPTIONAL,
                                              IN EFI_HANDLE AgentHandle,
                                              IN EFI_HANDLE ControllerHandle, IN UINT32 Attributes);
typedef EFI_STATUS(EFIAPI *EFI_CLOSE_PROTOCOL)(IN EFI_HANDLE Handle, IN CONST EFI_GUID *Protocol,
                                               IN EFI_HANDLE AgentHandle,
                                               IN EFI_HANDLE ControllerHandle);
typedef EFI_STATUS(EFIAPI *EFI_GET_VARIABLE)(IN CONST CHAR16 *VariableName,
                                             IN CONST EFI_GUID *VendorGuid,
                                             OUT UINT32 *Attributes OPTIONAL,
                                             IN OUT UINTN *DataSize, OUT VOID *Data OPTIONAL);
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_PROTOCOL)(IN CONST EFI_GUID *Protocol,
                                                IN VOID *Registration OPTIONAL,
                                                OUT VOID **Interface);

typedef VOID(EFIAPI *EFI_RESET_SYSTEM)(IN EFI_RESET_TYPE ResetType, IN EFI_STATUS ResetStatus,
                                       IN UINTN DataSize, IN VOID *ResetData OPTIONAL);

#define EFI_BOOT_SERVICES_SIGNATURE 0x56524553544f4f42ULL
#define EFI_RUNTIME_SERVICES_SIGNATURE 0x56524553544e5552ULL
#define EFI_SYSTEM_TABLE_SIGNATURE 0x5453595320494249ULL

struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;
  VOID *RaiseTPL;
  VOID *RestoreTPL;
  VOID *AllocatePages;
  VOID *FreePages;
  VOID *GetMemoryMap;
  EFI_ALLOCATE_POOL AllocatePool;
  EFI_FREE_POOL FreePool;
  EFI_CREATE_EVENT CreateEvent;
  VOID *SetTimer;
  EFI_WAIT_FOR_EVENT WaitForEvent;
  VOID *SignalEvent;
  EFI_CLOSE_EVENT CloseEvent;
  VOID *CheckEvent;
  EFI_INSTALL_PROTOCOL_INTERFACE InstallProtocolInterface;
  VOID *ReinstallProtocolInterface;
  EFI_UNINSTALL_PROTOCOL_INTERFACE UninstallProtocolInterface;
  EFI_HANDLE_PROTOCOL HandleProtocol;
  VOID *Reserved;
  VOID *RegisterProtocolNotify;
  EFI_LOCATE_HANDLE LocateHandle;
  VOID *LocateDevicePath;
  VOID *InstallConfigurationTable;
  EFI_IMAGE_LOAD LoadImage;
  EFI_IMAGE_START StartImage;
  VOID *Exit;
  EFI_IMAGE_UNLOAD UnloadImage;
  VOID *ExitBootServices;
  VOID *GetNextMonotonicCount;
  VOID *Stall;
  VOID *SetWatchdogTimer;
  VOID *ConnectController;
  VOID *DisconnectController;
  EFI_OPEN_PROTOCOL OpenProtocol;
  EFI_CLOSE_PROTOCOL CloseProtocol;
  VOID *OpenProtocolInformation;
  VOID *ProtocolsPerHandle;
  VOID *LocateHandleBuffer;
  EFI_LOCATE_PROTOCOL LocateProtocol;
  VOID *InstallMultipleProtocolInterfaces;
  VOID *UninstallMultipleProtocolInterfaces;
  VOID *CalculateCrc32;
  VOID *CopyMem;
  VOID *SetMem;
  VOID *CreateEventEx;
};

struct EFI_RUNTIME_SERVICES {
  EFI_TABLE_HEADER Hdr;
  VOID *GetTime;
  VOID *SetTime;
  VOID *GetWakeupTime;
  VOID *SetWakeupTime;
  VOID *SetVirtualAddressMap;
  VOID *ConvertPointer;
  EFI_GET_VARIABLE GetVariable;
  VOID *GetNextVariableName;
  VOID *SetVariable;
  VOID *GetNextHighMonotonicCount;
  EFI_RESET_SYSTEM ResetSystem;
  VOID *UpdateCapsule;
  VOID *QueryCapsuleCapabilities;
  VOID *QueryVariableInfo;
};

struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL;
struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;

struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  CHAR16 *FirmwareVendor;
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn;
  EFI_HANDLE ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut;
  EFI_HANDLE StandardErrorHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *StdErr;
  EFI_RUNTIME_SERVICES *RuntimeServices;
  EFI_BOOT_SERVICES *BootServices;
  UINTN NumberOfTableEntries;
  VOID *ConfigurationTable;
};

// The entry of every image: the firmware or the shell calls it with the
// image's own handle and the system table.
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_ENTRY_POINT)(IN EFI_HANDLE ImageHandle,
                                                  IN EFI_SYSTEM_TABLE *SystemTable);

inline bool CompareGuid(CONST EFI_GUID *A, CONST EFI_GUID *B) {
  if (A->Data1 != B->Data1 || A->Data2 != B->Data2 || A->Data3 != B->Data3) {
    return false;
  }
  for (UINTN Index = 0; Index < 8; Index++) {
    if (A->Data4[Index] != B->Data4[Index]) {
      return false;
    }
  }
  return true;
}
