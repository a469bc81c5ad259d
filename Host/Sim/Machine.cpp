#include <Sim/Machine.h>
#include <Sim/Text.h>

#include <stdexcept>

namespace Sim {

namespace {

CHAR16 FirmwareVendor[] = u"Velmora Sim";
Machine *LiveMachine = nullptr;
constexpr UINT32 FirmwareRevision = 0x00010000;

} // namespace

Machine::Machine(const MachineConfig &Config)
    : Faults(Config.Faults), Calls(Faults), Services(Calls),
      Screen(Device::ConOut, Config.Console, Calls),
      ErrorScreen(Device::StdErr, Config.Console, Calls),
      Host(Config.Shell, Services, Screen, Calls), Keys(Config.Firmware.Keys, Calls) {
  // The boot services and the shell already refuse a second machine.
  LiveMachine = this;
  EFI_HANDLE KeyboardHandle = Services.Handles().CreateHandle("ConIn");
  Services.Handles().InstallProtocol(KeyboardHandle, gEfiSimpleTextInProtocolGuid, Keys.Protocol());
  EFI_HANDLE ScreenHandle = Services.Handles().CreateHandle("ConOut");
  Services.Handles().InstallProtocol(ScreenHandle, gEfiSimpleTextOutProtocolGuid,
                                     Screen.Protocol());
  EFI_HANDLE ErrorHandle = Services.Handles().CreateHandle("StdErr");
  Services.Handles().InstallProtocol(ErrorHandle, gEfiSimpleTextOutProtocolGuid,
                                     ErrorScreen.Protocol());

  Runtime.ResetSystem = ResetSystem;
  FillUnprovided(Runtime);
  SealTableHeader(Runtime.Hdr, EFI_RUNTIME_SERVICES_SIGNATURE, sizeof Runtime);

  System.FirmwareVendor = FirmwareVendor;
  System.FirmwareRevision = FirmwareRevision;
  System.ConsoleInHandle = KeyboardHandle;
  System.ConIn = Keys.Protocol();
  System.ConsoleOutHandle = ScreenHandle;
  System.ConOut = Screen.Protocol();
  System.StandardErrorHandle = ErrorHandle;
  System.StdErr = ErrorScreen.Protocol();
  System.RuntimeServices = &Runtime;
  System.BootServices = Services.Table();
  SealTableHeader(System.Hdr, EFI_SYSTEM_TABLE_SIGNATURE, sizeof System);

  Image = Services.Handles().CreateHandle("Image");
  LoadedImage.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  LoadedImage.ParentHandle = Host.Handle();
  LoadedImage.SystemTable = &System;
  LoadedImage.ImageCodeType = EfiLoaderCode;
  LoadedImage.ImageDataType = EfiLoaderData;
  std::vector<std::pair<EFI_HANDLE, Volume *>> Disks;
  for (const std::filesystem::path &Folder : Config.Firmware.Volumes) {
    Volumes.push_back(std::make_unique<Volume>(Folder, Volumes.size()));
    EFI_HANDLE Disk = Services.Handles().CreateHandle("Volume");
    Services.Handles().InstallProtocol(Disk, gEfiSimpleFileSystemProtocolGuid,
                                       Volumes.back()->Protocol());
    Services.Handles().InstallProtocol(Disk, gEfiDevicePathProtocolGuid,
                                       Volumes.back()->DevicePath());
    Disks.emplace_back(Disk, Volumes.back().get());
  }
  for (const FirmwareConfig::SizeClaim &Claim : Config.Firmware.SizeClaims) {
    Volumes.at(Claim.Volume)->ClaimSize(Claim.Path, Claim.FileSize, Claim.PastItsClusters);
  }
  for (const FirmwareConfig::Room &Room : Config.Firmware.Rooms) {
    Volumes.at(Room.Volume)->LeaveRoom(Room.Bytes);
  }
  for (UINTN Index : Config.Firmware.RenamesRefused) {
    Volumes.at(Index)->RefuseRenames();
  }
  if (Config.Firmware.LoadedFrom) {
    LoadedImage.DeviceHandle = Disks.at(*Config.Firmware.LoadedFrom).first;
  }
  Services.ServeImages(&System, std::move(Disks), Config.Firmware.Refused, &Keys);
  Services.Handles().InstallProtocol(Image, gEfiLoadedImageProtocolGuid, &LoadedImage);
  Host.Host(Image, &LoadedImage);
}

Machine::~Machine() {
  if (LiveMachine == this) {
    LiveMachine = nullptr;
  }
}

VOID EFIAPI Machine::ResetSystem(EFI_RESET_TYPE ResetType, EFI_STATUS, UINTN, VOID *) {
  Machine &Self = *LiveMachine;
  Call Entry = Self.Calls.Begin(CallKind::ResetSystem);
  Entry.Args = {ResetType};
  // A reset never returns on a machine; here it is noted and the image
  // goes on, to end its run.
  if (!EFI_ERROR(Entry.FireFault())) {
    Self.Reset = ResetType;
  }
  Self.Calls.End(std::move(Entry), EFI_SUCCESS);
}

EFI_STATUS Machine::Run(const HostImage &Program) {
  if (HasRun()) {
    throw std::logic_error("a simulated machine runs one image once");
  }
  if (!Program.Loaded()) {
    throw std::logic_error("the image did not load: " + Program.Error());
  }
  LoadedImage.ImageBase = Program.Base();
  ExitStatus = Program.EntryPoint()(Image, &System);
  return *ExitStatus;
}

std::vector<std::string> Machine::ClosingLines() const {
  if (!HasRun()) {
    return {};
  }
  const SIMPLE_TEXT_OUTPUT_MODE &Mode = Screen.Mode();
  return {
      "Cursor " + std::to_string(Mode.CursorColumn) + " " + std::to_string(Mode.CursorRow),
      "Attribute " + Hex2(static_cast<UINTN>(Mode.Attribute)),
      "Pool " + std::to_string(Services.Memory().BlocksOutstanding()) + " blocks " +
          std::to_string(Services.Memory().BytesOutstanding()) + " bytes outstanding",
      "Exit " + StatusText(*ExitStatus),
  };
}

std::vector<std::string> Machine::UnfiredFaults() const {
  std::vector<std::string> Lines;
  for (const FaultPlan::PlannedFault &Fault : Faults.Planned()) {
    std::string Name = std::string(CallKindName(Fault.Kind)) + ":" + std::to_string(Fault.Number);
    UINTN Made = Calls.Count(Fault.Kind);
    if (Made < Fault.Number) {
      Lines.push_back(Name + " never fired: the run made " + std::to_string(Made) + " " +
                      CallKindName(Fault.Kind) + (Made == 1 ? " call" : " calls"));
      continue;
    }
    for (const Call &Entry : Calls.Calls()) {
      if (Entry.Kind == Fault.Kind && Entry.Number == Fault.Number && !Entry.FaultFired) {
        Lines.push_back(Name + " never fired: that call was refused for its arguments first (" +
                        StatusText(Entry.Status) + ")");
      }
    }
  }
  return Lines;
}

std::vector<std::string> Machine::TraceLines(bool WithPool) const {
  std::vector<std::string> Lines = Calls.TraceLines(WithPool);
  for (std::string &Line : ClosingLines()) {
    Lines.push_back(std::move(Line));
  }
  return Lines;
}

} // namespace Sim
