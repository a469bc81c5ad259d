// The kit's reference page (docs/kit-reference.md) against what it
// describes: every function a library header declares is on the page under
// that header's class, the page names no function its header lacks, and its
// classes are the platform description's. The readers are checked first on
// small texts holding the forms the real files use.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::filesystem::path SourceDir = VELMORA_SOURCE_DIR;

std::string ReadText(const std::filesystem::path &Path) {
  std::ifstream File(Path, std::ios::binary);
  if (!File) {
    ADD_FAILURE() << "can't read " << Path;
    return {};
  }
  std::ostringstream Text;
  Text << File.rdbuf();
  return Text.str();
}

// The header without its comments and preprocessor lines; string literals
// are kept.
std::string CodeOf(const std::string &Text) {
  std::string Code;
  bool LineStart = true;
  for (size_t At = 0; At < Text.size();) {
    char C = Text[At];
    if (LineStart && C == '#') {
      // A directive, with its continuation lines.
      while (At < Text.size() && Text[At] != '\n') {
        if (Text[At] == '\\' && At + 1 < Text.size() && Text[At + 1] == '\n') {
          At++;
        }
        At++;
      }
      continue;
    }
    if (C == '/' && At + 1 < Text.size() && Text[At + 1] == '/') {
      At = Text.find('\n', At);
      At = At == std::string::npos ? Text.size() : At;
      continue;
    }
    if (C == '/' && At + 1 < Text.size() && Text[At + 1] == '*') {
      size_t End = Text.find("*/", At + 2);
      At = End == std::string::npos ? Text.size() : End + 2;
      Code += ' ';
      continue;
    }
    if (C == '"' || C == '\'') {
      size_t End = At + 1;
      while (End < Text.size() && Text[End] != C) {
        End += Text[End] == '\\' ? 2 : 1;
      }
      Code.append(Text, At, End + 1 - At);
      At = End + 1;
      LineStart = false;
      continue;
    }
    Code += C;
    if (C == '\n') {
      LineStart = true;
    } else if (C != ' ' && C != '\t') {
      LineStart = false;
    }
    At++;
  }
  return Code;
}

std::string Trimmed(const std::string &Text) {
  size_t First = Text.find_first_not_of(" \t\r\n");
  size_t Last = Text.find_last_not_of(" \t\r\n");
  return First == std::string::npos ? std::string() : Text.substr(First, Last + 1 - First);
}

bool IsNameCharacter(char C) {
  return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '_';
}

// The first word of Text, after any blanks.
std::string FirstWord(const std::string &Text) {
  size_t First = Text.find_first_not_of(" \t\r\n");
  size_t End = First;
  while (End < Text.size() && IsNameCharacter(Text[End])) {
    End++;
  }
  return First == std::string::npos ? std::string() : Text.substr(First, End - First);
}

// The function a declaration at file scope declares, if it is one: the
// first name followed by its parameters, with no typedef, no initialiser
// before it and no pointer to a function in place of a name.
std::optional<std::string> FunctionDeclared(const std::string &Statement) {
  static const std::set<std::string> NotFunctions = {"typedef", "using", "static_assert", "struct",
                                                     "union",   "enum",  "class"};
  if (NotFunctions.count(FirstWord(Statement)) != 0) {
    return std::nullopt;
  }
  for (size_t At = 0; At < Statement.size();) {
    if (!IsNameCharacter(Statement[At]) || (At > 0 && IsNameCharacter(Statement[At - 1]))) {
      At++;
      continue;
    }
    size_t End = At;
    while (End < Statement.size() && IsNameCharacter(Statement[End])) {
      End++;
    }
    size_t Open = Statement.find_first_not_of(" \t\r\n", End);
    if (Open == std::string::npos || Statement[Open] != '(' ||
        (Statement[At] >= '0' && Statement[At] <= '9')) {
      At = End;
      continue;
    }
    std::string Before = Statement.substr(0, At);
    size_t Next = Statement.find_first_not_of(" \t\r\n", Open + 1);
    // An initialiser before the name makes it a variable, and so does
    // RETURN (*Pointer)(...); a call at file scope has no return type.
    if (Before.find('=') != std::string::npos ||
        (Next != std::string::npos && Statement[Next] == '*') || Trimmed(Before).empty()) {
      return std::nullopt;
    }
    return Statement.substr(At, End - At);
  }
  return std::nullopt;
}

// The head of a block whose contents are at file scope still.
bool IsTransparentBlock(const std::string &Head) {
  if (Head == "extern \"C\"") {
    return true;
  }
  if (FirstWord(Head) != "namespace") {
    return false;
  }
  std::string Rest = Trimmed(Head.substr(Head.find("namespace") + 9));
  return std::all_of(Rest.begin(), Rest.end(), IsNameCharacter);
}

// The functions a header declares or defines at file scope (or inside
// extern "C" and namespaces), in their order.
std::vector<std::string> DeclaredFunctions(const std::string &Header) {
  std::string Code = CodeOf(Header);
  std::vector<std::string> Found;
  std::string Statement;
  auto Note = [&](const std::string &Text) {
    if (auto Name = FunctionDeclared(Text)) {
      Found.push_back(*Name);
    }
  };
  auto SkipBlock = [&](size_t Open) {
    int Depth = 0;
    for (size_t At = Open; At < Code.size(); At++) {
      Depth += Code[At] == '{' ? 1 : Code[At] == '}' ? -1 : 0;
      if (Depth == 0) {
        return At;
      }
    }
    return Code.size();
  };
  for (size_t At = 0; At < Code.size(); At++) {
    char C = Code[At];
    if (C == ';') {
      Note(Statement);
      Statement.clear();
    } else if (C == '{') {
      std::string Head = Trimmed(Statement);
      if (IsTransparentBlock(Head)) {
        Statement.clear();
      } else if (FunctionDeclared(Head) && Head.find(')') != std::string::npos &&
                 Head.back() != '=') {
        Note(Head);
        Statement.clear();
        At = SkipBlock(At);
      } else {
        // A structure or an initialiser: the statement goes on to its ';'.
        At = SkipBlock(At);
        Statement += " {} ";
      }
    } else if (C == '}') {
      Statement.clear(); // the end of an extern "C" or a namespace
    } else {
      Statement += C;
    }
  }
  return Found;
}

struct PageEntry {
  std::string Name;
  std::string Line;
};

struct PageClass {
  std::string Name;
  std::string Instance;
  std::string Header; // "Library/X.h", or "none"
  std::vector<PageEntry> Entries;
};

struct Page {
  std::vector<PageClass> Classes;
  // Entries under a heading that is not a library class.
  std::vector<PageEntry> Stray;
};

std::string Quoted(const std::string &Line, size_t From) {
  size_t Open = Line.find('`', From);
  size_t Close = Open == std::string::npos ? Open : Line.find('`', Open + 1);
  return Close == std::string::npos ? std::string() : Line.substr(Open + 1, Close - Open - 1);
}

// A heading "## Name" opens a section; it is a library class when an
// "Instance:" line follows. Each entry is a line "- `Name` ...".
Page ReadPage(const std::string &Text) {
  Page Read;
  struct Section {
    std::string Name;
    std::string Instance;
    std::string Header;
    std::vector<PageEntry> Entries;
  };
  std::vector<Section> Sections;
  std::vector<PageEntry> BeforeAny;
  std::istringstream Lines(Text);
  for (std::string Line; std::getline(Lines, Line);) {
    if (Line.rfind("## ", 0) == 0) {
      Sections.push_back({Trimmed(Line.substr(3)), "", "", {}});
    } else if (Line.rfind("Instance:", 0) == 0 && !Sections.empty()) {
      Sections.back().Instance = Quoted(Line, 0);
    } else if (Line.rfind("Header:", 0) == 0 && !Sections.empty()) {
      std::string Header = Quoted(Line, 0);
      Sections.back().Header = Header.empty() ? Trimmed(Line.substr(7)) : Header;
    } else if (Line.rfind("- `", 0) == 0) {
      PageEntry Entry = {Quoted(Line, 0), Line};
      (Sections.empty() ? BeforeAny : Sections.back().Entries).push_back(Entry);
    }
  }
  Read.Stray = BeforeAny;
  for (Section &Each : Sections) {
    if (Each.Instance.empty()) {
      Read.Stray.insert(Read.Stray.end(), Each.Entries.begin(), Each.Entries.end());
    } else {
      Read.Classes.push_back({Each.Name, Each.Instance, Each.Header, Each.Entries});
    }
  }
  return Read;
}

// The [LibraryClasses] of a platform description: class and instance.
std::vector<std::pair<std::string, std::string>> LibraryClasses(const std::string &Dsc) {
  std::vector<std::pair<std::string, std::string>> Classes;
  std::istringstream Lines(Dsc);
  bool Inside = false;
  for (std::string Line; std::getline(Lines, Line);) {
    Line = Trimmed(Line.substr(0, Line.find('#')));
    if (!Line.empty() && Line[0] == '[') {
      Inside = Line.rfind("[LibraryClasses", 0) == 0;
    } else if (Inside && !Line.empty()) {
      size_t Bar = Line.find('|');
      Classes.emplace_back(Trimmed(Line.substr(0, Bar)),
                           Bar == std::string::npos ? "" : Trimmed(Line.substr(Bar + 1)));
    }
  }
  return Classes;
}

const Page &TheKitPage() {
  static const Page Read = ReadPage(ReadText(SourceDir / "docs/kit-reference.md"));
  return Read;
}

// Each library header, "Library/X.h", with the functions it declares.
std::map<std::string, std::vector<std::string>> LibraryHeaders() {
  std::map<std::string, std::vector<std::string>> Headers;
  for (const auto &Entry : std::filesystem::directory_iterator(SourceDir / "Kit/Include/Library")) {
    if (Entry.path().extension() == ".h") {
      Headers["Library/" + Entry.path().filename().string()] =
          DeclaredFunctions(ReadText(Entry.path()));
    }
  }
  return Headers;
}

TEST(KitReference, FindsTheFunctionsAHeaderDeclaresAndNothingElse) {
  struct Case {
    const char *What;
    const char *Header;
    std::vector<std::string> Functions;
  };
  const Case Cases[] = {
      {"a plain declaration", "UINTN StrLen(IN CONST CHAR16 *String);", {"StrLen"}},
      {"the calling convention and a pointer returned",
       "CONST CHAR16 *EfiStatusName(IN EFI_STATUS Status);\n"
       "EFI_STATUS EFIAPI Constructor(IN EFI_HANDLE ImageHandle,\n"
       "                              IN EFI_SYSTEM_TABLE *SystemTable);",
       {"EfiStatusName", "Constructor"}},
      {"extern \"C\", inline and in a block",
       "extern \"C\" EFI_STATUS EFIAPI _ModuleEntryPoint(IN EFI_HANDLE H);\n"
       "extern \"C\" {\nVOID Inside(VOID);\n}\n"
       "inline UINTN Twice(UINTN X) { if (X) { return X * 2; } return 0; }",
       {"_ModuleEntryPoint", "Inside", "Twice"}},
      {"a variadic function after a variable",
       "extern EFI_SHELL_PROTOCOL *gEfiShellProtocol;\n"
       "EFI_STATUS ShellPrintEx(IN INT32 Col OPTIONAL, IN INT32 Row OPTIONAL,\n"
       "                        IN CONST CHAR16 *Format, ...);",
       {"ShellPrintEx"}},
      {"no comments, macros, typedefs, pointers to functions or structures",
       "// Calls Commented(X) first.\n/* Blocked(Y) */\n"
       "#define VA_START(Marker, Parameter) va_start(Marker, \\\n Parameter)\n"
       "typedef EFI_STATUS(EFIAPI *EFI_SOMETHING)(IN VOID *This);\n"
       "typedef va_list VA_LIST;\n"
       "EFI_STATUS (*Hook)(VOID);\n"
       "struct TABLE { EFI_STATUS(EFIAPI *Member)(VOID); UINTN Count; };\n"
       "constexpr EFI_GUID gGuid = {0x1, 0x2, 0x3, {0, 1, 2, 3, 4, 5, 6, 7}};\n"
       "constexpr UINTN Width = Measure(3);\n"
       "static_assert(sizeof(UINTN) == 8);",
       {}},
  };
  for (const Case &Each : Cases) {
    EXPECT_EQ(DeclaredFunctions(Each.Header), Each.Functions) << Each.What;
  }
}

TEST(KitReference, ReadsClassesEntriesAndStrayEntriesOfAPage) {
  Page Read = ReadPage("# Title\n\n- `Early` — before any heading. Fails: never.\n"
                       "## BaseLib\n\nInstance: `Kit/Library/BaseLib/BaseLib.inf`\n"
                       "Header: `Library/BaseLib.h`\n\nProse naming `StrCopy` in passing.\n"
                       "- `StrLen` — counts. Fails: never.\n"
                       "## LibC\nInstance: `Kit/Library/LibC/LibC.inf`\nHeader: none\n"
                       "## Other headers\n- `Loose` — not a class's. Fails: never.\n");
  ASSERT_EQ(Read.Classes.size(), 2u);
  EXPECT_EQ(Read.Classes[0].Name, "BaseLib");
  EXPECT_EQ(Read.Classes[0].Instance, "Kit/Library/BaseLib/BaseLib.inf");
  EXPECT_EQ(Read.Classes[0].Header, "Library/BaseLib.h");
  ASSERT_EQ(Read.Classes[0].Entries.size(), 1u);
  EXPECT_EQ(Read.Classes[0].Entries[0].Name, "StrLen");
  EXPECT_EQ(Read.Classes[1].Header, "none");
  EXPECT_TRUE(Read.Classes[1].Entries.empty());
  ASSERT_EQ(Read.Stray.size(), 2u);
  EXPECT_EQ(Read.Stray[0].Name, "Early");
  EXPECT_EQ(Read.Stray[1].Name, "Loose");
}

TEST(KitReference, EveryPublicFunctionOfALibraryHeaderIsOnThePage) {
  const Page &Read = TheKitPage();
  for (const auto &[Header, Functions] : LibraryHeaders()) {
    auto Class = std::find_if(Read.Classes.begin(), Read.Classes.end(),
                              [&](const PageClass &Each) { return Each.Header == Header; });
    if (Class == Read.Classes.end()) {
      ADD_FAILURE() << Header << " is the header of no library class on the page";
      continue;
    }
    EXPECT_FALSE(Functions.empty()) << "the test found no function in " << Header;
    for (const std::string &Function : Functions) {
      bool Listed = std::any_of(Class->Entries.begin(), Class->Entries.end(),
                                [&](const PageEntry &Entry) { return Entry.Name == Function; });
      EXPECT_TRUE(Listed) << Function << " (" << Header << ") is missing from " << Class->Name
                          << "'s entries";
    }
  }
}

TEST(KitReference, ThePageNamesOnlyFunctionsTheirHeadersDeclare) {
  const Page &Read = TheKitPage();
  const auto Headers = LibraryHeaders();
  for (const PageClass &Class : Read.Classes) {
    auto Header = Headers.find(Class.Header);
    if (Class.Header == "none") {
      EXPECT_TRUE(Class.Entries.empty()) << Class.Name << " has no header to declare its entries";
      continue;
    }
    if (Header == Headers.end()) {
      ADD_FAILURE() << Class.Name << "'s header " << Class.Header << " is not in Kit/Include";
      continue;
    }
    std::set<std::string> Seen;
    for (const PageEntry &Entry : Class.Entries) {
      EXPECT_NE(std::find(Header->second.begin(), Header->second.end(), Entry.Name),
                Header->second.end())
          << Entry.Name << " is on the page under " << Class.Name << ", but " << Class.Header
          << " does not declare it";
      EXPECT_TRUE(Seen.insert(Entry.Name).second) << Entry.Name << " is listed twice";
      // One line on what it does, then how it fails.
      EXPECT_NE(Entry.Line.find(" — "), std::string::npos) << Entry.Line;
      EXPECT_NE(Entry.Line.find("Fails: "), std::string::npos) << Entry.Line;
    }
  }
  for (const PageEntry &Entry : Read.Stray) {
    ADD_FAILURE() << Entry.Name << " is listed outside any library class";
  }
}

TEST(KitReference, ThePagesClassesAreThePlatformsWithTheirInstances) {
  const auto Platform = LibraryClasses(ReadText(SourceDir / "AppPkg/AppPkg.dsc"));
  ASSERT_FALSE(Platform.empty()) << "no [LibraryClasses] in AppPkg.dsc";
  std::map<std::string, std::string> OnPage;
  for (const PageClass &Class : TheKitPage().Classes) {
    EXPECT_TRUE(OnPage.emplace(Class.Name, Class.Instance).second) << Class.Name << " twice";
  }
  std::map<std::string, std::string> Described(Platform.begin(), Platform.end());
  EXPECT_EQ(OnPage, Described);
}

} // namespace
