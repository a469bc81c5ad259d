// The simulated shell: the protocols a UEFI Shell hands to an image it
// starts, and its standard output.
#pragma once

#include <Protocol/EfiShellInterface.h>
#include <Protocol/Shell.h>
#include <Protocol/ShellParameters.h>
#include <Sim/BootServices.h>
#include <Sim/Console.h>

#include <string>
#include <vector>

namespace Sim {

enum class ShellKind {
  // UEFI Shell 2.0: EFI_SHELL_PROTOCOL on the shell's handle and
  // EFI_SHELL_PARAMETERS_PROTOCOL on the image's.
  Shell2,
  // The older EFI shell: its environment protocol on the shell's handle and
  // EFI_SHELL_INTERFACE on the image's.
  Shell1,
  // The image is started with no shell at all.
  None,
};

struct ShellConfig {
  ShellKind Kind = ShellKind::Shell2;
  // Argv[0]; the arguments follow it.
  std::u16string ImageName = u"Velmora.efi";
  std::vector<std::u16string> Arguments = {};
  // Standard output goes to a file, as `>` does, instead of the console.
  bool RedirectStdOut = false;
  // Shell 2.0 only: EFI_SHELL_PROTOCOL on the image's handle as well as on
  // the shell's, where an image looks for it first.
  bool ShellProtocolOnImage = false;
  // Shell 2.0 only: a shell that also serves applications written for the
  // older one, with its environment and EFI_SHELL_INTERFACE.
  bool OlderShellToo = false;
  // The older shell's environment on a second handle too, made after the
  // shell's own, as where a second copy of the older shell is loaded.
  bool EnvironmentOnTwoHandles = false;
  // Single protocols left out of the kind's set, for runs where one is
  // missing.
  bool WithoutShellProtocol = false;
  bool WithoutParameters = false;
  bool WithoutInterface = false;
  bool WithoutEnvironment = false;
};

// Like the boot services, the shell protocol's services carry no context,
// so only one Shell may exist at a time.
class Shell {
public:
  Shell(const ShellConfig &Settings, BootServices &Boot, Console &Screen, CallLog &Log);
  ~Shell();
  Shell(const Shell &) = delete;
  Shell &operator=(const Shell &) = delete;

  // Installs on the image's handle what this kind of shell gives an image
  // it starts.
  void Host(EFI_HANDLE ImageHandle, EFI_LOADED_IMAGE_PROTOCOL *LoadedImage);

  // NULL when the kind has no shell handle.
  EFI_HANDLE Handle() const { return ShellHandle; }
  const EFI_SHELL_PROTOCOL *ShellProtocol() const { return &Services; }
  const EFI_SHELL_PARAMETERS_PROTOCOL *Parameters() const { return &ParameterData; }
  const EFI_SHELL_INTERFACE *Interface() const { return &InterfaceData; }

  // The redirect file as the shell wrote it: a byte-order mark, then the
  // UTF-16LE text; empty when output is not redirected.
  const std::vector<UINT8> &RedirectBytes() const { return RedirectFile; }
  // The redirect file's text without the byte-order mark.
  std::u16string RedirectText() const;

private:
  // The file protocol must come first, for the same reason as the
  // console's binding; a Shell 2.0 file handle is a pointer to a Stream too.
  struct Stream {
    EFI_FILE_PROTOCOL File;
    Shell *Owner;
    Device Which;
  };

  static Shell &Live();
  bool ServesOlderShell() const;
  static EFI_STATUS EFIAPI Execute(EFI_HANDLE *ParentImageHandle, CHAR16 *CommandLine,
                                   CHAR16 **Environment, EFI_STATUS *StatusCode);
  static EFI_STATUS EFIAPI WriteFile(SHELL_FILE_HANDLE FileHandle, UINTN *BufferSize, VOID *Buffer);
  static EFI_STATUS EFIAPI FileWrite(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
  EFI_STATUS Write(Stream &Target, UINTN *BufferSize, VOID *Buffer);
  void InitStream(Stream &Target, Device Which);

  ShellConfig Config;
  BootServices &Boot;
  Console &Screen;
  CallLog &Log;
  EFI_HANDLE ShellHandle = nullptr;
  // The storage behind Argv: the strings, then the pointer array the image
  // sees, which ends with a NULL as a C argv does.
  std::vector<std::u16string> ArgumentText;
  std::vector<CHAR16 *> ArgumentVector;
  Stream StdIn = {};
  Stream StdOut = {};
  Stream StdErr = {};
  EFI_SHELL_PROTOCOL Services = {};
  EFI_SHELL_PARAMETERS_PROTOCOL ParameterData = {};
  EFI_SHELL_INTERFACE InterfaceData = {};
  // Only their addresses matter: the older shell's environment is looked
  // for, never called.
  UINT64 EnvironmentStandIn = 0;
  UINT64 SecondEnvironmentStandIn = 0;
  std::vector<UINT8> RedirectFile;
};

} // namespace Sim
