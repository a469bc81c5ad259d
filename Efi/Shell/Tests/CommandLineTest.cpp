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
    {u"x ab^", {u"x", u"ab^"}},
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
