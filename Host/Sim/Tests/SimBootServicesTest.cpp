// The simulated boot services: pool accounting and faults, and the handle
// database as the UEFI boot services define it.
#include "SimulatedMachine.h"

#include <Protocol/EfiShellEnvironment2.h>
#include <Protocol/EfiShellInterface.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/ShellParameters.h>
#include <Protocol/SimpleTextOut.h>

#include <cstring>
#include <functional>
#include <vector>

using Sim::CallKind;

namespace {

using CasePrinting::operator<<;

class Pool : public SimulatedMachine {
protected:
  VOID *Allocate(UINTN Size) {
    VOID *Buffer = nullptr;
    EXPECT_EQ(Boot()->AllocatePool(EfiBootServicesData, Size, &Buffer), EFI_SUCCESS);
    return Buffer;
  }
};

TEST_F(Pool, CountsBlocksAndBytesUntilFreed) {
  VOID *First = Allocate(24);
  VOID *Second = Allocate(4096);
  VOID *Empty = Allocate(0);
  EXPECT_NE(First, Second);
  EXPECT_NE(Empty, nullptr);
  EXPECT_EQ(Machine().Boot().Memory().BlocksOutstanding(), 3u);
  EXPECT_EQ(Machine().Boot().Memory().BytesOutstanding(), 4120u);
  EXPECT_EQ(Boot()->FreePool(Second), EFI_SUCCESS);
  EXPECT_EQ(Machine().Boot().Memory().BlocksOutstanding(), 2u);
  EXPECT_EQ(Machine().Boot().Memory().BytesOutstanding(), 24u);
  EXPECT_EQ(Boot()->FreePool(First), EFI_SUCCESS);
  EXPECT_EQ(Boot()->FreePool(Empty), EFI_SUCCESS);
  EXPECT_EQ(Machine().Boot().Memory().BlocksOutstanding(), 0u);
  EXPECT_EQ(Machine().Boot().Memory().FreeErrors(), 0u);
}

TEST_F(Pool, FreshBlocksAreNotZeroed) {
  auto *Bytes = static_cast<UINT8 *>(Allocate(16));
  EXPECT_NE(Bytes[0] | Bytes[15], 0) << "firmware pool is not cleared; the sim must not be either";
  EXPECT_EQ(Boot()->FreePool(Bytes), EFI_SUCCESS);
}

TEST_F(Pool, FreeingWhatIsNotALiveBlockIsAnErrorAndCounted) {
  VOID *Block = Allocate(8);
  int NotPool = 0;
  EXPECT_EQ(Boot()->FreePool(&NotPool), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Boot()->FreePool(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Boot()->FreePool(static_cast<UINT8 *>(Block) + 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Boot()->FreePool(Block), EFI_SUCCESS);
  EXPECT_EQ(Boot()->FreePool(Block), EFI_INVALID_PARAMETER) << "a second free of one block";
  EXPECT_EQ(Machine().Boot().Memory().FreeErrors(), 4u);
  EXPECT_EQ(Machine().Boot().Memory().BlocksOutstanding(), 0u);
}

TEST_F(Pool, TheChosenAllocationRunsOutOfResources) {
  FailCall(CallKind::AllocatePool, 2);
  VOID *First = Allocate(8);
  VOID *Second = First;
  EXPECT_EQ(Boot()->AllocatePool(EfiBootServicesData, 8, &Second), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Second, nullptr);
  VOID *Third = Allocate(8);
  EXPECT_EQ(Machine().Boot().Memory().BlocksOutstanding(), 2u);
  EXPECT_EQ(Machine().Log().Count(CallKind::AllocatePool), 3u) << "a failed call is counted";
  EXPECT_EQ(Boot()->FreePool(First), EFI_SUCCESS);
  EXPECT_EQ(Boot()->FreePool(Third), EFI_SUCCESS);
}

TEST_F(Pool, RefusesBadRequests) {
  VOID *Buffer = nullptr;
  EXPECT_EQ(Boot()->AllocatePool(EfiBootServicesData, 8, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Boot()->AllocatePool(static_cast<EFI_MEMORY_TYPE>(0x100), 8, &Buffer),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Boot()->AllocatePool(EfiBootServicesData, Sim::Pool::MaxAllocation + 1, &Buffer),
            EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Machine().Boot().Memory().BlocksOutstanding(), 0u);
}

class HandleDatabase : public SimulatedMachine {
protected:
  EFI_HANDLE Image() { return Machine().ImageHandle(); }
  EFI_STATUS Open(EFI_HANDLE Handle, const EFI_GUID &Protocol, VOID **Interface,
                  UINT32 Attributes = EFI_OPEN_PROTOCOL_GET_PROTOCOL) {
    return Boot()->OpenProtocol(Handle, &Protocol, Interface, Image(), nullptr, Attributes);
  }
};

TEST_F(HandleDatabase, OpensWhatIsOnTheHandle) {
  VOID *Interface = nullptr;
  ASSERT_EQ(Open(Image(), gEfiLoadedImageProtocolGuid, &Interface), EFI_SUCCESS);
  auto *LoadedImage = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface);
  EXPECT_EQ(LoadedImage->SystemTable, System());
  EXPECT_EQ(LoadedImage->Revision, EFI_LOADED_IMAGE_PROTOCOL_REVISION);

  ASSERT_EQ(Open(Image(), gEfiShellParametersProtocolGuid, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, Machine().TheShell().Parameters());
  EXPECT_EQ(Machine().Boot().Handles().OpenRecords().size(), 2u);
}

struct OpenCase {
  const char *Name;
  bool ValidHandle;
  bool WithInterface;
  UINT32 Attributes;
  EFI_STATUS Expected;
};

class OpenProtocolRules : public HandleDatabase, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenProtocolRules, AnswersAsTheBootServicesDo) {
  const OpenCase &Case = GetParam();
  int NotAHandle = 0;
  VOID *Interface = &NotAHandle; // must be cleared on failure
  EFI_HANDLE Handle = Case.ValidHandle ? Image() : &NotAHandle;
  EFI_STATUS Status = Open(Handle, gEfiShellInterfaceGuid,
                           Case.WithInterface ? &Interface : nullptr, Case.Attributes);
  EXPECT_EQ(Status, Case.Expected);
  if (Case.WithInterface && Case.Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL &&
      Case.Expected != EFI_SUCCESS) {
    EXPECT_EQ(Interface, nullptr);
  }
  EXPECT_TRUE(Machine().Boot().Handles().OpenRecords().empty());
}

// Under Shell 2.0 the image's handle has no EFI_SHELL_INTERFACE.
INSTANTIATE_TEST_SUITE_P(
    Sim, OpenProtocolRules,
    ::testing::Values(
        OpenCase{"Missing", true, true, EFI_OPEN_PROTOCOL_GET_PROTOCOL, EFI_UNSUPPORTED},
        OpenCase{"NotAHandle", false, true, EFI_OPEN_PROTOCOL_GET_PROTOCOL, EFI_INVALID_PARAMETER},
        OpenCase{"NoInterfacePointer", true, false, EFI_OPEN_PROTOCOL_GET_PROTOCOL,
                 EFI_INVALID_PARAMETER},
        OpenCase{"TestNeedsNoPointer", true, false, EFI_OPEN_PROTOCOL_TEST_PROTOCOL,
                 EFI_UNSUPPORTED},
        OpenCase{"NoSuchAttribute", true, true, 0x40, EFI_INVALID_PARAMETER},
        OpenCase{"ByDriverWithoutController", true, true, EFI_OPEN_PROTOCOL_BY_DRIVER,
                 EFI_INVALID_PARAMETER}),
    CaseName);

TEST_F(HandleDatabase, TestProtocolFindsWithoutRecording) {
  EXPECT_EQ(Open(Image(), gEfiLoadedImageProtocolGuid, nullptr, EFI_OPEN_PROTOCOL_TEST_PROTOCOL),
            EFI_SUCCESS);
  EXPECT_TRUE(Machine().Boot().Handles().OpenRecords().empty());
}

TEST_F(HandleDatabase, CloseEndsTheAgentsOpensAndOnlyThose) {
  VOID *Interface = nullptr;
  ASSERT_EQ(Open(Image(), gEfiShellParametersProtocolGuid, &Interface), EFI_SUCCESS);
  ASSERT_EQ(Open(Image(), gEfiShellParametersProtocolGuid, &Interface), EFI_SUCCESS);
  ASSERT_EQ(Machine().Boot().Handles().OpenRecords().size(), 1u);
  EXPECT_EQ(Machine().Boot().Handles().OpenRecords()[0].OpenCount, 2u);

  EFI_HANDLE Shell = Machine().TheShell().Handle();
  const EFI_GUID *Parameters = &gEfiShellParametersProtocolGuid;
  int NotAHandle = 0;
  EXPECT_EQ(Boot()->CloseProtocol(Image(), Parameters, Shell, nullptr), EFI_NOT_FOUND)
      << "another agent holds nothing";
  EXPECT_EQ(Boot()->CloseProtocol(Image(), Parameters, &NotAHandle, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Boot()->CloseProtocol(Image(), &gEfiShellInterfaceGuid, Image(), nullptr),
            EFI_NOT_FOUND);
  EXPECT_EQ(Boot()->CloseProtocol(Image(), nullptr, Image(), nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Boot()->CloseProtocol(Image(), Parameters, Image(), nullptr), EFI_SUCCESS);
  EXPECT_TRUE(Machine().Boot().Handles().OpenRecords().empty());
  EXPECT_EQ(Boot()->CloseProtocol(Image(), Parameters, Image(), nullptr), EFI_NOT_FOUND);

  std::vector<Sim::Call> Closes = Calls(CallKind::CloseProtocol);
  ASSERT_EQ(Closes.size(), 6u);
  EXPECT_EQ(Closes[4].Protocol, gEfiShellParametersProtocolGuid);
  EXPECT_EQ(Closes[4].Handle, Image());
  EXPECT_EQ(Closes[4].Agent, Image());
  EXPECT_EQ(Closes[4].Status, EFI_SUCCESS);
}

TEST_F(HandleDatabase, LocateHandleTellsTheSizeThenFills) {
  UINTN Size = 0;
  EXPECT_EQ(
      Boot()->LocateHandle(ByProtocol, &gEfiSimpleTextOutProtocolGuid, nullptr, &Size, nullptr),
      EFI_BUFFER_TOO_SMALL);
  ASSERT_EQ(Size, 2 * sizeof(EFI_HANDLE)) << "console output and standard error";
  EFI_HANDLE Handles[2] = {};
  EXPECT_EQ(
      Boot()->LocateHandle(ByProtocol, &gEfiSimpleTextOutProtocolGuid, nullptr, &Size, Handles),
      EFI_SUCCESS);
  EXPECT_EQ(Handles[0], System()->ConsoleOutHandle);
  EXPECT_EQ(Handles[1], System()->StandardErrorHandle);
}

TEST_F(HandleDatabase, LocateHandleRefusals) {
  UINTN Size = 4 * sizeof(EFI_HANDLE);
  EFI_HANDLE Handles[4] = {};
  EXPECT_EQ(Boot()->LocateHandle(ByProtocol, &gEfiShellEnvironment2Guid, nullptr, &Size, Handles),
            EFI_NOT_FOUND);
  EXPECT_EQ(Boot()->LocateHandle(ByProtocol, nullptr, nullptr, &Size, Handles),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(
      Boot()->LocateHandle(ByProtocol, &gEfiLoadedImageProtocolGuid, nullptr, nullptr, Handles),
      EFI_INVALID_PARAMETER);
  EXPECT_EQ(Boot()->LocateHandle(ByProtocol, &gEfiLoadedImageProtocolGuid, nullptr, &Size, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Boot()->LocateHandle(AllHandles, nullptr, nullptr, &Size, Handles),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 5 * sizeof(EFI_HANDLE)) << "keyboard, console, error, shell, image";
}

TEST_F(HandleDatabase, LocateAndHandleProtocol) {
  VOID *Interface = nullptr;
  EXPECT_EQ(Boot()->LocateProtocol(&gEfiShellProtocolGuid, nullptr, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, Machine().TheShell().ShellProtocol());
  EXPECT_EQ(Boot()->LocateProtocol(&gEfiShellInterfaceGuid, nullptr, &Interface), EFI_NOT_FOUND);
  EXPECT_EQ(Interface, nullptr);
  EXPECT_EQ(Boot()->LocateProtocol(&gEfiShellProtocolGuid, nullptr, nullptr),
            EFI_INVALID_PARAMETER);

  EXPECT_EQ(Boot()->HandleProtocol(System()->ConsoleOutHandle, &gEfiSimpleTextOutProtocolGuid,
                                   &Interface),
            EFI_SUCCESS);
  EXPECT_EQ(Interface, System()->ConOut);
  EXPECT_EQ(Boot()->HandleProtocol(Machine().ImageHandle(), &gEfiShellProtocolGuid, &Interface),
            EFI_UNSUPPORTED);
  EXPECT_TRUE(Machine().Boot().Handles().OpenRecords().empty());
}

TEST_F(HandleDatabase, AnyServiceCanBeFailedByNumber) {
  FailCall(CallKind::LocateProtocol, 1);
  FailCall(CallKind::OpenProtocol, 1);
  VOID *Interface = &Interface;
  EXPECT_EQ(Boot()->LocateProtocol(&gEfiShellProtocolGuid, nullptr, &Interface), EFI_NOT_FOUND);
  EXPECT_EQ(Interface, nullptr);
  EXPECT_EQ(Open(Machine().ImageHandle(), gEfiLoadedImageProtocolGuid, &Interface),
            EFI_UNSUPPORTED);
  EXPECT_EQ(Interface, nullptr);
  EXPECT_EQ(Boot()->LocateProtocol(&gEfiShellProtocolGuid, nullptr, &Interface), EFI_SUCCESS);
}

// Every service takes its planned fault at the same point: after the
// argument checks, in place of the work. Each case makes two calls of one
// service, the first malformed and the second well-formed, both planned to
// fail: the first is still refused for its arguments (and its fault does
// not fire), the second answers with the fault and does nothing.
struct FaultOrderCase {
  const char *Name;
  CallKind Kind;
  std::function<EFI_STATUS(EFI_BOOT_SERVICES *, EFI_HANDLE Image, bool WellFormed)> Make;
  // The failed FreePool keeps its block.
  UINTN BlocksKept = 0;
};

class FaultOrder : public HandleDatabase, public ::testing::WithParamInterface<FaultOrderCase> {};

TEST_P(FaultOrder, ArgumentsFirstThenTheFaultInPlaceOfTheWork) {
  const FaultOrderCase &Case = GetParam();
  Config.Faults.FailCall(Case.Kind, 1, EFI_DEVICE_ERROR);
  Config.Faults.FailCall(Case.Kind, 2, EFI_DEVICE_ERROR);
  EXPECT_EQ(Case.Make(Boot(), Image(), false), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Case.Make(Boot(), Image(), true), EFI_DEVICE_ERROR);
  std::vector<Sim::Call> Made = Calls(Case.Kind);
  ASSERT_EQ(Made.size(), 2u);
  EXPECT_FALSE(Made[0].FaultFired);
  EXPECT_TRUE(Made[1].FaultFired);
  EXPECT_EQ(Machine().Boot().Memory().BlocksOutstanding(), Case.BlocksKept);
  EXPECT_TRUE(Machine().Boot().Handles().OpenRecords().empty());
}

TEST_F(HandleDatabase, FaultsThatNeverFiredSayWhy) {
  FailCall(CallKind::AllocatePool, 1);
  FailCall(CallKind::AllocatePool, 2);
  FailCall(CallKind::AllocatePool, 5);
  VOID *Buffer = nullptr;
  EXPECT_EQ(Boot()->AllocatePool(EfiBootServicesData, 8, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Boot()->AllocatePool(EfiBootServicesData, 8, &Buffer), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Machine().UnfiredFaults(),
            (std::vector<std::string>{"AllocatePool:1 never fired: that call was refused for its "
                                      "arguments first (Invalid Parameter)",
                                      "AllocatePool:5 never fired: the run made 2 AllocatePool "
                                      "calls"}));
}

VOID *Untouched = &Untouched;

INSTANTIATE_TEST_SUITE_P(
    Sim, FaultOrder,
    ::testing::Values(
        FaultOrderCase{"AllocatePool", CallKind::AllocatePool,
                       [](EFI_BOOT_SERVICES *Boot, EFI_HANDLE, bool WellFormed) {
                         VOID *Buffer = Untouched;
                         EFI_STATUS Status = Boot->AllocatePool(EfiBootServicesData, 8,
                                                                WellFormed ? &Buffer : nullptr);
                         EXPECT_EQ(Buffer, WellFormed ? nullptr : Untouched);
                         return Status;
                       }},
        FaultOrderCase{"FreePool", CallKind::FreePool,
                       [](EFI_BOOT_SERVICES *Boot, EFI_HANDLE, bool WellFormed) {
                         VOID *Block = Untouched;
                         if (WellFormed) {
                           EXPECT_EQ(Boot->AllocatePool(EfiBootServicesData, 8, &Block),
                                     EFI_SUCCESS);
                         }
                         return Boot->FreePool(Block);
                       },
                       1},
        FaultOrderCase{"OpenProtocol", CallKind::OpenProtocol,
                       [](EFI_BOOT_SERVICES *Boot, EFI_HANDLE Image, bool WellFormed) {
                         VOID *Interface = Untouched;
                         EFI_STATUS Status = Boot->OpenProtocol(
                             Image, &gEfiLoadedImageProtocolGuid, &Interface, Image, nullptr,
                             WellFormed ? EFI_OPEN_PROTOCOL_GET_PROTOCOL : 0x40);
                         EXPECT_EQ(Interface, nullptr);
                         return Status;
                       }},
        FaultOrderCase{"CloseProtocol", CallKind::CloseProtocol,
                       [](EFI_BOOT_SERVICES *Boot, EFI_HANDLE Image, bool WellFormed) {
                         return Boot->CloseProtocol(Image, &gEfiLoadedImageProtocolGuid,
                                                    WellFormed ? Image : nullptr, nullptr);
                       }},
        FaultOrderCase{"LocateHandle", CallKind::LocateHandle,
                       [](EFI_BOOT_SERVICES *Boot, EFI_HANDLE, bool WellFormed) {
                         UINTN Size = 0;
                         return Boot->LocateHandle(AllHandles, nullptr, nullptr,
                                                   WellFormed ? &Size : nullptr, nullptr);
                       }},
        FaultOrderCase{"LocateProtocol", CallKind::LocateProtocol,
                       [](EFI_BOOT_SERVICES *Boot, EFI_HANDLE, bool WellFormed) {
                         VOID *Interface = Untouched;
                         EFI_STATUS Status = Boot->LocateProtocol(
                             WellFormed ? &gEfiLoadedImageProtocolGuid : nullptr, nullptr,
                             &Interface);
                         EXPECT_EQ(Interface, WellFormed ? nullptr : Untouched);
                         return Status;
                       }},
        FaultOrderCase{"HandleProtocol", CallKind::HandleProtocol,
                       [](EFI_BOOT_SERVICES *Boot, EFI_HANDLE Image, bool WellFormed) {
                         VOID *Interface = Untouched;
                         return Boot->HandleProtocol(WellFormed ? Image : Untouched,
                                                     &gEfiLoadedImageProtocolGuid, &Interface);
                       }}),
    CaseName);

TEST(MachineLifetime, OnlyOneMachineAtATime) {
  Sim::MachineConfig Config;
  Sim::Machine First(Config);
  EXPECT_THROW(Sim::Machine Second(Config), std::logic_error);
}

TEST(MachineLifetime, TablesAreSigned) {
  Sim::Machine Machine{Sim::MachineConfig{}};
  EFI_SYSTEM_TABLE *System = Machine.SystemTable();
  EXPECT_EQ(System->Hdr.Signature, EFI_SYSTEM_TABLE_SIGNATURE);
  EXPECT_EQ(System->Hdr.HeaderSize, sizeof(EFI_SYSTEM_TABLE));
  EXPECT_EQ(System->BootServices->Hdr.Signature, EFI_BOOT_SERVICES_SIGNATURE);
  EXPECT_EQ(System->RuntimeServices->Hdr.Signature, EFI_RUNTIME_SERVICES_SIGNATURE);
  EXPECT_NE(System->ConOut, System->StdErr);
  EXPECT_NE(System->ConIn, nullptr);
}

// The offsets, from From on, of the pointer-sized slots of Table that are
// NULL.
template <typename TABLE> std::vector<size_t> EmptySlots(const TABLE &Table, size_t From = 0) {
  std::vector<size_t> Empty;
  for (size_t Offset = From; Offset + sizeof(VOID *) <= sizeof(TABLE); Offset += sizeof(VOID *)) {
    VOID *Slot = nullptr;
    std::memcpy(&Slot, reinterpret_cast<const UINT8 *>(&Table) + Offset, sizeof Slot);
    if (Slot == nullptr) {
      Empty.push_back(Offset);
    }
  }
  return Empty;
}

// A firmware's tables have no empty slot: an application built on the kit
// may call any member, and here each one the machine does not serve
// answers EFI_UNSUPPORTED rather than jumping to NULL.
TEST(MachineLifetime, EveryServiceAndConsoleMemberAnswers) {
  Sim::Machine Machine{Sim::MachineConfig{}};
  EFI_SYSTEM_TABLE *System = Machine.SystemTable();
  EFI_BOOT_SERVICES *Boot = System->BootServices;
  EFI_RUNTIME_SERVICES *Runtime = System->RuntimeServices;
  EXPECT_EQ(EmptySlots(*Boot, sizeof(EFI_TABLE_HEADER)),
            std::vector<size_t>{offsetof(EFI_BOOT_SERVICES, Reserved)});
  EXPECT_EQ(EmptySlots(*Runtime, sizeof(EFI_TABLE_HEADER)), std::vector<size_t>{});
  EXPECT_EQ(EmptySlots(*System->ConIn), std::vector<size_t>{});
  EXPECT_EQ(EmptySlots(*System->ConOut), std::vector<size_t>{});
  EXPECT_EQ(EmptySlots(*System->StdErr), std::vector<size_t>{});

  EXPECT_EQ(Boot->Stall(1000), EFI_UNSUPPORTED);
  EXPECT_EQ(Boot->SetTimer(nullptr, TimerRelative, 10), EFI_UNSUPPORTED);
  EXPECT_EQ(Boot->Exit(Machine.ImageHandle(), EFI_SUCCESS, 0, nullptr), EFI_UNSUPPORTED);
  EFI_TIME Time = {};
  EXPECT_EQ(Runtime->GetTime(&Time, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(System->ConIn->Reset(System->ConIn, FALSE), EFI_UNSUPPORTED);
  EXPECT_EQ(System->ConOut->EnableCursor(System->ConOut, FALSE), EFI_UNSUPPORTED);
  // The two services without a status do their work.
  EXPECT_EQ(Boot->RaiseTPL(TPL_NOTIFY), TPL_APPLICATION);
  Boot->RestoreTPL(TPL_APPLICATION);
  char Bytes[] = "abcdef";
  Boot->CopyMem(Bytes + 1, Bytes, 4);
  EXPECT_STREQ(Bytes, "aabcdf");
  Boot->SetMem(Bytes, 2, 'z');
  EXPECT_STREQ(Bytes, "zzbcdf");
  // None of them is a traced call.
  EXPECT_TRUE(Machine.TraceLines().empty());
}

} // namespace
