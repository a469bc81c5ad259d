// The simulated shell: which protocols each kind of shell gives an image,
// the arguments, and where the standard output goes.
#include "ShellSetups.h"
#include "SimulatedMachine.h"

#include <Protocol/EfiShellEnvironment2.h>
#include <Protocol/EfiShellInterface.h>
#include <Protocol/Shell.h>
#include <Protocol/ShellParameters.h>

using Sim::CallKind;
using Sim::ShellKind;

namespace {

using CasePrinting::operator<<;

struct ProtocolSetCase {
  ShellSetups::ShellSetup Setup;
  bool ShellProtocol, ShellProtocolOnImage, Parameters, Interface, Environment;
};

void PrintTo(const ProtocolSetCase &Case, std::ostream *Out) { *Out << Case.Setup.Name; }

class ShellProtocols : public SimulatedMachine,
                       public ::testing::WithParamInterface<ProtocolSetCase> {
protected:
  bool OnImage(const EFI_GUID &Protocol) {
    VOID *Interface = nullptr;
    return Boot()->HandleProtocol(Machine().ImageHandle(), &Protocol, &Interface) == EFI_SUCCESS;
  }
  bool Anywhere(const EFI_GUID &Protocol) {
    VOID *Interface = nullptr;
    return Boot()->LocateProtocol(&Protocol, nullptr, &Interface) == EFI_SUCCESS;
  }
};

TEST_P(ShellProtocols, EachKindInstallsItsOwnSet) {
  const ProtocolSetCase &Case = GetParam();
  Config.Shell = Case.Setup.Shell;
  EXPECT_EQ(Anywhere(gEfiShellProtocolGuid), Case.ShellProtocol);
  EXPECT_EQ(OnImage(gEfiShellProtocolGuid), Case.ShellProtocolOnImage);
  EXPECT_EQ(OnImage(gEfiShellParametersProtocolGuid), Case.Parameters);
  EXPECT_EQ(OnImage(gEfiShellInterfaceGuid), Case.Interface);
  EXPECT_EQ(Anywhere(gEfiShellEnvironment2Guid), Case.Environment);
  EXPECT_FALSE(OnImage(gEfiShellEnvironment2Guid)) << "the environment is the shell's";
}

INSTANTIATE_TEST_SUITE_P(
    Sim, ShellProtocols,
    ::testing::Values(
        ProtocolSetCase{ShellSetups::Shell2, true, false, true, false, false},
        ProtocolSetCase{ShellSetups::Shell1, false, false, false, true, true},
        ProtocolSetCase{ShellSetups::NoShell, false, false, false, false, false},
        ProtocolSetCase{ShellSetups::Shell2OnImage, true, true, true, false, false},
        ProtocolSetCase{ShellSetups::Shell2ServingOlder, true, false, true, true, true},
        // Left out, the shell protocol is on neither handle.
        ProtocolSetCase{{"Shell2OnImageWithoutShellProtocol",
                         {.ShellProtocolOnImage = true, .WithoutShellProtocol = true}},
                        false,
                        false,
                        true,
                        false,
                        false},
        ProtocolSetCase{ShellSetups::Shell2WithoutParameters, true, false, false, false, false},
        ProtocolSetCase{ShellSetups::Shell1WithoutInterface, false, false, false, false, true},
        ProtocolSetCase{ShellSetups::Shell1WithoutEnvironment, false, false, false, true, false}),
    [](const auto &Info) { return std::string(Info.param.Setup.Name); });

class Shell : public SimulatedMachine {
protected:
  // Writes through the Shell 2.0 services to one of the image's streams.
  EFI_STATUS WriteTo(SHELL_FILE_HANDLE Stream, std::u16string_view Text, UINTN *Written = nullptr) {
    UINTN Size = Text.size() * sizeof(CHAR16);
    EFI_STATUS Status = Machine().TheShell().ShellProtocol()->WriteFile(
        Stream, &Size, const_cast<char16_t *>(Text.data()));
    if (Written != nullptr) {
      *Written = Size;
    }
    return Status;
  }
  SHELL_FILE_HANDLE StdOut() { return Machine().TheShell().Parameters()->StdOut; }
};

TEST_F(Shell, ArgumentsFollowTheImageName) {
  Config.Shell.Arguments = {u"-v", u"two words", u""};
  const EFI_SHELL_PARAMETERS_PROTOCOL *Parameters = Machine().TheShell().Parameters();
  ASSERT_EQ(Parameters->Argc, 4u);
  EXPECT_EQ(std::u16string(Parameters->Argv[0]), u"Velmora.efi");
  EXPECT_EQ(std::u16string(Parameters->Argv[1]), u"-v");
  EXPECT_EQ(std::u16string(Parameters->Argv[2]), u"two words");
  EXPECT_EQ(std::u16string(Parameters->Argv[3]), u"");
  EXPECT_EQ(Parameters->Argv[4], nullptr);
}

// A LocateHandle for the environment lists the shell's own handle first and
// the second one after it, each with an environment of its own.
TEST_F(Shell, OlderShellEnvironmentOnTwoHandlesListsTheShellsFirst) {
  Config.Shell = ShellSetups::Shell1OnTwoHandles.Shell;
  EFI_HANDLE Handles[3] = {};
  UINTN Size = sizeof Handles;
  ASSERT_EQ(Boot()->LocateHandle(ByProtocol, &gEfiShellEnvironment2Guid, nullptr, &Size, Handles),
            EFI_SUCCESS);
  ASSERT_EQ(Size, 2 * sizeof(EFI_HANDLE));
  EXPECT_EQ(Handles[0], Machine().TheShell().Handle());
  VOID *First = nullptr;
  VOID *Second = nullptr;
  EXPECT_EQ(Boot()->HandleProtocol(Handles[0], &gEfiShellEnvironment2Guid, &First), EFI_SUCCESS);
  EXPECT_EQ(Boot()->HandleProtocol(Handles[1], &gEfiShellEnvironment2Guid, &Second), EFI_SUCCESS);
  EXPECT_NE(First, Second);
}

TEST_F(Shell, OlderShellInterfaceCarriesTheSameArguments) {
  Config.Shell.Kind = ShellKind::Shell1;
  Config.Shell.Arguments = {u"x"};
  const EFI_SHELL_INTERFACE *Interface = Machine().TheShell().Interface();
  EXPECT_EQ(Interface->ImageHandle, Machine().ImageHandle());
  ASSERT_NE(Interface->Info, nullptr);
  EXPECT_EQ(Interface->Info->SystemTable, System());
  ASSERT_EQ(Interface->Argc, 2u);
  EXPECT_EQ(std::u16string(Interface->Argv[0]), u"Velmora.efi");
  EXPECT_EQ(std::u16string(Interface->Argv[1]), u"x");
}

TEST_F(Shell, StandardOutputWritesAtTheCursorInTheCurrentAttribute) {
  ASSERT_EQ(ConOut()->SetCursorPosition(ConOut(), 3, 2), EFI_SUCCESS);
  ASSERT_EQ(ConOut()->SetAttribute(ConOut(), 0x0E), EFI_SUCCESS);
  UINTN Written = 0;
  EXPECT_EQ(WriteTo(StdOut(), u"hey", &Written), EFI_SUCCESS);
  EXPECT_EQ(Written, 6u);
  EXPECT_EQ(Machine().ConOut().TextAt(3, 2, 3), u"hey");
  EXPECT_EQ(Machine().ConOut().At(5, 2).Attribute, 0x0E);
  EXPECT_EQ(ConOut()->Mode->CursorColumn, 6);
  EXPECT_TRUE(Calls(CallKind::OutputString).empty()) << "a write is not an OutputString call";
  EXPECT_EQ(Trace().back(), "Write \"hey\" -> Success");
}

TEST_F(Shell, OlderShellStandardOutputIsAFile) {
  Config.Shell.Kind = ShellKind::Shell1;
  EFI_FILE_PROTOCOL *StdOut = Machine().TheShell().Interface()->StdOut;
  std::u16string Text = u"old";
  UINTN Size = Text.size() * sizeof(CHAR16);
  EXPECT_EQ(StdOut->Write(StdOut, &Size, Text.data()), EFI_SUCCESS);
  EXPECT_EQ(Machine().ConOut().TextAt(0, 0, 3), u"old");
  EXPECT_EQ(Trace(), std::vector<std::string>{"Write \"old\" -> Success"});
}

TEST_F(Shell, RedirectedOutputGoesToAUcs2FileAndLeavesTheConsoleAlone) {
  Config.Shell.RedirectStdOut = true;
  ASSERT_EQ(Machine().TheShell().RedirectBytes(), (std::vector<UINT8>{0xFF, 0xFE}))
      << "the file starts with its byte-order mark before anything is written";
  EXPECT_EQ(WriteTo(StdOut(), u"A\u00E9"), EFI_SUCCESS);
  EXPECT_EQ(WriteTo(StdOut(), u"z"), EFI_SUCCESS);
  EXPECT_EQ(Machine().TheShell().RedirectBytes(),
            (std::vector<UINT8>{0xFF, 0xFE, 'A', 0, 0xE9, 0, 'z', 0}));
  EXPECT_EQ(Machine().TheShell().RedirectText(), u"A\u00E9z");
  EXPECT_EQ(Machine().ConOut().InkedCells(), 0u);
  EXPECT_EQ(ConOut()->Mode->CursorColumn, 0);
}

TEST_F(Shell, TheChosenWriteFailsAndWritesNothing) {
  FailCall(CallKind::Write, 2);
  UINTN Written = 1;
  EXPECT_EQ(WriteTo(StdOut(), u"a", &Written), EFI_SUCCESS);
  EXPECT_EQ(WriteTo(StdOut(), u"b", &Written), EFI_DEVICE_ERROR);
  EXPECT_EQ(Written, 0u);
  EXPECT_EQ(WriteTo(StdOut(), u"c", &Written), EFI_SUCCESS);
  EXPECT_EQ(Machine().ConOut().TextAt(0, 0, 3), u"ac ");
  EXPECT_EQ(Trace()[1], "Write \"b\" -> Device Error");
}

TEST_F(Shell, OtherStreamsAreLoggedApartAndNotCounted) {
  FailCall(CallKind::Write, 1);
  const EFI_SHELL_PARAMETERS_PROTOCOL *Parameters = Machine().TheShell().Parameters();
  EXPECT_EQ(WriteTo(Parameters->StdErr, u"e"), EFI_SUCCESS);
  EXPECT_EQ(WriteTo(Parameters->StdIn, u"i"), EFI_ACCESS_DENIED);
  EXPECT_EQ(WriteTo(StdOut(), u"o"), EFI_DEVICE_ERROR);
  EXPECT_EQ(Trace(), (std::vector<std::string>{"StdErr Write \"e\" -> Success",
                                               "StdIn Write \"i\" -> Access Denied",
                                               "Write \"o\" -> Device Error"}));
}

TEST_F(Shell, RefusesWhatIsNotItsFile) {
  int NotAFile = 0;
  EXPECT_EQ(WriteTo(&NotAFile, u"x"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Machine().TheShell().ShellProtocol()->WriteFile(StdOut(), nullptr, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Machine().ConOut().InkedCells(), 0u);
}

TEST_F(Shell, RunsNoCommands) {
  EFI_HANDLE Image = Machine().ImageHandle();
  CHAR16 Command[] = u"ls";
  EFI_STATUS Status = EFI_SUCCESS;
  EXPECT_EQ(Machine().TheShell().ShellProtocol()->Execute(&Image, Command, nullptr, &Status),
            EFI_UNSUPPORTED);
}

} // namespace
