// Fuzzes the pure parts of the project's own shell (Efi/Shell), the
// very files its images are built from: a script's bytes go through the
// script reader line by line, each line through the %variable% expansion,
// the redirections, the start options and the splitter, each argument
// through the mapping and path rules (a `cd` moves the directory the next
// paths start from), and each line's characters into the prompt's line
// editor as keys. Everything a script holds is an attacker's: nothing may
// be read or written out of bounds (the sanitizers watch), and after each
// step the harness aborts unless what came out keeps the part's promises:
//   - the reader moves on through the script and never past its end, and
//     its line ends inside the buffer it was given;
//   - an expansion, a redirection's target and every argument end inside
//     their buffers, and a refusal is one of the statuses the part names;
//   - at most one redirection a stream; a path is absolute, has no `.`,
//     `..` or empty element and no `\` at its end but for the root;
//   - the editor's line is as long as it says, its cursor inside it, its
//     history no longer than it keeps;
//   - the look for a flow command (if, for, goto, ...) names a line the
//     script has, and a command of its line that is one.
//
// Input: [0] the sizes of the buffers (bits 0-1 the line's, 2-3 the
// expansion's: from a few characters up to the shell's own), then the
// script, ASCII or, after FF FE, UCS-2.
#include <LineEditor.h>

#include <CommandLine.h>
#include <ScriptReader.h>
#include <ShellPath.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

[[noreturn]] void Violated(const char *What) {
  std::fprintf(stderr, "velmora-shell-fuzz: %s\n", What);
  std::abort();
}

void Require(bool Holds, const char *What) {
  if (!Holds) {
    Violated(What);
  }
}

// Whether Text has a NUL among its first Chars characters.
bool EndsWithin(const CHAR16 *Text, UINTN Chars) {
  for (UINTN Index = 0; Index < Chars; Index++) {
    if (Text[Index] == 0) {
      return true;
    }
  }
  return false;
}

UINTN Length(const CHAR16 *Text) {
  UINTN Count = 0;
  while (Text[Count] != 0) {
    Count++;
  }
  return Count;
}

// The sizes a buffer is tried at: a few characters, and the shell's own.
constexpr UINTN kSizes[] = {1, 9, 80, SHELL_MAX_LINE};

// Values that reach the buffers' ends, or bring quotes, escapes, operators
// and comments of their own into the line.
const CHAR16 *Lookup(const CHAR16 *Name, UINTN NameLength, VOID *) {
  static const std::u16string Long(SHELL_MAX_LINE - 1, u'x');
  static const CHAR16 *const Arguments[] = {
      u"script.nsh", u"\"two words\"", u"^\"", u"> out", u"fs1:\\a\\..\\b", u"#", u"%1",
      u"",           u"a b c",         u"|",
  };
  const std::u16string Text(Name, NameLength);
  if (NameLength == 1 && Name[0] >= u'0' && Name[0] <= u'9') {
    return Arguments[Name[0] - u'0'];
  }
  if (Text == u"lasterror") {
    return u"0x0";
  }
  if (Text == u"long") {
    return Long.c_str();
  }
  if (Text == u"quote") {
    return u"\"";
  }
  if (Text == u"redirect") {
    return u"2>> err.txt";
  }
  return nullptr;
}

void CheckPath(const CHAR16 *Path, UINTN Chars) {
  Require(EndsWithin(Path, Chars), "a joined path ran past its buffer");
  Require(Path[0] == u'\\', "a joined path does not start at the root");
  UINTN Size = Length(Path);
  Require(Size == 1 || Path[Size - 1] != u'\\', "a joined path ends with a separator");
  const CHAR16 *Element = Path + 1;
  for (UINTN Index = 1; Index <= Size; Index++) {
    if (Index == Size || Path[Index] == u'\\') {
      UINTN ElementLength = static_cast<UINTN>(Path + Index - Element);
      Require(Size == 1 || ElementLength > 0, "a joined path has an empty element");
      Require(!(ElementLength == 1 && Element[0] == u'.'), "a joined path has a '.'");
      Require(!(ElementLength == 2 && Element[0] == u'.' && Element[1] == u'.'),
              "a joined path has a '..'");
      Element = Path + Index + 1;
    }
    Require(Index == Size || Path[Index] != u'/', "a joined path has a '/'");
  }
}

// The line's arguments as the shell runs them; a `cd` moves Directory.
void RunArguments(CHAR16 *Line, CHAR16 *Directory) {
  CHAR16 *Argv[SHELL_MAX_ARGUMENTS + 1];
  UINTN Argc = 0;
  const UINTN Chars = Length(Line) + 1;
  EFI_STATUS Status = ShellSplitCommandLine(Line, Argv, SHELL_MAX_ARGUMENTS, &Argc);
  if (EFI_ERROR(Status)) {
    Require(Status == EFI_INVALID_PARAMETER || Status == EFI_BUFFER_TOO_SMALL,
            "the splitter refused with a status it does not name");
    return;
  }
  Require(Argc <= SHELL_MAX_ARGUMENTS && Argv[Argc] == nullptr, "the splitter's Argv is not ended");
  for (UINTN Index = 0; Index < Argc; Index++) {
    Require(Argv[Index] >= Line && Argv[Index] < Line + Chars, "an argument outside its line");
    Require(EndsWithin(Argv[Index], static_cast<UINTN>(Line + Chars - Argv[Index])),
            "an argument runs past its line");
    UINTN Volume = 0;
    const CHAR16 *Rest = nullptr;
    if (EFI_ERROR(ShellSplitMapping(Argv[Index], &Volume, &Rest))) {
      continue;
    }
    Require(Rest >= Argv[Index] && Rest <= Argv[Index] + Length(Argv[Index]),
            "a mapping's rest outside its argument");
    CHAR16 Joined[SHELL_MAX_PATH];
    if (!EFI_ERROR(ShellJoinPath(Directory, Rest, Joined, SHELL_MAX_PATH))) {
      CheckPath(Joined, SHELL_MAX_PATH);
      ShellHasExtension(Joined);
      ShellEndsWith(Joined, u".nsh");
      if (Index == 1 && Argc == 2 && std::u16string(Argv[0]) == u"cd") {
        std::memcpy(Directory, Joined, (Length(Joined) + 1) * sizeof(CHAR16));
      }
    }
  }
}

void RunLine(const CHAR16 *Line, UINTN OutChars, CHAR16 *Directory) {
  CHAR16 Out[SHELL_MAX_LINE];
  EFI_STATUS Status = ShellExpandLine(Line, Out, OutChars, Lookup, nullptr);
  if (EFI_ERROR(Status)) {
    Require(Status == EFI_BUFFER_TOO_SMALL, "the expansion refused with a status it does not name");
    return;
  }
  Require(EndsWithin(Out, OutChars), "an expanded line ran past its buffer");
  SHELL_REDIRECTION Redirections[SHELL_MAX_REDIRECTIONS];
  UINTN Count = 0;
  Status = ShellTakeRedirections(Out, Redirections, &Count);
  if (EFI_ERROR(Status)) {
    Require(Status == EFI_INVALID_PARAMETER || Status == EFI_UNSUPPORTED ||
                Status == EFI_BUFFER_TOO_SMALL,
            "the redirections refused with a status they do not name");
    return;
  }
  Require(Count <= SHELL_MAX_REDIRECTIONS, "more redirections than streams");
  for (UINTN Index = 0; Index < Count; Index++) {
    Require(EndsWithin(Redirections[Index].Target, SHELL_MAX_TARGET),
            "a redirection's target ran past its buffer");
    Require(Redirections[Index].Target[0] != 0, "a redirection without a target");
    Require(Index == 0 || Redirections[0].Stream != Redirections[Index].Stream,
            "two redirections of one stream");
  }
  const CHAR16 *Command = ShellSkipStartOptions(Out);
  Require(Command >= Out && Command <= Out + Length(Out), "the start options skipped off the line");
  CHAR16 Split[SHELL_MAX_LINE];
  std::memcpy(Split, Command, (Length(Command) + 1) * sizeof(CHAR16));
  RunArguments(Split, Directory);
}

// The line's characters as keys at the prompt: a few control characters
// stand for the keys with scan codes.
void TypeLine(SHELL_LINE_EDITOR *Editor, const CHAR16 *Line) {
  constexpr UINT16 kScanCodes[] = {SCAN_NULL, SCAN_UP,   SCAN_DOWN, SCAN_RIGHT,
                                   SCAN_LEFT, SCAN_HOME, SCAN_END,  SCAN_DELETE};
  for (const CHAR16 *At = Line; *At != 0; At++) {
    EFI_INPUT_KEY Key = {SCAN_NULL, *At};
    if (*At >= 1 && *At <= 7) {
      Key = {kScanCodes[*At], 0};
    } else if (*At == 0x1B) {
      Key = {SCAN_ESC, 0};
    }
    if (ShellEditorKey(Editor, Key) == ShellEditEntered) {
      ShellEditorNewLine(Editor);
    }
    Require(Editor->Length < SHELL_EDITOR_LINE, "the editor's line is longer than it keeps");
    Require(Editor->Cursor <= Editor->Length, "the editor's cursor is past its line");
    Require(Length(Editor->Text) == Editor->Length, "the editor's line is not as long as it says");
    Require(Editor->HistoryCount <= SHELL_EDITOR_HISTORY, "the editor's history overflowed");
    Require(Editor->Browsing <= Editor->HistoryCount, "the editor shows a line it does not have");
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size == 0) {
    return 0;
  }
  const UINTN LineChars = kSizes[Data[0] & 3];
  const UINTN OutChars = kSizes[(Data[0] >> 2) & 3];
  const UINT8 *Script = Data + 1;
  const UINTN ScriptSize = Size - 1;

  static SHELL_FLOW_SCAN Scan;
  const UINTN Flow = ShellFindFlowLine(Script, ScriptSize, &Scan);
  if (Flow != 0) {
    Require(
        Scan.Argv[0] >= Scan.Text && Scan.Argv[0] < Scan.Text + SHELL_MAX_LINE &&
            EndsWithin(Scan.Argv[0], static_cast<UINTN>(Scan.Text + SHELL_MAX_LINE - Scan.Argv[0])),
        "the flow command named is outside its line");
    Require(ShellIsFlowCommand(Scan.Argv[0]), "a line named for a flow command has none");
  }
  UINTN Lines = 0;

  static SHELL_LINE_EDITOR Editor;
  ShellEditorInit(&Editor);
  CHAR16 Directory[SHELL_MAX_PATH] = u"\\";
  UINTN Offset = 0;
  while (true) {
    CHAR16 Line[SHELL_MAX_LINE];
    const UINTN Before = Offset;
    EFI_STATUS Status = ShellReadScriptLine(Script, ScriptSize, &Offset, Line, LineChars);
    Require(Offset <= ScriptSize, "the reader went past the script's end");
    if (Status == EFI_END_OF_FILE) {
      break;
    }
    Require(Offset > Before, "the reader did not move on");
    Lines++;
    Require(EndsWithin(Line, LineChars), "a script line ran past its buffer");
    if (EFI_ERROR(Status)) {
      Require(Status == EFI_BUFFER_TOO_SMALL, "the reader refused with a status it does not name");
      continue;
    }
    RunLine(Line, OutChars, Directory);
    TypeLine(&Editor, Line);
  }
  Require(Flow <= Lines, "the flow command's line is past the script's last");
  return 0;
}
