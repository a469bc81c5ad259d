// The shell's protocol side in the simulated firmware: the host build of
// the shell, the very code the images are made of, started on a machine
// with a folder as its volume; it runs startup.nsh or what is typed, starts
// the host build of Velmora from the volume through LoadImage and
// StartImage, and Velmora paints its labels through the shell's protocols.
#include <gtest/gtest.h>

#include <Labels/Labels.h>
#include <Protocol/Shell.h>
#include <ScriptReader.h>
#include <Sim/Machine.h>

#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The shell's own protocol, on the handle of the count its copies keep.
constexpr EFI_GUID kShellNestingGuid = {
    0xff1caca2, 0xae9e, 0x45bf, {0xae, 0x13, 0x57, 0x1b, 0xaf, 0xe0, 0x27, 0x8d}};

const Sim::HostImage &ShellImage() {
  static const Sim::HostImage Image(VELMORA_SHELL_HOST_IMAGE);
  return Image;
}

// Each text of Shown on the screen, and none of NotShown.
void ExpectOnScreen(const std::string &Screen, const std::vector<std::string> &Shown,
                    const std::vector<std::string> &NotShown = {}) {
  for (const std::string &Text : Shown) {
    EXPECT_NE(Screen.find(Text), std::string::npos) << "not shown: " << Text << "\n" << Screen;
  }
  for (const std::string &Text : NotShown) {
    EXPECT_EQ(Screen.find(Text), std::string::npos) << "shown: " << Text << "\n" << Screen;
  }
}

std::string Narrow(std::u16string_view Text) {
  std::string Out;
  for (char16_t Char : Text) {
    Out += Char < 0x80 ? static_cast<char>(Char) : '?';
  }
  return Out;
}

std::vector<UINT8> Ucs2File(std::u16string_view Text) {
  std::vector<UINT8> Bytes = {0xFF, 0xFE};
  for (char16_t Char : Text) {
    Bytes.push_back(static_cast<UINT8>(Char));
    Bytes.push_back(static_cast<UINT8>(Char >> 8));
  }
  return Bytes;
}

class ShellRun : public ::testing::Test {
protected:
  void SetUp() override {
    const std::string Name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    Disk = fs::temp_directory_path() /
           ("velmora-shell-" + std::to_string(::getpid()) + "-" + std::to_string(Count++));
    fs::remove_all(Disk);
    fs::create_directories(Disk / "sub");
    fs::copy_file(VELMORA_HOST_IMAGE, Disk / "Velmora.efi");
    fs::copy_file(VELMORA_PROBE_HOST_IMAGE, Disk / "VelmoraProbe.efi");
    Config.Shell.Kind = Sim::ShellKind::None;
    Config.Firmware.Volumes = {Disk};
    Config.Firmware.LoadedFrom = 0;
  }

  void TearDown() override {
    Built.reset();
    fs::remove_all(Disk);
    for (const fs::path &Other : Others) {
      fs::remove_all(Other);
    }
  }

  static void Write(const fs::path &File, std::string_view Text) {
    std::ofstream(File, std::ios::binary) << Text;
  }
  // startup.nsh of the shell's volume, a line each, CR LF after each.
  void Script(const std::vector<std::string> &Lines) {
    std::string Text;
    for (const std::string &Line : Lines) {
      Text += Line + "\r\n";
    }
    Write(Disk / "startup.nsh", Text);
  }
  void Type(std::u16string_view Text) { Config.Firmware.Keys = Sim::KeysOf(Text); }
  fs::path AnotherVolume() {
    Others.push_back(Disk.string() + "-other");
    fs::create_directories(Others.back());
    Config.Firmware.Volumes.push_back(Others.back());
    return Others.back();
  }

  // Runs the shell on a machine built from Config; the run must leave no
  // pool block, no loaded image, event, open file or shell protocol.
  EFI_STATUS Run() {
    Built.reset();
    Built = std::make_unique<Sim::Machine>(Config);
    EFI_STATUS Status = Built->Run(ShellImage());
    const Sim::BootServices &Boot = Built->Boot();
    EXPECT_EQ(Boot.Memory().BlocksOutstanding(), 0u) << "pool blocks left";
    EXPECT_EQ(Boot.Memory().FreeErrors(), 0u);
    EXPECT_EQ(Boot.ImagesLoaded(), 0u) << "an image loaded and never started";
    EXPECT_EQ(Boot.EventsOpen(), 0u);
    for (UINTN Index = 0; Index < Config.Firmware.Volumes.size(); Index++) {
      EXPECT_EQ(Built->Disk(Index).OpenFiles(), 0u) << "files left open on fs" << Index;
    }
    EXPECT_TRUE(Built->Boot().Handles().HandlesWith(&gEfiShellProtocolGuid).empty());
    EXPECT_TRUE(Built->Boot().Handles().HandlesWith(&kShellNestingGuid).empty())
        << "the shells' count of programs running is left";
    EXPECT_TRUE(Built->Boot().Handles().OpenRecords().empty());
    return Status;
  }

  Sim::Machine &Machine() { return *Built; }
  std::string Screen() {
    std::string Text;
    for (UINTN Row = 0; Row < Built->ConOut().Rows(); Row++) {
      std::string Line = Narrow(Built->ConOut().RowText(Row));
      Line.erase(Line.find_last_not_of(' ') + 1);
      Text += Line + "\n";
    }
    return Text;
  }
  // The probe's report lines on the screen, each without its "PROBE ", a
  // line that fills its row going on in the next.
  std::string Reports() {
    std::string Text;
    const Sim::Console &Screen = Built->ConOut();
    for (UINTN Row = 0; Row < Screen.Rows(); Row++) {
      std::string Line = Narrow(Screen.RowText(Row));
      if (Line.rfind("PROBE ", 0) != 0) {
        continue;
      }
      while (Line.back() != ' ' && Row + 1 < Screen.Rows()) {
        Line += Narrow(Screen.RowText(++Row));
      }
      Line.erase(Line.find_last_not_of(' ') + 1);
      Text += Line.substr(6) + "\n";
    }
    return Text;
  }
  std::vector<std::string> Started() {
    std::vector<std::string> Names;
    for (const auto &Image : Built->Boot().Started()) {
      Names.push_back(Narrow(Image.Path) + " " + std::to_string(Image.Status));
    }
    return Names;
  }
  // The screen's rows one after the other, blanks kept, so that a line the
  // console wrapped reads whole.
  std::string Flat() {
    std::string Text;
    for (UINTN Row = 0; Row < Built->ConOut().Rows(); Row++) {
      Text += Narrow(Built->ConOut().RowText(Row));
    }
    return Text;
  }
  std::vector<UINT8> FileBytes(const fs::path &File) {
    std::ifstream In(File, std::ios::binary);
    return std::vector<UINT8>(std::istreambuf_iterator<char>(In), {});
  }
  // Every label's text in the UCS-2 file File (after its byte-order mark),
  // and none of it on the screen.
  void ExpectLabelsInFileOnly(const fs::path &File) {
    std::vector<UINT8> Bytes = FileBytes(File);
    std::u16string Text;
    for (size_t Index = 2; Index + 1 < Bytes.size(); Index += 2) {
      Text += static_cast<char16_t>(Bytes[Index] | (Bytes[Index + 1] << 8));
    }
    for (const velmora::labels::Label &Label : velmora::labels::kLabels) {
      EXPECT_NE(Narrow(Text).find(Label.text), std::string::npos) << Label.text;
    }
    EXPECT_EQ(Screen().find("ODRIX"), std::string::npos) << "the labels' text reached the screen";
  }

  Sim::MachineConfig Config;
  fs::path Disk;
  std::vector<fs::path> Others;

private:
  std::unique_ptr<Sim::Machine> Built;
  static inline int Count = 0;
};

TEST_F(ShellRun, StartupScriptStartsVelmoraWhichPaintsItsLabels) {
  Script({"@echo -off", "Velmora.efi", "echo VELMORA-EXIT %lasterror%", "exit"});
  ASSERT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(Started(), std::vector<std::string>{"\\Velmora.efi 0"});
  const Sim::Console &Screen = Machine().ConOut();
  for (const velmora::labels::Label &Label : velmora::labels::kLabels) {
    SCOPED_TRACE(Label.text);
    EXPECT_EQ(Narrow(Screen.TextAt(Label.column, Label.row, Label.text.size())), Label.text);
    EXPECT_EQ(Screen.At(Label.column, Label.row).Attribute,
              velmora::labels::attributeFor(Label, EFI_LIGHTGRAY));
  }
  // The report follows the last label where Velmora left the cursor.
  const velmora::labels::Cell End = velmora::labels::kEndCursor;
  EXPECT_EQ(Narrow(Screen.TextAt(End.column, End.row, 18)), "VELMORA-EXIT 0x0  ");
  EXPECT_EQ(Screen.Mode().Attribute, static_cast<INT32>(EFI_LIGHTGRAY));
}

// Script lines and what the screen shows for them; Files are written to
// the volume first (a name and its text).
struct LineCase {
  const char *Name;
  std::vector<std::string> Lines;
  std::vector<std::string> Shown;
  std::vector<std::string> NotShown = {};
  std::vector<std::pair<std::string, std::string>> Files = {};
};

// Scripts that show their arguments, pass them on, and leave the echo on.
const std::vector<std::pair<std::string, std::string>> kArgumentScripts = {
    {"show.nsh", "@echo [%1] [%2] [%3]\r\n"},
    {"pass.nsh", "@show.nsh %1 %2 %3\r\n"},
    {"swap.nsh", "@show.nsh %2 %1\r\n"},
};

const LineCase kLines[] = {
    {"UnknownNames",
     {"Missing.efi", "echo A %lasterror%", "frob x", "echo B %lasterror%"},
     {"'Missing.efi' is not a command or program here.", "A 0xE",
      "'frob' is not a command or program here.", "B 0xE"}},
    {"AProgramsStatusAndACommandsStatus",
     {"Velmora.efi", "echo A %lasterror%", "cls 9", "echo B %lasterror%"},
     {"A 0x0", "B 0x2"}},
    {"ProgramWithoutItsExtension", {"velmora", "echo A %lasterror%"}, {"A 0x0"}},
    {"Variables",
     {"set -v Kept one two", "echo [%Kept%] [^%Kept^%] [%nothing%]", "set Kept", "set -d Kept",
      "echo [%Kept%]"},
     {"[one two] [%Kept%] []", "Kept = one two", "[]"}},
    {"QuotesEscapesAndComments",
     {"echo \"two  words\" a^\"b ^# # not this"},
     {"two  words a\"b #"},
     {"not this"}},
    {"EchoOnShowsTheLines", {"echo -on", "echo shown"}, {"FS0:\\> echo shown", "shown"}},
    {"EchoOffHidesThem", {"echo -off", "echo shown"}, {"shown"}, {"> echo shown"}},
    {"ARedirectionNeverReplacesADirectory",
     {"echo x > sub", "echo A %lasterror%", "ls sub"},
     {"'sub' can't be written: Access Denied", "A 0xF", "inner.nsh"}},
    {"PipesAreRefused",
     {"Velmora.efi | echo x", "echo A %lasterror%"},
     {"Pipes ('|') and input redirection ('<') are not supported here.", "A 0x3"}},
    {"FileSystemsAndDirectories",
     {"fs3:", "echo A %lasterror%", "cd sub", "cd", "cd ..", "cd", "cd nowhere",
      "echo B %lasterror%"},
     {"'fs3:' is not a file system here.", "A 0xE", "FS0:\\sub", "FS0:\\", "B 0xE"}},
    {"Listing", {"ls"}, {"Directory of: FS0:\\", "<DIR>  sub", "Velmora.efi", "startup.nsh"}},
    {"TypeShowsAFilesText",
     {"echo wide > wide.txt", "echo narrow >a narrow.txt", "type wide.txt narrow.txt",
      "type missing.txt", "echo A %lasterror%"},
     {"wide\nnarrow\n", "'missing.txt' can't be read: Not Found", "A 0xE"}},
    {"NestedScriptWithArguments",
     {"sub\\inner.nsh one \"t w o\"", "echo after"},
     {"inner FS0:\\sub\\inner.nsh one t w o", "after"}},
    // A script's parameters keep their quotes: passed on, "two words" stays
    // one argument; one it was not given is an empty argument, not none.
    {"QuotedParametersArePassedOnWhole",
     {"pass.nsh \"two words\" x", "pass.nsh \"\" \"a  b\""},
     {"[two words] [x] []", "[] [a  b] []"},
     {},
     kArgumentScripts},
    {"AMissingParameterIsAnEmptyArgument",
     {"swap.nsh a", "echo [%1] [%9]"},
     {"[] [a] []", "\n[] []\n"},
     {"[a] [] []"},
     kArgumentScripts},
    {"ACaretAtTheLineEndIsDropped",
     {"echo [a^] ab^", "echo x ^"},
     {"[a] ab", "\nx\n"},
     {"ab^", "x ^"}},
    // echo prints %lasterror% and leaves it for the next line to test.
    {"EchoLeavesLastErrorAsItWas",
     {"Missing.efi", "echo A %lasterror%", "echo B %lasterror%", "echo", "echo C %lasterror%"},
     {"A 0xE", "B 0xE", "C 0xE"}},
    // The line that runs a script leaves %lasterror% as the script's lines
    // left it: a script of echo lines keeps the status from before it.
    {"AScriptLeavesLastErrorAsItsLinesLeftIt",
     {"Missing.efi", "sub\\inner.nsh", "echo A %lasterror%", "sub\\ends.nsh", "echo B %lasterror%",
      "Velmora.efi", "sub\\inner.nsh", "echo C %lasterror%"},
     {"A 0xE", "B 0x7", "C 0x0"}},
    {"NulTakesTheOutputAndMakesNoFile",
     {"echo x > NUL", "echo y >a nul", "Velmora.efi > Nul", "echo A %lasterror%",
      "sub\\inner.nsh 2> NUL > NUL", "ls"},
     {"A 0x0", "Velmora.efi"},
     {"NUL", "nul", "inner ", "ODRIX"}},
    // A line that does not read ends its script there; the script that
    // called it goes on. A pipe reads, and is only not run.
    {"ALineThatDoesNotReadEndsItsScript",
     {"bad1.nsh", "echo A %lasterror%", "bad2.nsh", "bad3.nsh", "bad4.nsh", "echo B %lasterror%"},
     {"Script Error Status: Invalid Parameter (line number 2)", "A 0x2",
      "Script Error Status: Invalid Parameter (line number 1)",
      "Pipes ('|') and input redirection ('<') are not supported here.", "pipe goes on", "B 0x3"},
     {"not reached"},
     {{"bad1.nsh", "@echo first\r\n@echo \"open\r\n@echo not reached\r\n"},
      {"bad2.nsh", "@echo x >\r\n@echo not reached\r\n"},
      {"bad3.nsh", "@echo a > f1.txt > f2.txt\r\n@echo not reached\r\n"},
      {"bad4.nsh", "@echo a | echo b\r\n@echo pipe goes on\r\n"}}},
    // A number past what a UINTN holds is refused, not taken modulo 2^64
    // (cls would take the first as 1, exit the second as 7).
    {"NumbersPastTheLargestAreRefused",
     {"cls 18446744073709551617", "echo A %lasterror%", "exit 0x10000000000000007",
      "echo B %lasterror%"},
     {"A 0x2", "B 0x2"}},
    // Programs started by shells run one inside another (the probe's
    // Execute here, a shell started by a shell on a machine) four deep at
    // most: they all share the firmware's one stack, and a copy of the
    // shell counts them in a count every copy finds by its protocol and
    // through the images' parents, not in its own globals.
    {"ProgramsNestFourDeepAtMost",
     {"VelmoraProbe.efi 07 VelmoraProbe.efi 07 VelmoraProbe.efi 07 echo three deep",
      "VelmoraProbe.efi 07 VelmoraProbe.efi 07 VelmoraProbe.efi 07 VelmoraProbe.efi 07 "
      "VelmoraProbe.efi 07 echo five deep",
      "echo A %lasterror%"},
     {"three deep", "' is not started: programs started by shells nest 4",
      "status=0x8000000000000009", "A 0x0"},
     {"five deep"}},
    // A loader chooses the parent of what it loads: each probe here has the
    // shell start the next one as its topmost ancestor's, an image no shell
    // started. The count is the shells' own all the same.
    {"ALoaderChoosingTheTopmostParentNestsNoDeeper",
     {"VelmoraProbe.efi -top VelmoraProbe.efi -top VelmoraProbe.efi -top echo three deep",
      "VelmoraProbe.efi -top VelmoraProbe.efi -top VelmoraProbe.efi -top VelmoraProbe.efi -top "
      "VelmoraProbe.efi -top echo five deep",
      "echo A %lasterror%"},
     {"three deep", "' is not started: programs started by shells nest 4",
      "status=0x8000000000000009", "A 0x0"},
     {"five deep"}},
    // exit's code is a status whole, every bit of it, the top one too; one
    // a UINTN does not hold is refused.
    {"ExitKeepsEveryBitOfItsCode",
     {"code.nsh 0x8000000000000000", "echo A %lasterror%", "code.nsh 0xFFFFFFFFFFFFFFFF",
      "echo B %lasterror%", "code.nsh 0x80000000", "echo C %lasterror%",
      "code.nsh 0x10000000000000000", "echo D %lasterror%", "bare.nsh", "echo E %lasterror%",
      "code.nsh 12x", "echo F %lasterror%"},
     {"A 0x8000000000000000\n", "B 0xFFFFFFFFFFFFFFFF\n", "C 0x80000000\n", "D 0x2\n", "E 0x0\n",
      "F 0x2\n"},
     {},
     {{"code.nsh", "@exit /b %1\r\n"}, {"bare.nsh", "@Missing.efi\r\n@exit /b\r\n"}}},
    // A script for the firmware's shell that chooses its lines with if, for
    // or goto is not run at all, rather than every line of it; its first
    // such line is named. One that a variable makes is seen only as it runs:
    // that line ends its script.
    {"AScriptWithAFlowCommandIsNotRunAtAll",
     {"flow.nsh a", "echo A %lasterror%", "fromvar.nsh goto", "echo B %lasterror%"},
     {"'\\flow.nsh' is not run: its line 2 is 'if', and this shell runs no if, else,",
      "Script Error Status: Unsupported (line number 2)", "A 0x3", "before",
      "'goto' is not run: this shell runs no if", "B 0x3"},
     {"first", "inside", "outside", "after"},
     {{"flow.nsh",
       "@echo first\r\n@if %1 == a then\r\n@echo inside\r\n@endif\r\n@echo outside\r\n"},
      {"fromvar.nsh", "@echo before\r\n@%1 x\r\n@echo after\r\n"}}},
    {"ExitFromANestedScriptEndsOnlyIt",
     {"sub\\ends.nsh", "echo after %lasterror%"},
     {"after 0x7"},
     {"not reached"}},
    // type shows all of a file: a NUL inside it is a blank, not its end.
    {"TypeShowsWhatFollowsANul",
     {"type nul.txt", "echo A %lasterror%"},
     {"abc def\nA 0x0"},
     {},
     {{"nul.txt", std::string("abc\0def\r\n", 9)}}},
    {"TypeRefusesADirectory",
     {"type sub", "echo A %lasterror%"},
     {"'sub' is a directory: type shows files.", "A 0xF"},
     {"inner"}},
    // A file that can't be made, in a directory that is not there: the
    // line does not run.
    {"ATargetInNoDirectoryIsRefusedBeforeTheLineRuns",
     {"echo ran 2> nodir\\f.txt", "echo A %lasterror%"},
     {"'nodir\\f.txt' can't be written: Not Found", "A 0xE"},
     {"ran"}},
    {"ListingWhatIsNotThereSaysSo",
     {"ls nothere", "echo A %lasterror%"},
     {"'nothere' can't be listed: Not Found", "A 0xE"}},
    // Two streams to one file would each write over the other: the line is
    // refused before anything runs, and its script ends, as one that does
    // not read; names are compared as FAT compares them, in any case and
    // after the path is made.
    {"TwoStreamsToOneFileAreRefused",
     {"both.nsh", "echo A %lasterror%", "ascii.nsh", "append.nsh", "echo B %lasterror%",
      "ls > NUL 2> NUL", "echo C %lasterror%"},
     {"Output and errors can't be redirected to one file ('f.txt', 'f.txt').",
      "Script Error Status: Invalid Parameter (line number 1)", "A 0x2", "('f.txt', 'F.TXT').",
      "('sub\\..\\g.txt', 'G.txt')", "B 0x2", "C 0x0"},
     {"not reached", "both\n"},
     {{"both.nsh", "@echo both > f.txt 2> f.txt\r\n@echo not reached\r\n"},
      {"ascii.nsh", "@echo both >a f.txt 2> F.TXT\r\n@echo not reached\r\n"},
      {"append.nsh", "@echo both >> sub\\..\\g.txt 2>> G.txt\r\n@echo not reached\r\n"}}},
};

// A case prints as its name, not as its bytes (padding among them).
void PrintTo(const LineCase &Case, std::ostream *Out) { *Out << Case.Name; }

class ScriptLines : public ShellRun, public ::testing::WithParamInterface<LineCase> {};

TEST_P(ScriptLines, ShowWhatTheyDid) {
  std::vector<std::string> Lines = {"@echo -off"};
  Lines.insert(Lines.end(), GetParam().Lines.begin(), GetParam().Lines.end());
  Lines.push_back("exit");
  Script(Lines);
  Write(Disk / "sub" / "inner.nsh", "@echo inner %0 %1 %2\r\n");
  Write(Disk / "sub" / "ends.nsh", "@exit /b 7\r\necho not reached\r\n");
  for (const auto &[Name, Text] : GetParam().Files) {
    Write(Disk / Name, Text);
  }
  ASSERT_EQ(Run(), EFI_SUCCESS);
  ExpectOnScreen(Screen(), GetParam().Shown, GetParam().NotShown);
}

INSTANTIATE_TEST_SUITE_P(Shell, ScriptLines, ::testing::ValuesIn(kLines),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// At the prompt a flow command is refused the same way, and a program of
// that name is not started in its place.
TEST_F(ShellRun, AFlowCommandAtThePromptIsRefused) {
  fs::copy_file(VELMORA_HOST_IMAGE, Disk / "goto.efi");
  Type(u"goto end\recho A %lasterror%\rexit\r");
  ASSERT_EQ(Run(), EFI_SUCCESS);
  EXPECT_TRUE(Started().empty());
  ExpectOnScreen(Screen(), {"'goto' is not run: this shell runs no if", "A 0x3"},
                 {"Script Error Status"});
}

// startup.nsh too: none of it runs, and the prompt comes.
TEST_F(ShellRun, AStartupScriptWithAFlowCommandIsNotRun) {
  Script({"@echo -off", "echo first", "for %a in fs0 fs1", "endfor"});
  Type(u"echo USABLE\rexit\r");
  ASSERT_EQ(Run(), EFI_SUCCESS);
  ExpectOnScreen(Screen(), {"'\\startup.nsh' is not run: its line 3 is 'for'", "USABLE"},
                 {"first"});
}

TEST_F(ShellRun, ALineThatDoesNotReadEndsStartupNshAndTheShellStaysAtItsPrompt) {
  Script({"@echo -off", "echo before", "echo \"open", "echo not reached", "exit"});
  EXPECT_EQ(Run(), EFI_NOT_READY);
  EXPECT_NE(Screen().find("Script Error Status: Invalid Parameter (line number 3)"),
            std::string::npos)
      << Screen();
  EXPECT_EQ(Screen().find("not reached"), std::string::npos) << Screen();
  EXPECT_NE(Screen().find("FS0:\\>"), std::string::npos) << Screen();
}

// A script run with its output redirected: each line's output, and each
// line shown while echo is on, goes to the file, after one another; a line
// that redirects itself writes its own file; nothing reaches the screen.
struct ScriptRedirectCase {
  const char *Name;
  std::string Script; // sub\run.nsh
  std::string Line;
  std::vector<std::pair<std::string, std::vector<UINT8>>> Files;
};

std::vector<UINT8> AsciiFile(std::string_view Text) { return {Text.begin(), Text.end()}; }

const ScriptRedirectCase kScriptRedirects[] = {
    {"Ucs2",
     "@echo one\r\n@echo two\r\n",
     "sub\\run.nsh > out.txt",
     {{"out.txt", Ucs2File(u"one\r\ntwo\r\n")}}},
    {"Ascii",
     "@echo one\r\n@echo two\r\n",
     "sub\\run.nsh >a out.txt",
     {{"out.txt", AsciiFile("one\r\ntwo\r\n")}}},
    {"ShownLinesToo",
     "echo -on\r\necho shown\r\n@echo -off\r\n",
     "sub\\run.nsh > out.txt",
     {{"out.txt", Ucs2File(u"FS0:\\> echo shown\r\nshown\r\n")}}},
    {"ALineWithItsOwnFile",
     "@echo a\r\n@echo b > own.txt\r\n@echo c\r\n",
     "sub\\run.nsh > out.txt",
     {{"out.txt", Ucs2File(u"a\r\nc\r\n")}, {"own.txt", Ucs2File(u"b\r\n")}}},
    {"NestedScripts",
     "@echo outer\r\n@sub\\inner.nsh x\r\n",
     "sub\\run.nsh >> out.txt",
     {{"out.txt", Ucs2File(u"outer\r\ninner FS0:\\sub\\inner.nsh x \r\n")}}},
    {"ErrorsStayOnTheScreen",
     "@echo kept\r\n@Missing.efi\r\n",
     "sub\\run.nsh > out.txt",
     {{"out.txt", Ucs2File(u"kept\r\n")}}},
};

void PrintTo(const ScriptRedirectCase &Case, std::ostream *Out) { *Out << Case.Name; }

class ScriptRedirects : public ShellRun,
                        public ::testing::WithParamInterface<ScriptRedirectCase> {};

TEST_P(ScriptRedirects, PutTheScriptsOutputInTheFile) {
  Script({"@echo -off", GetParam().Line, "exit"});
  Write(Disk / "sub" / "run.nsh", GetParam().Script);
  Write(Disk / "sub" / "inner.nsh", "@echo inner %0 %1 %2\r\n");
  ASSERT_EQ(Run(), EFI_SUCCESS);
  for (const auto &[Name, Bytes] : GetParam().Files) {
    EXPECT_EQ(FileBytes(Disk / Name), Bytes) << Name;
  }
  const std::string Shown = Screen();
  for (const char *Text : {"one", "two", "shown", "outer", "inner", "kept"}) {
    EXPECT_EQ(Shown.find(Text), std::string::npos) << Text << " reached the screen\n" << Shown;
  }
  if (std::string_view(GetParam().Name) == "ErrorsStayOnTheScreen") {
    EXPECT_NE(Shown.find("'Missing.efi' is not a command or program here."), std::string::npos)
        << Shown;
  }
}

INSTANTIATE_TEST_SUITE_P(Shell, ScriptRedirects, ::testing::ValuesIn(kScriptRedirects),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(ShellRun, AProgramInARedirectedScriptWritesTheFileToo) {
  Script({"@echo -off", "sub\\labels.nsh > labels.txt", "exit"});
  Write(Disk / "sub" / "labels.nsh", "@Velmora.efi\r\n");
  ASSERT_EQ(Run(), EFI_SUCCESS);
  ExpectLabelsInFileOnly(Disk / "labels.txt");
}

// The echo a script sets: scripts it calls share it, and the prompt's is
// as it was once the script started from there is over (startup.nsh's
// `echo -off` leaves the scripts typed afterwards shown).
struct EchoCase {
  const char *Name;
  std::u16string Typed; // at the prompt after startup.nsh, which ends with echo off
  std::vector<std::string> Shown;
  std::vector<std::string> NotShown;
};

const EchoCase kEchoes[] = {
    {"StartupsEchoOffEndsWithIt", u"shown.nsh\r", {"FS0:\\> echo shown-line"}, {}},
    {"ThePromptsEchoOffHoldsForItsScripts",
     u"echo -off\rshown.nsh\r",
     {"shown-line"},
     {"> echo shown-line"}},
    {"AScriptsEchoOnEndsWithIt",
     u"echo -off\rechoon.nsh\rshown.nsh\recho\r",
     {"Echo is off."},
     {"> echo shown-line"}},
    {"ACalledScriptsEchoHoldsInItsCaller",
     u"caller.nsh\r",
     {"FS0:\\> echooff.nsh", "FS0:\\> echo -off", "shown-line"},
     {"> echo shown-line"}},
    // Only echo's own line: the prompt shows the typed one too.
    {"PercentDigitsAtThePromptStay", u"echo [%1] %0\r", {"\n[%1] %0\n"}, {}},
};

void PrintTo(const EchoCase &Case, std::ostream *Out) { *Out << Case.Name; }

class Echoes : public ShellRun, public ::testing::WithParamInterface<EchoCase> {};

TEST_P(Echoes, LastAsLongAsTheirScript) {
  Script({"@echo -off", "echo startup"});
  Write(Disk / "shown.nsh", "echo shown-line\r\n");
  Write(Disk / "echoon.nsh", "echo -on\r\n");
  Write(Disk / "echooff.nsh", "echo -off\r\n");
  Write(Disk / "caller.nsh", "echooff.nsh\r\nshown.nsh\r\n");
  Type(GetParam().Typed + u"exit\r");
  ASSERT_EQ(Run(), EFI_SUCCESS);
  ExpectOnScreen(Screen(), GetParam().Shown, GetParam().NotShown);
}

INSTANTIATE_TEST_SUITE_P(Shell, Echoes, ::testing::ValuesIn(kEchoes),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(ShellRun, AnImageTheFirmwareRefusesIsReportedAndNotStarted) {
  Config.Firmware.Refused = {u"Velmora.efi"};
  Script({"@echo -off", "Velmora.efi", "echo A %lasterror%", "exit"});
  ASSERT_EQ(Run(), EFI_SUCCESS);
  EXPECT_TRUE(Started().empty());
  const std::string Shown = Screen();
  EXPECT_NE(Shown.find("Command Error Status: Access Denied"), std::string::npos) << Shown;
  // The status LoadImage gave, at the host's width.
  EXPECT_NE(Shown.find("A 0x800000000000000F"), std::string::npos) << Shown;
}

TEST_F(ShellRun, RedirectionsWriteFilesOfTheVolume) {
  Script({"@echo -off", "echo first > out.txt", "echo second >> out.txt", "echo plain >a asc.txt",
          "echo again >> asc.txt", "Velmora.efi > labels.txt", "echo B %lasterror% > status.txt",
          "exit"});
  ASSERT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(FileBytes(Disk / "out.txt"), Ucs2File(u"first\r\nsecond\r\n"));
  // The second write to an ASCII file is UCS-2: `>>` looks only at whether
  // the file is empty.
  std::vector<UINT8> Ascii = FileBytes(Disk / "asc.txt");
  EXPECT_EQ(std::string(Ascii.begin(), Ascii.begin() + 7), "plain\r\n");
  EXPECT_EQ(FileBytes(Disk / "status.txt"), Ucs2File(u"B 0x0\r\n"));
  ExpectLabelsInFileOnly(Disk / "labels.txt");
}

std::string Text(const std::vector<UINT8> &Bytes) { return {Bytes.begin(), Bytes.end()}; }

// The names in the volume's root that hold Part.
std::vector<std::string> NamesWith(const fs::path &Folder, std::string_view Part) {
  std::vector<std::string> Names;
  for (const auto &Entry : fs::directory_iterator(Folder)) {
    if (Entry.path().filename().string().find(Part) != std::string::npos) {
      Names.push_back(Entry.path().filename().string());
    }
  }
  return Names;
}

// type reads what the file held when it began, not what it adds to it:
// once a volume of 64 KiB, full.
TEST_F(ShellRun, TypingAFileOntoItsEndAddsOneCopy) {
  Write(Disk / "f.txt", Text(Ucs2File(u"one\r\n")));
  Config.Firmware.Rooms = {{0, 64 * 1024}};
  Script({"@echo -off", "type f.txt >> f.txt", "echo A %lasterror%", "exit"});
  ASSERT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(FileBytes(Disk / "f.txt"), Ucs2File(u"one\r\none\r\n"));
  EXPECT_NE(Screen().find("A 0x0"), std::string::npos) << Screen();
}

// A write the volume has no room for fails the line, and the file it was
// to replace is as it was: the new text is written beside it and goes.
TEST_F(ShellRun, AWriteThatFailsFailsTheLineAndTheOldFileStays) {
  Write(Disk / "big.txt", std::string(400, 'x'));
  Write(Disk / "old.txt", Text(Ucs2File(u"old\r\n")));
  Config.Firmware.Rooms = {{0, 300}};
  Script({"@echo -off", "type big.txt > old.txt", "echo A %lasterror%", "echo more >> old.txt",
          "echo B %lasterror%", "echo again > old.txt", "echo C %lasterror%", "exit"});
  ASSERT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(FileBytes(Disk / "old.txt"), Ucs2File(u"old\r\n"));
  EXPECT_EQ(NamesWith(Disk, "~"), std::vector<std::string>{});
  ExpectOnScreen(Screen(), {"'old.txt' can't be written: Volume Full\nA 0xB",
                            "'old.txt' can't be written: Volume Full\nB 0xB",
                            "'old.txt' can't be written: Volume Full\nC 0xB"});
}

// A line whose command is not found, whose image the firmware refuses, or
// whose script is too large to run leaves its files as they were and makes
// none; what it says on a redirected error stream is that file's.
TEST_F(ShellRun, ARedirectionOfWhatDoesNotRunLeavesItsFile) {
  Write(Disk / "k.txt", Text(Ucs2File(u"kept\r\n")));
  Write(Disk / "big.nsh", "@echo big\r\n");
  Config.Firmware.Refused = {u"Velmora.efi"};
  Config.Firmware.SizeClaims = {{0, u"\\big.nsh", SHELL_MAX_SCRIPT_SIZE + 1}};
  Script({"@echo -off", "nosuchprog > k.txt", "echo A %lasterror%", "Velmora.efi > k.txt",
          "echo B %lasterror%", "big.nsh > k.txt", "nosuchprog >> k.txt", "nosuchprog > new.txt",
          "nosuchprog 2> err.txt", "exit"});
  ASSERT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(FileBytes(Disk / "k.txt"), Ucs2File(u"kept\r\n"));
  EXPECT_FALSE(fs::exists(Disk / "new.txt"));
  EXPECT_EQ(FileBytes(Disk / "err.txt"),
            Ucs2File(u"'nosuchprog' is not a command or program here.\r\n"));
  ExpectOnScreen(Screen(), {"A 0xE", "B 0x800000000000000F", "'\\big.nsh' is too large to run"});
}

// A line that runs replaces the file whole once it is over, and leaves no
// other: type can show the old file into its own place, and a command
// that writes nothing leaves the byte-order mark.
TEST_F(ShellRun, ALineThatRunsReplacesItsFileOnceItIsOver) {
  Write(Disk / "k.txt", Text(Ucs2File(u"kept\r\n")));
  Write(Disk / "e.txt", "old text");
  Write(Disk / "a.txt", "old text");
  Script({"@echo -off", "type k.txt > k.txt", "echo A %lasterror%", "set -v x y > e.txt",
          "echo new >a a.txt", "exit"});
  ASSERT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(FileBytes(Disk / "k.txt"), Ucs2File(u"kept\r\n"));
  EXPECT_EQ(FileBytes(Disk / "e.txt"), Ucs2File(u""));
  EXPECT_EQ(Text(FileBytes(Disk / "a.txt")), "new\r\n");
  EXPECT_EQ(NamesWith(Disk, "~"), std::vector<std::string>{});
  EXPECT_NE(Screen().find("A 0x0"), std::string::npos) << Screen();
}

// Where the file system renames no file, the new text is copied into the
// old one's place once it is whole, and the file beside it goes.
TEST_F(ShellRun, WithoutRenamesTheNewTextIsCopiedIntoPlace) {
  Write(Disk / "k.txt", Text(Ucs2File(u"kept\r\n")));
  Config.Firmware.RenamesRefused = {0};
  Script({"@echo -off", "type k.txt > k.txt", "echo new >> k.txt", "echo A %lasterror%", "exit"});
  ASSERT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(FileBytes(Disk / "k.txt"), Ucs2File(u"kept\r\nnew\r\n"));
  EXPECT_EQ(NamesWith(Disk, "~"), std::vector<std::string>{});
  EXPECT_NE(Screen().find("A 0x0"), std::string::npos) << Screen();
}

// Two streams to one file: the line is refused before either file is
// touched, in a script and at the prompt.
TEST_F(ShellRun, TwoStreamsToOneFileTouchNeither) {
  Write(Disk / "f.txt", Text(Ucs2File(u"kept\r\n")));
  Script({"@echo -off", "echo startup"});
  // FAT's collation folds the Latin letters past ASCII too.
  Type(u"echo both > f.txt 2> F.TXT\recho A %lasterror%\recho both >a g.txt 2>> fs0:g.txt\r"
       u"echo both > \u00C9t\u00E9.txt 2> \u00E9T\u00C9.TXT\rexit\r");
  ASSERT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(FileBytes(Disk / "f.txt"), Ucs2File(u"kept\r\n"));
  EXPECT_FALSE(fs::exists(Disk / "g.txt"));
  ExpectOnScreen(Screen(),
                 {"Output and errors can't be redirected to one file ('f.txt', 'F.TXT').\nFS0",
                  "A 0x2", "('g.txt', 'fs0:g.txt')", "('?t?.txt', '?T?.TXT')"},
                 {"\nboth\n"});
}

// A script whose entry claims more than its chain of clusters holds: the
// file system fails the read, and the shell says which script and why.
TEST_F(ShellRun, AScriptPastItsClustersIsNamedAndFails) {
  Write(Disk / "chain.nsh", "@echo ran\r\n");
  Config.Firmware.SizeClaims = {{0, u"\\chain.nsh", 4096, true}};
  Script({"@echo -off", "chain.nsh", "echo A %lasterror%", "exit"});
  ASSERT_EQ(Run(), EFI_SUCCESS);
  ExpectOnScreen(Screen(), {"'\\chain.nsh' can't be read: Volume Corrupt\nA 0xA"}, {"ran"});
}

// The probe hands Execute the firmware shell's options before its command,
// as it would to start a shell of its own: the command runs here, in this
// shell, and the probe reads the console as Velmora left it.
TEST_F(ShellRun, ExecuteRunsAProgramsCommandLine) {
  Script({"@echo -off", "VelmoraProbe.efi 0x1F -nomap -noversion Velmora.efi", "exit"});
  ASSERT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(Started(), (std::vector<std::string>{"\\Velmora.efi 0", "\\VelmoraProbe.efi 0"}));
  EXPECT_NE(Screen().find("PROBE execute=0x0 status=0x0 attribute=0x1F cursor=25,12"),
            std::string::npos)
      << Screen();
  const velmora::labels::Label &First = velmora::labels::kLabels[0];
  EXPECT_EQ(Machine().ConOut().At(First.column, First.row).Attribute,
            velmora::labels::attributeFor(First, 0x1F));
  // Velmora was loaded for the probe, whose Execute ran its line.
  const std::vector<Sim::Call> Loads = Machine().Log().Of(Sim::CallKind::LoadImage);
  ASSERT_EQ(Loads.size(), 2u);
  EXPECT_EQ(Loads[0].Agent, Machine().ImageHandle());
  EXPECT_EQ(Loads[1].Agent, Loads[0].Handle);
}

// With its output in a file, a program's cursor moves and colours stay off
// the screen too, and the system table is whole again afterwards.
TEST_F(ShellRun, AProgramWithItsOutputInAFileLeavesTheScreenAlone) {
  Script({"@echo -off", "Velmora.efi > labels.txt", "exit"});
  ASSERT_EQ(Run(), EFI_SUCCESS);
  for (const Sim::Call &Each : Machine().Log().Of(Sim::CallKind::SetCursorPosition)) {
    EXPECT_NE(Each.Args, (std::vector<UINTN>{4, 4})) << "a label's place reached the screen";
  }
  for (const Sim::Call &Each : Machine().Log().Of(Sim::CallKind::SetAttribute)) {
    EXPECT_EQ(Each.Args, std::vector<UINTN>{EFI_LIGHTGRAY}) << "a label's colour reached it";
  }
  EFI_SYSTEM_TABLE *System = Machine().SystemTable();
  EXPECT_EQ(System->ConOut, Machine().ConOut().Protocol());
  EFI_TABLE_HEADER Sealed = System->Hdr;
  Sim::SealTableHeader(System->Hdr, Sealed.Signature, Sealed.HeaderSize);
  EXPECT_EQ(System->Hdr.CRC32, Sealed.CRC32) << "the table's CRC was not made again";
}

TEST_F(ShellRun, StartupScriptComesOnlyFromTheShellsOwnVolume) {
  Script({"@echo -off", "echo OWN", "exit"});
  Write(AnotherVolume() / "startup.nsh", "@echo -off\r\necho OTHER\r\nexit\r\n");
  ASSERT_EQ(Run(), EFI_SUCCESS);
  EXPECT_NE(Screen().find("OWN"), std::string::npos);
  EXPECT_EQ(Screen().find("OTHER"), std::string::npos);

  Config.Firmware.LoadedFrom = 1;
  ASSERT_EQ(Run(), EFI_SUCCESS);
  EXPECT_NE(Screen().find("OTHER"), std::string::npos);
  EXPECT_EQ(Screen().find("OWN"), std::string::npos);
}

// Nor does it stand on another disk: a name typed finds no file of fs0:'s
// until fs0: is named.
TEST_F(ShellRun, WithoutAVolumeOfItsOwnNoScriptRunsAndNoDiskIsCurrent) {
  Script({"@echo -off", "echo OWN", "exit"});
  Config.Firmware.LoadedFrom.reset();
  Type(u"Velmora.efi\recho A %lasterror%\r");
  // The prompt ends the shell when the keys run out.
  EXPECT_EQ(Run(), EFI_NOT_READY);
  EXPECT_TRUE(Started().empty());
  EXPECT_EQ(Screen().find("OWN"), std::string::npos);
  EXPECT_NE(Screen().find("Shell> Velmora.efi\n'Velmora.efi' is not a command or program here."),
            std::string::npos)
      << Screen();
  EXPECT_NE(Screen().find("A 0xE"), std::string::npos) << Screen();
  EXPECT_EQ(Screen().find("FS0:"), std::string::npos) << Screen();
}

// Its own volume behind more file systems than any list of a fixed length
// would hold: found by its handle all the same, its script runs, and a
// name typed is its own volume's file, not the first disk's.
TEST_F(ShellRun, ItsOwnVolumeIsFoundBehindThirtyThreeOthers) {
  constexpr UINTN Ahead = 33;
  Script({"@echo -off", "echo OWN"});
  std::vector<fs::path> Volumes;
  for (UINTN Index = 0; Index < Ahead; Index++) {
    Others.push_back(Disk.string() + "-ahead-" + std::to_string(Index));
    fs::create_directories(Others.back());
    Write(Others.back() / "startup.nsh", "@echo -off\r\necho OTHER\r\n");
    Write(Others.back() / "Velmora.efi", "Not an image: another disk's.");
    Volumes.push_back(Others.back());
  }
  Volumes.push_back(Disk);
  Config.Firmware.Volumes = Volumes;
  Config.Firmware.LoadedFrom = Ahead;
  Type(u"Velmora.efi\recho A %lasterror%\rexit\r");
  ASSERT_EQ(Run(), EFI_SUCCESS);
  EXPECT_NE(Screen().find("OWN"), std::string::npos) << Screen();
  EXPECT_EQ(Screen().find("OTHER"), std::string::npos) << Screen();
  EXPECT_EQ(Started(), std::vector<std::string>{"\\Velmora.efi 0"});
  EXPECT_NE(Screen().find("FS33:\\> echo A"), std::string::npos) << Screen();
  EXPECT_NE(Screen().find("A 0x0"), std::string::npos) << Screen();
}

// A script whose directory entry lies about its size, or that is larger
// than a script may be: the file system returns only what the file holds.
// A claim above the cap is refused in one line before anything is read, in
// 64 bits (a 32-bit size plus one is 0); under it, the script is what the
// file system returned. Either way the prompt still works.
struct ScriptSizeCase {
  const char *Name;
  UINT64 Bytes;                  // what the file holds: its last line shows RAN
  std::optional<UINT64> Claimed; // what its entry says, if not that
  bool Runs;
};

constexpr UINT64 kCap = SHELL_MAX_SCRIPT_SIZE;
constexpr UINT64 kSmall = 64;

const ScriptSizeCase kScriptSizes[] = {
    {"ClaimsAllOnes", kSmall, 0xFFFFFFFFFFFFFFFF, false},
    {"ClaimsAllOnesIn32Bits", kSmall, 0xFFFFFFFF, false},
    {"ClaimsOneByteOverTheCap", kSmall, kCap + 1, false},
    {"ClaimsMoreThanItHolds", kSmall, 4096, true},
    {"HoldsAsMuchAsTheCap", kCap, std::nullopt, true},
    {"HoldsOneByteMore", kCap + 1, std::nullopt, false},
};

void PrintTo(const ScriptSizeCase &Case, std::ostream *Out) { *Out << Case.Name; }

class ScriptSizes : public ShellRun, public ::testing::WithParamInterface<ScriptSizeCase> {};

TEST_P(ScriptSizes, AreCheckedBeforeAnythingIsRead) {
  const ScriptSizeCase &Case = GetParam();
  // Comment lines fill the script up to its size, with the echo last.
  const std::string Head = "@echo -off\r\n";
  const std::string Tail = "echo RAN\r\n";
  std::string Text = Head;
  while (Text.size() + Tail.size() < Case.Bytes) {
    const size_t Room = Case.Bytes - Tail.size() - Text.size();
    const size_t Line = std::min<size_t>(Room, 1000);
    Text += Line < 3 ? std::string(Line, '\n') : "#" + std::string(Line - 3, 'x') + "\r\n";
  }
  Text += Tail;
  ASSERT_EQ(Text.size(), Case.Bytes);
  Write(Disk / "startup.nsh", Text);
  if (Case.Claimed) {
    Config.Firmware.SizeClaims = {{0, u"\\startup.nsh", *Case.Claimed}};
  }
  Type(u"echo USABLE\rexit\r");
  ASSERT_EQ(Run(), EFI_SUCCESS);
  const std::string Shown = Flat();
  const std::string Refusal = "'\\startup.nsh' is too large to run: its entry says " +
                              std::to_string(Case.Claimed.value_or(Case.Bytes)) +
                              " bytes, a script has at most " + std::to_string(kCap) + ".";
  EXPECT_EQ(Shown.find(Refusal) != std::string::npos, !Case.Runs) << Shown;
  const std::string Rows = "\n" + Screen();
  EXPECT_EQ(Rows.find("\nRAN\n") != std::string::npos, Case.Runs) << Rows;
  EXPECT_NE(Rows.find("\nUSABLE\n"), std::string::npos) << "the prompt did not take a line" << Rows;
}

INSTANTIATE_TEST_SUITE_P(Shell, ScriptSizes, ::testing::ValuesIn(kScriptSizes),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(ShellRun, ThePromptEditsALineAndKeepsAHistory) {
  const EFI_INPUT_KEY Left = {SCAN_LEFT, 0};
  const EFI_INPUT_KEY Up = {SCAN_UP, 0};
  std::vector<EFI_INPUT_KEY> Keys = Sim::KeysOf(u"Velmoxx\b\bra.efi\r");
  for (const auto &Part :
       {Sim::KeysOf(u"echo [%lasterror%] ac"), std::vector{Left}, Sim::KeysOf(u"b\r"),
        std::vector{Up, Up}, Sim::KeysOf(u"\r"), Sim::KeysOf(u"exit 0x5\r")}) {
    Keys.insert(Keys.end(), Part.begin(), Part.end());
  }
  Config.Firmware.Keys = Keys;
  EXPECT_EQ(Run(), static_cast<EFI_STATUS>(5));
  // Velmora ran twice: typed, then again from the history.
  EXPECT_EQ(Started(), (std::vector<std::string>{"\\Velmora.efi 0", "\\Velmora.efi 0"}));
  EXPECT_NE(Screen().find("[0x0] abc"), std::string::npos) << Screen();
}

// A program reading its standard input, the console: the keys typed, the
// probe's BufferSize (and how many reads), and what each read answered.
struct ReadCase {
  const char *Name;
  std::string Size;
  std::vector<EFI_INPUT_KEY> Keys;
  std::vector<std::string> Reports;
  // On the screen besides: the line as it was echoed, then the line end
  // Enter gave it, before the probe's report.
  std::vector<std::string> Shown = {};
};

std::vector<EFI_INPUT_KEY> operator+(std::vector<EFI_INPUT_KEY> A,
                                     const std::vector<EFI_INPUT_KEY> &B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

const EFI_INPUT_KEY kLeftKey = {SCAN_LEFT, 0};
const EFI_INPUT_KEY kEndKey = {SCAN_END, 0};
const EFI_INPUT_KEY kUpKey = {SCAN_UP, 0};
const EFI_INPUT_KEY kDeleteKey = {SCAN_DELETE, 0};
// Whatever the terminal sends before a key: a scan code alone.
const EFI_INPUT_KEY kF1Key = {0x0B, 0};

const std::string kLongLine(300, 'x');
const std::string kWholeLine(255, 'x');
const std::string kTooSmall = "read=0x8000000000000005 size=4 touched=0 line=[]";

const ReadCase kReads[] = {
    {"ALineAtATimeWithoutItsLineEnd",
     "512",
     Sim::KeysOf(u"hellx\bo world\r"),
     {"read=0x0 size=22 touched=24 line=[hello world]"},
     {"hello world\n\nPROBE"}},
    {"EditedAsAtThePrompt",
     "512",
     Sim::KeysOf(u"ac") + std::vector{kLeftKey} + Sim::KeysOf(u"b") + std::vector{kEndKey, kF1Key} +
         Sim::KeysOf(u"dx") + std::vector{kDeleteKey} + Sim::KeysOf(u"\r"),
     {"read=0x0 size=8 touched=10 line=[abcd]"},
     {"abcd\n\nPROBE"}},
    {"AnEmptyLine", "512", Sim::KeysOf(u"\r"), {"read=0x0 size=0 touched=2 line=[]"}},
    {"ALineFeedEndsItToo", "512", Sim::KeysOf(u"ab\n"), {"read=0x0 size=4 touched=6 line=[ab]"}},
    {"LineAfterLine",
     "512 3",
     Sim::KeysOf(u"echo one\rtwo\r") + std::vector{kUpKey} + Sim::KeysOf(u"s\r"),
     {"read=0x0 size=16 touched=18 line=[echo one]", "read=0x0 size=6 touched=8 line=[two]",
      "read=0x0 size=8 touched=10 line=[twos]"}},
    {"TheSmallestBufferTakesOneCharacter",
     "4",
     Sim::KeysOf(u"xyz\r"),
     {"read=0x0 size=2 touched=4 line=[x]"},
     {"x\n\nPROBE"}},
    {"AnOddSizeTakesItsWholeCharacters",
     "7",
     Sim::KeysOf(u"abcdef\r"),
     {"read=0x0 size=4 touched=6 line=[ab]"}},
    {"TooSmallForACharacterAndItsNul", "3", Sim::KeysOf(u"a\r"), {kTooSmall}},
    {"NothingAtAll", "0", {}, {kTooSmall}},
    {"TheLargestSizeTakesALine",
     "max",
     Sim::KeysOf(std::u16string(kLongLine.begin(), kLongLine.end()) + u"\r"),
     {"read=0x0 size=510 touched=512 line=[" + kWholeLine + "]"}},
    {"AllOnesOn32BitsTakesALine",
     "0xFFFFFFFF",
     Sim::KeysOf(std::u16string(kLongLine.begin(), kLongLine.end()) + u"\r"),
     {"read=0x0 size=510 touched=512 line=[" + kWholeLine + "]"}},
};

void PrintTo(const ReadCase &Case, std::ostream *Out) { *Out << Case.Name; }

class StandardInput : public ShellRun, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(StandardInput, ReadsTheConsoleALineAtATime) {
  Script({"@echo -off", "VelmoraProbe.efi -read " + GetParam().Size, "exit"});
  Config.Firmware.Keys = GetParam().Keys;
  ASSERT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(Started(), std::vector<std::string>{"\\VelmoraProbe.efi 0"});
  std::string Expected;
  for (const std::string &Report : GetParam().Reports) {
    Expected += Report + "\n";
  }
  EXPECT_EQ(Reports(), Expected) << Screen();
  ExpectOnScreen(Screen(), GetParam().Shown);
}

INSTANTIATE_TEST_SUITE_P(Shell, StandardInput, ::testing::ValuesIn(kReads),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// The probe's reads are a program's, not the prompt's: the lines typed for
// it are not in the prompt's history, nor the prompt's in its.
TEST_F(ShellRun, AProgramsLinesKeepAHistoryApartFromThePrompts) {
  // Up in the probe's first read finds none of the prompt's lines; in its
  // second, its own first; at the prompt, the prompt's last line.
  Config.Firmware.Keys = Sim::KeysOf(u"echo typed\rVelmoraProbe.efi -read 512 2\r") +
                         std::vector{kUpKey} + Sim::KeysOf(u"mine\r") + std::vector{kUpKey} +
                         Sim::KeysOf(u"\r") + std::vector{kUpKey} + Sim::KeysOf(u"\r") +
                         Sim::KeysOf(u"again\r\rexit\r");
  ASSERT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(Started(), (std::vector<std::string>{"\\VelmoraProbe.efi 0", "\\VelmoraProbe.efi 0"}));
  EXPECT_EQ(Reports(), "read=0x0 size=8 touched=10 line=[mine]\n"
                       "read=0x0 size=8 touched=10 line=[mine]\n"
                       "read=0x0 size=10 touched=12 line=[again]\n"
                       "read=0x0 size=0 touched=2 line=[]\n")
      << Screen();
}

struct ResetCase {
  const char *Name;
  std::string Line;
  EFI_RESET_TYPE Type;
};

const ResetCase kResets[] = {
    {"Cold", "reset", EfiResetCold},
    {"ColdAsked", "reset -c", EfiResetCold},
    {"Warm", "reset -w", EfiResetWarm},
    {"Shutdown", "reset -s", EfiResetShutdown},
};

void PrintTo(const ResetCase &Case, std::ostream *Out) { *Out << Case.Name; }

class Resets : public ShellRun, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(Resets, GoThroughResetSystem) {
  Script({"@echo -off", GetParam().Line, "echo not reached"});
  // A reset that comes back ends the shell: it does not go on as if the
  // machine had restarted.
  EXPECT_EQ(Run(), EFI_DEVICE_ERROR);
  EXPECT_EQ(Machine().ResetType(), GetParam().Type);
  EXPECT_EQ(Screen().find("not reached"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Shell, Resets, ::testing::ValuesIn(kResets),
                         [](const auto &Info) { return std::string(Info.param.Name); });

} // namespace
