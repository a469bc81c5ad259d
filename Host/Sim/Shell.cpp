#include <Protocol/EfiShellEnvironment2.h>
#include <Sim/Shell.h>

#include <cstring>
#include <stdexcept>

namespace Sim {

namespace {

Shell *LiveInstance = nullptr;

// The UEFI Shell's `>` creates a UCS-2 file, which starts with the
// little-endian byte-order mark.
constexpr UINT8 ByteOrderMark[] = {0xFF, 0xFE};
constexpr UINT64 FileProtocolRevision = 0x00010000;

} // namespace

Shell::Shell(const ShellConfig &Settings, BootServices &Boot, Console &Screen, CallLog &Log)
    : Config(Settings), Boot(Boot), Screen(Screen), Log(Log) {
  if (LiveInstance != nullptr) {
    throw std::logic_error("only one simulated shell can exist at a time");
  }
  LiveInstance = this;

  ArgumentText.push_back(Config.ImageName);
  ArgumentText.insert(ArgumentText.end(), Config.Arguments.begin(), Config.Arguments.end());
  for (std::u16string &Argument : ArgumentText) {
    ArgumentVector.push_back(Argument.data());
  }
  ArgumentVector.push_back(nullptr);

  InitStream(StdIn, Device::ShellStdIn);
  InitStream(StdOut, Device::ShellStdOut);
  InitStream(StdErr, Device::ShellStdErr);
  if (Config.RedirectStdOut) {
    RedirectFile.assign(std::begin(ByteOrderMark), std::end(ByteOrderMark));
  }

  Services.Execute = Execute;
  Services.WriteFile = WriteFile;
  Services.MajorVersion = 2;
  Services.MinorVersion = 2;

  if (Config.Kind == ShellKind::None) {
    return;
  }
  ShellHandle = Boot.Handles().CreateHandle("Shell");
  if (Config.Kind == ShellKind::Shell2 && !Config.WithoutShellProtocol) {
    Boot.Handles().InstallProtocol(ShellHandle, gEfiShellProtocolGuid, &Services);
  }
  if (ServesOlderShell() && !Config.WithoutEnvironment) {
    Boot.Handles().InstallProtocol(ShellHandle, gEfiShellEnvironment2Guid, &EnvironmentStandIn);
    if (Config.EnvironmentOnTwoHandles) {
      EFI_HANDLE Second = Boot.Handles().CreateHandle("Second shell");
      Boot.Handles().InstallProtocol(Second, gEfiShellEnvironment2Guid, &SecondEnvironmentStandIn);
    }
  }
}

bool Shell::ServesOlderShell() const {
  return Config.Kind == ShellKind::Shell1 ||
         (Config.Kind == ShellKind::Shell2 && Config.OlderShellToo);
}

Shell::~Shell() {
  if (LiveInstance == this) {
    LiveInstance = nullptr;
  }
}

Shell &Shell::Live() { return *LiveInstance; }

void Shell::InitStream(Stream &Target, Device Which) {
  Target.File.Revision = FileProtocolRevision;
  Target.File.Write = FileWrite;
  Target.Owner = this;
  Target.Which = Which;
}

void Shell::Host(EFI_HANDLE ImageHandle, EFI_LOADED_IMAGE_PROTOCOL *LoadedImage) {
  if (Config.Kind == ShellKind::Shell2 && Config.ShellProtocolOnImage &&
      !Config.WithoutShellProtocol) {
    Boot.Handles().InstallProtocol(ImageHandle, gEfiShellProtocolGuid, &Services);
  }
  if (Config.Kind == ShellKind::Shell2 && !Config.WithoutParameters) {
    ParameterData.Argv = ArgumentVector.data();
    ParameterData.Argc = ArgumentText.size();
    ParameterData.StdIn = &StdIn;
    ParameterData.StdOut = &StdOut;
    ParameterData.StdErr = &StdErr;
    Boot.Handles().InstallProtocol(ImageHandle, gEfiShellParametersProtocolGuid, &ParameterData);
  }
  if (ServesOlderShell() && !Config.WithoutInterface) {
    InterfaceData.ImageHandle = ImageHandle;
    InterfaceData.Info = LoadedImage;
    InterfaceData.Argv = ArgumentVector.data();
    InterfaceData.Argc = ArgumentText.size();
    InterfaceData.StdIn = &StdIn.File;
    InterfaceData.StdOut = &StdOut.File;
    InterfaceData.StdErr = &StdErr.File;
    InterfaceData.EchoOn = FALSE;
    Boot.Handles().InstallProtocol(ImageHandle, gEfiShellInterfaceGuid, &InterfaceData);
  }
}

std::u16string Shell::RedirectText() const {
  std::u16string Text;
  for (size_t Index = sizeof ByteOrderMark; Index + 1 < RedirectFile.size(); Index += 2) {
    Text += static_cast<char16_t>(RedirectFile[Index] | (RedirectFile[Index + 1] << 8));
  }
  return Text;
}

// Running commands is no part of what an application here needs.
EFI_STATUS EFIAPI Shell::Execute(EFI_HANDLE *, CHAR16 *, CHAR16 **, EFI_STATUS *) {
  Shell &Self = Live();
  Call Entry = Self.Log.Begin(CallKind::Execute);
  EFI_STATUS Status = Entry.FireFault();
  return Self.Log.End(std::move(Entry), EFI_ERROR(Status) ? Status : EFI_UNSUPPORTED);
}

EFI_STATUS EFIAPI Shell::WriteFile(SHELL_FILE_HANDLE FileHandle, UINTN *BufferSize, VOID *Buffer) {
  Shell &Self = Live();
  for (Stream *Known : {&Self.StdIn, &Self.StdOut, &Self.StdErr}) {
    if (FileHandle == Known) {
      return Self.Write(*Known, BufferSize, Buffer);
    }
  }
  // Not a file of this shell: there is no stream to log it against.
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI Shell::FileWrite(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Stream &Target = *reinterpret_cast<Stream *>(This);
  return Target.Owner->Write(Target, BufferSize, Buffer);
}

EFI_STATUS Shell::Write(Stream &Target, UINTN *BufferSize, VOID *Buffer) {
  Call Entry = Log.Begin(CallKind::Write, Target.Which);
  if (BufferSize == nullptr || (Buffer == nullptr && *BufferSize != 0)) {
    return Log.End(std::move(Entry), EFI_INVALID_PARAMETER);
  }
  // The buffer need not be aligned for CHAR16, so it is copied bytewise.
  Entry.Text.resize(*BufferSize / sizeof(CHAR16));
  if (!Entry.Text.empty()) {
    std::memcpy(Entry.Text.data(), Buffer, Entry.Text.size() * sizeof(CHAR16));
  }
  EFI_STATUS Status = Entry.FireFault();
  if (Target.Which == Device::ShellStdIn) {
    Status = EFI_ACCESS_DENIED;
  }
  if (EFI_ERROR(Status)) {
    *BufferSize = 0;
    return Log.End(std::move(Entry), Status);
  }
  if (Target.Which == Device::ShellStdOut && Config.RedirectStdOut) {
    const UINT8 *Bytes = static_cast<const UINT8 *>(Buffer);
    RedirectFile.insert(RedirectFile.end(), Bytes, Bytes + *BufferSize);
  } else {
    Screen.Put(Entry.Text);
  }
  return Log.End(std::move(Entry), EFI_SUCCESS);
}

} // namespace Sim
