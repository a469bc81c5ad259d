// Velmora's simulated machine.
//
// A stand-in, on the development host, for the firmware and the UEFI Shell
// that start Velmora on a real machine. The application and the kit are
// built as a host shared module exporting only the image entry; the machine
// loads it and calls that entry with an image handle and a system table
// whose services are implemented here:
//
//   - boot services (BootServices.h): OpenProtocol, CloseProtocol,
//     LocateProtocol, LocateHandle and HandleProtocol over a handle database
//     (HandleDatabase.h), and pool memory from real host heap blocks
//     (Pool.h), so ASan and valgrind see an overrun or a leak in the image;
//   - the text console (Console.h): EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL over a
//     grid of cells, with text modes, cursor, attribute, wrap and scroll;
//   - the shell (Shell.h): Shell 2.0, the older shell, or none, with the
//     image's arguments and its standard output to the console or to a
//     redirect file;
//   - for an image that is itself a shell: folders of the host as file
//     systems (Volume.h), the keyboard (Keyboard.h), events, protocols
//     installed, LoadImage and StartImage of the host images on those
//     volumes, and ResetSystem.
//
// Every call the image makes is counted and logged (CallLog.h). The trace
// shows the console and shell-output calls one per line with their status,
// and any call can be made to fail (Faults.h) by number or through a hook.
// The same machine backs the host tests and the velmora-sim command.
#pragma once

#include <Protocol/LoadedImage.h>
#include <Protocol/SimpleTextIn.h>
#include <Sim/BootServices.h>
#include <Sim/CallLog.h>
#include <Sim/Console.h>
#include <Sim/Faults.h>
#include <Sim/HostImage.h>
#include <Sim/Keyboard.h>
#include <Sim/Shell.h>
#include <Sim/Volume.h>

#include <filesystem>
#include <memory>

#include <optional>
#include <string>
#include <vector>

namespace Sim {

struct FirmwareConfig {
  // Host folders, each a file system, in the order LocateHandle finds
  // them.
  std::vector<std::filesystem::path> Volumes = {};
  // The volume the machine's image was loaded from, if any.
  std::optional<UINTN> LoadedFrom = {};
  // File names LoadImage refuses with EFI_ACCESS_DENIED, as a firmware
  // refuses an image that fails its signature check.
  std::vector<std::u16string> Refused = {};
  // What is typed, in order; then the keyboard has nothing more.
  std::vector<EFI_INPUT_KEY> Keys = {};
  // Files whose directory entry lies about their size (Volume::ClaimSize).
  struct SizeClaim {
    UINTN Volume;
    std::u16string Path;
    UINT64 FileSize;
    // Whether a Read past what the file holds fails as on FAT, whose chain
    // of clusters ends before the size its entry claims.
    bool PastItsClusters = false;
  };
  std::vector<SizeClaim> SizeClaims = {};
  // Volumes with little room left: their files may grow by Bytes in all
  // before a Write says EFI_VOLUME_FULL (Volume::LeaveRoom).
  struct Room {
    UINTN Volume;
    UINT64 Bytes;
  };
  std::vector<Room> Rooms = {};
  // Volumes whose SetInfo renames no file (EFI_UNSUPPORTED for a new name),
  // as a FAT driver that renames nothing.
  std::vector<UINTN> RenamesRefused = {};
};

struct MachineConfig {
  ConsoleConfig Console;
  ShellConfig Shell;
  FaultPlan Faults;
  FirmwareConfig Firmware = {};
};

// One machine runs one image once, as a shell runs a command: build a new
// machine for every run. Only one machine may exist at a time (the boot
// services and the shell protocol have no context pointer).
class Machine {
public:
  explicit Machine(const MachineConfig &Config);
  ~Machine();
  Machine(const Machine &) = delete;
  Machine &operator=(const Machine &) = delete;

  // Calls the image's entry with this machine's image handle and system
  // table, then notes how the machine was left. Throws std::logic_error
  // when the machine has run already or the image did not load.
  EFI_STATUS Run(const HostImage &Image);
  bool HasRun() const { return ExitStatus.has_value(); }
  EFI_STATUS Exit() const { return ExitStatus.value(); }

  EFI_SYSTEM_TABLE *SystemTable() { return &System; }
  EFI_HANDLE ImageHandle() const { return Image; }
  BootServices &Boot() { return Services; }
  Console &ConOut() { return Screen; }
  Console &StdErr() { return ErrorScreen; }
  Shell &TheShell() { return Host; }
  Volume &Disk(UINTN Index) { return *Volumes.at(Index); }
  // How the image had the machine reset, if it did.
  std::optional<EFI_RESET_TYPE> ResetType() const { return Reset; }
  const CallLog &Log() const { return Calls; }

  // After a run: `Cursor 25 12`, `Attribute 0x07`,
  // `Pool 0 blocks 0 bytes outstanding`, `Exit Success`.
  std::vector<std::string> ClosingLines() const;
  // The traced calls (with the pool calls if WithPool), then (after a run)
  // the closing lines.
  std::vector<std::string> TraceLines(bool WithPool = false) const;
  // One line for each fault planned by number that has not fired (after a
  // run: that never fired), saying why: `AllocatePool:13 never fired: the run made 12
  // AllocatePool calls`.
  std::vector<std::string> UnfiredFaults() const;

private:
  FaultPlan Faults;
  CallLog Calls;
  BootServices Services;
  Console Screen;
  Console ErrorScreen;
  Shell Host;
  Keyboard Keys;
  std::vector<std::unique_ptr<Volume>> Volumes;
  std::optional<EFI_RESET_TYPE> Reset;
  static VOID EFIAPI ResetSystem(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize,
                                 VOID *ResetData);
  EFI_RUNTIME_SERVICES Runtime = {};
  EFI_SYSTEM_TABLE System = {};
  EFI_LOADED_IMAGE_PROTOCOL LoadedImage = {};
  EFI_HANDLE Image = nullptr;
  std::optional<EFI_STATUS> ExitStatus;
};

} // namespace Sim
