// The splitter against lines as people and scripts write them: each row a
// line and the arguments a program must get from it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CommandLine.h"

namespace {

using Words = std::vector<std::u16string>;

struct SplitCase {
  std::u16string line;
  Words arguments;
};

const SplitCase kSplits[] = {
    {u"", {}},
    {u"   \t ", {}},
    {u"Velmora.efi", {u"Velmora.efi"}},
    {u"  Velmora.efi   a\tb  ", {u"Velmora.efi", u"a", u"b"}},
    {u"x \"two words\" y", {u"x", u"two words", u"y"}},
    {u"x \"\"", {u"x", u""}},
    {u"x \"\" \"\"", {u"x", u"", u""}},
    {u"x a\"b c\"d", {u"x", u"ab cd"}},
    {u"x ^\"", {u"x", u"\""}},
    {u"x \"^\"quoted^\"\"", {u"x", u"\"quoted\""}},
    {u"x ^^ ^% ^# ^> ^|", {u"x", u"^", u"%", u"#", u">", u"|"}},
    {u"x a^ b", {u"x", u"a b"}},
    {u"x \"in ^^ quotes\"", {u"x", u"in ^ quotes"}},
    // A '^' with nothing after it is dropped, as the firmware's shell does.
    {u"x ab^", {u"x", u"ab"}},
    {u"x ^", {u"x", u""}},
    {u"fs0:\\efi\\x.efi -h --help", {u"fs0:\\efi\\x.efi", u"-h", u"--help"}},
};

// A case prints as its line, not as its bytes.
void PrintTo(const SplitCase &Case, std::ostream *Out) {
  *Out << std::string(Case.line.begin(), Case.line.end());
}

class Split : public ::testing::TestWithParam<SplitCase> {};

TEST_P(Split, GivesTheArgumentsUnquotedAndUnescaped) {
  const SplitCase &row = GetParam();
  std::u16string line = row.line;
  CHAR16 *argv[SHELL_MAX_ARGUMENTS + 1];
  UINTN argc = 99;
  ASSERT_EQ(ShellSplitCommandLine(line.data(), argv, SHELL_MAX_ARGUMENTS, &argc), EFI_SUCCESS);
  Words got(argv, argv + argc);
  EXPECT_EQ(got, row.arguments);
  EXPECT_EQ(argv[argc], nullptr);
}

INSTANTIATE_TEST_SUITE_P(Lines, Split, ::testing::ValuesIn(kSplits));

// A script's arguments, as its %1..%9 stand for them: quotes kept, escapes
// taken.
const SplitCase kScriptArguments[] = {
    {u"x.nsh \"two words\" y", {u"x.nsh", u"\"two words\"", u"y"}},
    {u"x.nsh \"\" z", {u"x.nsh", u"\"\"", u"z"}},
    {u"x.nsh a\"b c\"d", {u"x.nsh", u"a\"b c\"d"}},
    {u"x.nsh a^ b ^^", {u"x.nsh", u"a b", u"^"}},
    {u"x.nsh \"a^\"b\"", {u"x.nsh", u"\"a\"b\""}},
    {u"x.nsh ab^", {u"x.nsh", u"ab"}},
};

class ScriptArguments : public ::testing::TestWithParam<SplitCase> {};

TEST_P(ScriptArguments, KeepTheirQuotes) {
  const SplitCase &row = GetParam();
  std::u16string line = row.line;
  CHAR16 *argv[SHELL_MAX_ARGUMENTS + 1];
  UINTN argc = 99;
  ASSERT_EQ(ShellSplitScriptArguments(line.data(), argv, SHELL_MAX_ARGUMENTS, &argc), EFI_SUCCESS);
  EXPECT_EQ(Words(argv, argv + argc), row.arguments);
  EXPECT_EQ(argv[argc], nullptr);
}

INSTANTIATE_TEST_SUITE_P(Lines, ScriptArguments, ::testing::ValuesIn(kScriptArguments));

// What a script passes on (`other.nsh %1 %2 ...`) reaches the next one as
// the arguments the first was given: "two words" stays one. (An escape is
// taken once, when the first script is called, as in the firmware's shell:
// `"a ^" b"` reaches the next as `"a " b"`, a quote left open.)
TEST(ScriptArguments, PassedOnReachTheNextScriptAsGiven) {
  const std::u16string rows[] = {
      u"x.nsh \"two words\" y",
      u"x.nsh \"\" \"\"",
      u"x.nsh a\"b c\"d \"  spaced  \"",
  };
  for (const std::u16string &row : rows) {
    SCOPED_TRACE(std::string(row.begin(), row.end()));
    std::u16string first = row;
    CHAR16 *argv[SHELL_MAX_ARGUMENTS + 1];
    UINTN argc = 0;
    ASSERT_EQ(ShellSplitScriptArguments(first.data(), argv, SHELL_MAX_ARGUMENTS, &argc),
              EFI_SUCCESS);
    std::u16string passedOn = u"other.nsh";
    for (UINTN index = 1; index < argc; ++index) {
      passedOn += u" " + std::u16string(argv[index]);
    }
    std::u16string original = row;
    CHAR16 *expected[SHELL_MAX_ARGUMENTS + 1];
    CHAR16 *got[SHELL_MAX_ARGUMENTS + 1];
    UINTN expectedCount = 0;
    UINTN gotCount = 0;
    ASSERT_EQ(ShellSplitCommandLine(original.data(), expected, SHELL_MAX_ARGUMENTS, &expectedCount),
              EFI_SUCCESS);
    ASSERT_EQ(ShellSplitCommandLine(passedOn.data(), got, SHELL_MAX_ARGUMENTS, &gotCount),
              EFI_SUCCESS);
    EXPECT_EQ(Words(got + 1, got + gotCount), Words(expected + 1, expected + expectedCount));
  }
}

TEST(SplitRefuses, AQuoteLeftOpen) {
  for (std::u16string line : {u"x \"open", u"\"", u"x \"a\" \"b"}) {
    CHAR16 *argv[SHELL_MAX_ARGUMENTS + 1];
    UINTN argc = 0;
    EXPECT_EQ(ShellSplitCommandLine(line.data(), argv, SHELL_MAX_ARGUMENTS, &argc),
              EFI_INVALID_PARAMETER);
  }
}

TEST(SplitRefuses, MoreArgumentsThanRoomFor) {
  std::u16string line = u"a b c";
  CHAR16 *argv[3];
  UINTN argc = 0;
  EXPECT_EQ(ShellSplitCommandLine(line.data(), argv, 2, &argc), EFI_BUFFER_TOO_SMALL);
  line = u"a b";
  EXPECT_EQ(ShellSplitCommandLine(line.data(), argv, 2, &argc), EFI_SUCCESS);
  EXPECT_EQ(argc, 2u);
}

// The raw span of an argument is what the split makes one argument of.
TEST(ArgumentEnd, StopsAtTheFirstBlankOutsideQuotesAndEscapes) {
  const std::u16string rows[][2] = {
      {u"abc def", u"abc"}, {u"\"a b\"c d", u"\"a b\"c"},
      {u"a^ b c", u"a^ b"}, {u"\"open to the end", u"\"open to the end"},
      {u"x", u"x"},
  };
  for (const auto &row : rows) {
    const CHAR16 *end = ShellArgumentEnd(row[0].c_str());
    EXPECT_EQ(std::u16string(row[0].c_str(), end), row[1]);
  }
}

TEST(StartOptions, AreSkippedBeforeTheCommand) {
  const std::u16string rows[][2] = {
      {u"Velmora.efi a", u"Velmora.efi a"},
      {u"-nomap -noversion Velmora.efi", u"Velmora.efi"},
      {u"  -NoMap\t-nostartup -startup -noconsolein -noconsoleout -nointerrupt -exit x", u"x"},
      {u"-delay 3 x", u"x"},
      {u"-delay x", u"x"},
      {u"-nomap", u""},
      {u"-h -nomap", u"-h -nomap"},
      {u"-nomapx y", u"-nomapx y"},
  };
  for (const auto &row : rows) {
    EXPECT_EQ(std::u16string(ShellSkipStartOptions(row[0].c_str())), row[1])
        << std::string(row[0].begin(), row[0].end());
  }
}

} // namespace
