// The shell's protocol side in the simulated firmware: the host build of
// the shell, the very code the images are made of, started on a machine
// with a folder as its volume; it runs startup.nsh or what is typed, starts
// the host build of Velmora from the volume through LoadImage and
// StartImage, and Velmora paints its labels through the shell's protocols.
#include <gtest/gtest.h>

#include <Labels/Labels.h>
#include <Protocol/Shell.h>
#include <Sim/Machine.h>

#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const Sim::HostImage &ShellImage() {
  static const Sim::HostImage Image(VELMORA_SHELL_HOST_IMAGE);
  return Image;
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
  std::vector<std::string> Started() {
    std::vector<std::string> Names;
    for (const auto &Image : Built->Boot().Started()) {
      Names.push_back(Narrow(Image.Path) + " " + std::to_string(Image.Status));
    }
    return Names;
  }
  std::vector<UINT8> FileBytes(const fs::path &File) {
    std::ifstream In(File, std::ios::binary);
    return std::vector<UINT8>(std::istreambuf_iterator<char>(In), {});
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

// Script lines and what the screen shows for them.
struct LineCase {
  const char *Name;
  std::vector<std::string> Lines;
  std::vector<std::string> Shown;
  std::vector<std::string> NotShown = {};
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
     {"inner sub\\inner.nsh one t w o", "after"}},
    {"ExitFromANestedScriptEndsOnlyIt",
     {"sub\\ends.nsh", "echo after %lasterror%"},
     {"after 0x7"},
     {"not reached"}},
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
  ASSERT_EQ(Run(), EFI_SUCCESS);
  const std::string Shown = Screen();
  for (const std::string &Text : GetParam().Shown) {
    EXPECT_NE(Shown.find(Text), std::string::npos) << "not shown: " << Text << "\n" << Shown;
  }
  for (const std::string &Text : GetParam().NotShown) {
    EXPECT_EQ(Shown.find(Text), std::string::npos) << "shown: " << Text << "\n" << Shown;
  }
}

INSTANTIATE_TEST_SUITE_P(Shell, ScriptLines, ::testing::ValuesIn(kLines),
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
  std::vector<UINT8> Labels = FileBytes(Disk / "labels.txt");
  std::u16string Text;
  for (size_t Index = 2; Index + 1 < Labels.size(); Index += 2) {
    Text += static_cast<char16_t>(Labels[Index] | (Labels[Index + 1] << 8));
  }
  for (const velmora::labels::Label &Label : velmora::labels::kLabels) {
    EXPECT_NE(Narrow(Text).find(Label.text), std::string::npos) << Label.text;
  }
  EXPECT_EQ(Screen().find("ODRIX"), std::string::npos) << "the labels' text reached the screen";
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

TEST_F(ShellRun, WithoutAVolumeOfItsOwnNoScriptRuns) {
  Script({"@echo -off", "echo OWN", "exit"});
  Config.Firmware.LoadedFrom.reset();
  // Nobody types: the prompt ends the shell when the keys run out.
  EXPECT_EQ(Run(), EFI_NOT_READY);
  EXPECT_EQ(Screen().find("OWN"), std::string::npos);
  EXPECT_NE(Screen().find("FS0:\\>"), std::string::npos) << Screen();
}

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
