// Paths as typed at the prompt, into a file system and a path from its root.
#include <gtest/gtest.h>

#include <string>

#include "ShellPath.h"

namespace {

struct MappingCase {
  std::u16string text;
  EFI_STATUS status;
  UINTN volume;
  std::u16string rest;
};

const MappingCase kMappings[] = {
    {u"Velmora.efi", EFI_SUCCESS, SHELL_CURRENT_VOLUME, u"Velmora.efi"},
    {u"\\efi\\boot\\x.efi", EFI_SUCCESS, SHELL_CURRENT_VOLUME, u"\\efi\\boot\\x.efi"},
    {u"fs0:", EFI_SUCCESS, 0, u""},
    {u"FS12:\\x.efi", EFI_SUCCESS, 12, u"\\x.efi"},
    {u"fS1:x", EFI_SUCCESS, 1, u"x"},
    {u"dir\\a:b", EFI_SUCCESS, SHELL_CURRENT_VOLUME, u"dir\\a:b"},
    {u"blk0:", EFI_NOT_FOUND, SHELL_CURRENT_VOLUME, u"blk0:"},
    {u"fs:", EFI_NOT_FOUND, SHELL_CURRENT_VOLUME, u"fs:"},
    {u"fsx:", EFI_NOT_FOUND, SHELL_CURRENT_VOLUME, u"fsx:"},
    {u"fs123456:", EFI_NOT_FOUND, SHELL_CURRENT_VOLUME, u"fs123456:"},
};

TEST(Mapping, SplitsOffAFileSystemName) {
  for (const MappingCase &row : kMappings) {
    SCOPED_TRACE(std::string(row.text.begin(), row.text.end()));
    UINTN volume = 7;
    const CHAR16 *rest = nullptr;
    EXPECT_EQ(ShellSplitMapping(row.text.c_str(), &volume, &rest), row.status);
    EXPECT_EQ(volume, row.volume);
    EXPECT_EQ(std::u16string(rest), row.rest);
  }
}

struct JoinCase {
  std::u16string directory;
  std::u16string path;
  std::u16string joined;
};

const JoinCase kJoins[] = {
    {u"\\", u"Velmora.efi", u"\\Velmora.efi"},
    {u"\\", u"", u"\\"},
    {u"\\", u".", u"\\"},
    {u"\\efi", u"boot\\x.efi", u"\\efi\\boot\\x.efi"},
    {u"\\efi", u"\\x.efi", u"\\x.efi"},
    {u"\\efi\\boot", u"..", u"\\efi"},
    {u"\\efi\\boot", u"..\\..\\..\\x", u"\\x"},
    {u"\\efi", u"./a//b/", u"\\efi\\a\\b"},
    {u"\\", u"/efi/boot", u"\\efi\\boot"},
    {u"\\a", u"b\\..\\c\\.\\d", u"\\a\\c\\d"},
};

TEST(Join, MakesAPathFromTheRoot) {
  for (const JoinCase &row : kJoins) {
    CHAR16 out[SHELL_MAX_PATH];
    ASSERT_EQ(ShellJoinPath(row.directory.c_str(), row.path.c_str(), out, SHELL_MAX_PATH),
              EFI_SUCCESS);
    EXPECT_EQ(std::u16string(out), row.joined)
        << std::string(row.directory.begin(), row.directory.end()) << " + "
        << std::string(row.path.begin(), row.path.end());
  }
}

TEST(Join, RefusesWhatDoesNotFit) {
  CHAR16 out[8];
  EXPECT_EQ(ShellJoinPath(u"\\", u"abcdef", out, 8), EFI_SUCCESS);
  EXPECT_EQ(ShellJoinPath(u"\\", u"abcdefg", out, 8), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(ShellJoinPath(u"\\abc", u"defg", out, 8), EFI_BUFFER_TOO_SMALL);
}

TEST(Names, ExtensionsAsTheProgramSearchSeesThem) {
  EXPECT_TRUE(ShellHasExtension(u"\\Velmora.efi"));
  EXPECT_TRUE(ShellHasExtension(u"\\a.b\\c.nsh"));
  EXPECT_FALSE(ShellHasExtension(u"\\a.b\\Velmora"));
  EXPECT_FALSE(ShellHasExtension(u"\\.hidden"));
  EXPECT_FALSE(ShellHasExtension(u"\\"));
  EXPECT_TRUE(ShellEndsWith(u"\\STARTUP.NSH", u".nsh"));
  EXPECT_FALSE(ShellEndsWith(u"\\x.efi", u".nsh"));
  EXPECT_FALSE(ShellEndsWith(u"sh", u".nsh"));
}

} // namespace
