#include <Library/PrintLib.h>
#include <Sim/CommandLine.h>
#include <Sim/Text.h>

#include <cctype>
#include <charconv>
#include <optional>
#include <string_view>

namespace Sim {

namespace {

// The whole of Text as an unsigned number, in decimal or with 0x in hex.
std::optional<UINTN> ParseNumber(std::string_view Text) {
  int Base = 10;
  if (Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X')) {
    Text.remove_prefix(2);
    Base = 16;
  }
  UINTN Value = 0;
  auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value, Base);
  if (Text.empty() || Error != std::errc() || End != Text.data() + Text.size()) {
    return std::nullopt;
  }
  return Value;
}

std::optional<UINTN> ParseCallNumber(std::string_view Text) {
  std::optional<UINTN> Number = ParseNumber(Text);
  return Number.has_value() && *Number > 0 ? Number : std::nullopt;
}

std::string Quoted(std::string_view Text) { return "'" + std::string(Text) + "'"; }

// A status's name folded for comparison: lower case, without spaces or
// underscores, so "Out of Resources", "out of resources" and
// "OutOfResources" are one name.
std::string FoldedName(std::string_view Name) {
  std::string Folded;
  for (char Char : Name) {
    if (Char != ' ' && Char != '_') {
      Folded += static_cast<char>(std::tolower(static_cast<unsigned char>(Char)));
    }
  }
  return Folded;
}

// An error status by its number at either width, the 32-bit firmware's
// (0x80000003) or the host's (0x8000000000000003), or by its name as the
// kit's print library spells it. Warnings and success are no failure to
// plan, so they are refused.
std::optional<EFI_STATUS> ParseErrorStatus(std::string_view Text) {
  if (std::optional<UINTN> Number = ParseNumber(Text)) {
    constexpr UINT64 NarrowErrorBit = 0x80000000u;
    if (EFI_ERROR(*Number)) {
      return *Number;
    }
    if (*Number <= 0xFFFFFFFFu && (*Number & NarrowErrorBit) != 0) {
      return EncodeError(*Number & ~NarrowErrorBit);
    }
    return std::nullopt;
  }
  // The error codes the UEFI specification names lie well below this.
  constexpr UINTN LastCodeSearched = 0xFF;
  std::string Wanted = FoldedName(Text);
  for (UINTN Code = 1; Code <= LastCodeSearched; Code++) {
    CONST CHAR16 *Name = EfiStatusName(EncodeError(Code));
    if (Name != nullptr && !Wanted.empty() && FoldedName(ToUtf8(Name)) == Wanted) {
      return EncodeError(Code);
    }
  }
  return std::nullopt;
}

class Parser {
public:
  Parser(int Argc, const char *const *Argv, CommandLine &Options)
      : Argc(Argc), Argv(Argv), Options(Options) {}

  std::string Run() {
    for (Index = 1; Index < Argc && Error.empty(); Index++) {
      std::string_view Argument = Argv[Index];
      if (Argument == "--") {
        for (Index++; Index < Argc; Index++) {
          Options.Machine.Shell.Arguments.push_back(FromUtf8(Argv[Index]));
        }
        break;
      }
      Inline.reset();
      if (size_t Equals = Argument.find('=');
          Argument.starts_with("--") && Equals != Argument.npos) {
        Inline = Argument.substr(Equals + 1);
        Argument = Argument.substr(0, Equals);
      }
      Option(Argument);
    }
    return Error;
  }

private:
  void Option(std::string_view Name) {
    if (Name == "--help" || Name == "-h") {
      Options.Help = Flag(Name);
    } else if (Name == "--image") {
      Value(Name, [&](std::string_view Text) {
        Options.ImagePath = Text;
        return true;
      });
    } else if (Name == "--attribute") {
      Value(Name, [&](std::string_view Text) {
        std::optional<UINTN> Attribute = ParseNumber(Text);
        if (!Attribute.has_value() || *Attribute > 0x7F) {
          return Fail(Quoted(Text) + " is not a text attribute (0x00 to 0x7F)");
        }
        Options.Machine.Console.Attribute = *Attribute;
        return true;
      });
    } else if (Name == "--mode") {
      Value(Name, [&](std::string_view Text) { return Mode(Text); });
    } else if (Name == "--shell") {
      Value(Name, [&](std::string_view Text) {
        if (Text == "2") {
          Options.Machine.Shell.Kind = ShellKind::Shell2;
        } else if (Text == "1") {
          Options.Machine.Shell.Kind = ShellKind::Shell1;
        } else if (Text == "none") {
          Options.Machine.Shell.Kind = ShellKind::None;
        } else {
          return Fail(Quoted(Text) + " is not a shell (2, 1 or none)");
        }
        return true;
      });
    } else if (Name == "--without") {
      Value(Name, [&](std::string_view Text) { return Without(Text); });
    } else if (Name == "--shell-on-image") {
      Options.Machine.Shell.ShellProtocolOnImage = Flag(Name);
    } else if (Name == "--older-shell-too") {
      Options.Machine.Shell.OlderShellToo = Flag(Name);
    } else if (Name == "--redirect") {
      Value(Name, [&](std::string_view Text) {
        Options.RedirectPath = Text;
        Options.Machine.Shell.RedirectStdOut = true;
        return true;
      });
    } else if (Name == "--fail") {
      Value(Name, [&](std::string_view Text) { return FailByName(Text); });
    } else if (Name == "--fail-alloc") {
      FailNth(Name, CallKind::AllocatePool);
    } else if (Name == "--fail-write") {
      FailNth(Name, CallKind::Write);
    } else if (Name == "--fail-querymode") {
      FailNth(Name, CallKind::QueryMode);
    } else if (Name == "--refuse-positions") {
      Options.Machine.Console.RefuseAllPositions = Flag(Name);
    } else if (Name == "--trace") {
      Options.Trace = Flag(Name);
    } else if (Name == "--trace-pool") {
      Options.Trace = Options.TracePool = Flag(Name);
    } else if (Name == "--no-screen") {
      Options.Screen = !Flag(Name);
    } else if (Name == "--no-colour" || Name == "--no-color") {
      Options.Colour = !Flag(Name);
    } else if (Name.starts_with("-")) {
      Fail("unknown option " + Quoted(Name));
    } else {
      Fail("unexpected argument " + Quoted(Name) + " (the application's arguments go after --)");
    }
  }

  bool Flag(std::string_view Name) {
    if (Inline.has_value()) {
      Fail(std::string(Name) + " takes no value");
    }
    return true;
  }

  // An option's value is the text after '=' or the next argument; an empty
  // one is refused, and so is a next argument that is itself an option,
  // which is far more often a forgotten value than a value (one that does
  // start with -- can still be given after '=').
  template <typename Handler> void Value(std::string_view Name, Handler &&Handle) {
    std::string_view Text;
    if (Inline.has_value()) {
      Text = *Inline;
    } else if (Index + 1 < Argc && !std::string_view(Argv[Index + 1]).starts_with("--")) {
      Text = Argv[++Index];
    } else if (Index + 1 < Argc) {
      Fail(std::string(Name) + " needs a value, and " + Quoted(Argv[Index + 1]) +
           " is an option (write " + std::string(Name) + "=VALUE for a value that starts with --)");
      return;
    } else {
      Fail(std::string(Name) + " needs a value");
      return;
    }
    if (Text.empty()) {
      Fail(std::string(Name) + " needs a value, not an empty one");
      return;
    }
    if (!Handle(Text)) {
      Error = std::string(Name) + ": " + Error;
    }
  }

  void FailNth(std::string_view Name, CallKind Kind) {
    Value(Name, [&](std::string_view Text) {
      std::optional<UINTN> Number = ParseCallNumber(Text);
      if (!Number.has_value()) {
        return Fail(Quoted(Text) + " is not a call number (1 for the first call)");
      }
      Options.Machine.Faults.FailCall(Kind, *Number);
      return true;
    });
  }

  bool Mode(std::string_view Text) {
    size_t Cross = Text.find('x');
    std::optional<UINTN> Columns = ParseNumber(Text.substr(0, Cross));
    std::optional<UINTN> Rows =
        Cross == Text.npos ? std::nullopt : ParseNumber(Text.substr(Cross + 1));
    if (!Columns || !Rows || *Columns == 0 || *Rows == 0 || *Columns > 1000 || *Rows > 1000) {
      return Fail(Quoted(Text) + " is not a text mode (COLUMNSxROWS, each 1 to 1000)");
    }
    Options.Machine.Console.Columns = *Columns;
    Options.Machine.Console.Rows = *Rows;
    return true;
  }

  bool Without(std::string_view Text) {
    ShellConfig &Shell = Options.Machine.Shell;
    if (Text == "shell") {
      Shell.WithoutShellProtocol = true;
    } else if (Text == "parameters") {
      Shell.WithoutParameters = true;
    } else if (Text == "interface") {
      Shell.WithoutInterface = true;
    } else if (Text == "environment") {
      Shell.WithoutEnvironment = true;
    } else {
      return Fail(Quoted(Text) +
                  " is not a shell protocol (shell, parameters, interface or environment)");
    }
    return true;
  }

  // CALL:N, with an optional :STATUS.
  bool FailByName(std::string_view Text) {
    size_t Colon = Text.find(':');
    std::optional<CallKind> Kind = CallKindFromName(Text.substr(0, Colon));
    if (Colon == Text.npos || !Kind.has_value()) {
      return Fail(Quoted(Text) + " is not CALL:N (CALL one of " + KindNames() + ")");
    }
    std::string_view Rest = Text.substr(Colon + 1);
    size_t StatusColon = Rest.find(':');
    std::optional<UINTN> Number = ParseCallNumber(Rest.substr(0, StatusColon));
    if (!Number.has_value()) {
      return Fail(Quoted(Text) + " does not give a call number (1 for the first call)");
    }
    EFI_STATUS Status = FaultPlan::UsualFailure(*Kind);
    if (StatusColon != Rest.npos) {
      std::string_view Given = Rest.substr(StatusColon + 1);
      std::optional<EFI_STATUS> Error = ParseErrorStatus(Given);
      if (!Error.has_value()) {
        return Fail(Quoted(Given) +
                    " is not an error status: give its number at either width (0x80000003 or "
                    "0x8000000000000003) or its name (Unsupported, 'Out of Resources')");
      }
      Status = *Error;
    }
    Options.Machine.Faults.FailCall(*Kind, *Number, Status);
    return true;
  }

  static std::string KindNames() {
    std::string Names;
    for (CallKind Kind : AllCallKinds) {
      Names += (Names.empty() ? "" : ", ") + std::string(CallKindName(Kind));
    }
    return Names;
  }

  bool Fail(std::string Message) {
    if (Error.empty()) {
      Error = std::move(Message);
    }
    return false;
  }

  int Argc;
  const char *const *Argv;
  CommandLine &Options;
  int Index = 1;
  std::optional<std::string_view> Inline;
  std::string Error;
};

} // namespace

std::string ParseCommandLine(int Argc, const char *const *Argv, CommandLine &Options) {
  return Parser(Argc, Argv, Options).Run();
}

std::string UsageText(const std::string &CommandName) {
  return "Usage: " + CommandName + R"( [OPTION]... [-- ARGUMENT...]
Runs the Velmora image on a simulated UEFI machine and shell, then shows the
console as the image left it and the image's exit status. Everything after
-- goes to the application, after its name, as the shell's arguments; every
argument before it is an option of the simulation. An option's value is the
next argument or follows '=' (--mode=100x31); a value that starts with --
must follow '='.

Machine:
  --image PATH          the host build of the image to run
  --attribute N         the console attribute before the run (default 0x07)
  --mode COLSxROWS      the size of the text mode in force (default 80x25)
  --refuse-positions    a console that refuses every SetCursorPosition
Shell:
  --shell 2|1|none      UEFI Shell 2.0, the older EFI shell, or no shell
  --without PROTOCOL    leave out one of the shell's protocols: shell,
                        parameters, interface or environment (repeatable)
  --shell-on-image      Shell 2.0 puts its protocol on the image's handle too
  --older-shell-too     Shell 2.0 also offers the older shell's protocols
  --redirect FILE       the shell's standard output to FILE, as with '>'
Faults (calls are numbered from 1 in the order the image makes them):
  --fail CALL:N[:STATUS]  the Nth call of CALL fails, with STATUS or the
                        call's usual failure; STATUS is an error's number at
                        either width (0x80000003, 0x8000000000000003) or its
                        name in any case (Unsupported, 'Out of Resources')
  --fail-alloc N        the Nth AllocatePool runs out of resources
  --fail-write N        the Nth write to the shell's standard output fails
  --fail-querymode N    the Nth QueryMode fails
A planned fault that never fires (the run made fewer such calls, or refused
that call for its arguments first) is reported after the run.
Output:
  --trace               one line per console and shell-output call with its
                        status, then the machine's state after the run
  --trace-pool          the trace with the pool calls too, numbered as
                        --fail-alloc counts them
  --no-screen           leave out the screen
  --no-colour           the screen as plain text
  --help                this text

Exit status: 0 when the image returned EFI_SUCCESS, 1 when it returned
anything else, 2 when the simulation could not run (a bad option, an image
that does not load), 3 when the image ran but a planned fault never fired,
whatever the image returned.
)";
}

} // namespace Sim
