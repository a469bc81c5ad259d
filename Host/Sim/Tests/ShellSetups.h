// The shells the image is started from in the tests, each a value of the
// machine's shell configuration with the name its cases carry. A file
// composes a setup of its own the same way, with designated initializers.
#pragma once

#include <Sim/Shell.h>

#include <ostream>

namespace ShellSetups {

struct ShellSetup {
  const char *Name;
  Sim::ShellConfig Shell;
};

// A case prints as its setup's name.
inline std::ostream &operator<<(std::ostream &Out, const ShellSetup &Setup) {
  return Out << Setup.Name;
}

using Sim::ShellKind;

// The full shells.
inline const ShellSetup Shell2 = {"Shell2", {}};
inline const ShellSetup Shell2OnImage = {"Shell2OnImage", {.ShellProtocolOnImage = true}};
inline const ShellSetup Shell2ServingOlder = {"Shell2ServingOlder", {.OlderShellToo = true}};
inline const ShellSetup Shell1 = {"Shell1", {.Kind = ShellKind::Shell1}};
// The older shell's environment on a second handle as well.
inline const ShellSetup Shell1OnTwoHandles = {
    "Shell1OnTwoHandles", {.Kind = ShellKind::Shell1, .EnvironmentOnTwoHandles = true}};

// A piece missing that the application can do without: without the shell
// protocol the labels reach the console through OutputString, and the
// arguments can come from the older interface.
inline const ShellSetup Shell2WithoutShellProtocol = {"Shell2WithoutShellProtocol",
                                                      {.WithoutShellProtocol = true}};
inline const ShellSetup Shell2ServingOlderWithoutParameters = {
    "Shell2ServingOlderWithoutParameters", {.OlderShellToo = true, .WithoutParameters = true}};
inline const ShellSetup Shell1WithoutEnvironment = {
    "Shell1WithoutEnvironment", {.Kind = ShellKind::Shell1, .WithoutEnvironment = true}};

// No protocol with the arguments: main never runs.
inline const ShellSetup NoShell = {"NoShell", {.Kind = ShellKind::None}};
inline const ShellSetup Shell2WithoutParameters = {"Shell2WithoutParameters",
                                                   {.WithoutParameters = true}};
inline const ShellSetup Shell2WithoutEither = {
    "Shell2WithoutEither", {.WithoutShellProtocol = true, .WithoutParameters = true}};
inline const ShellSetup Shell1WithoutInterface = {
    "Shell1WithoutInterface", {.Kind = ShellKind::Shell1, .WithoutInterface = true}};

} // namespace ShellSetups
