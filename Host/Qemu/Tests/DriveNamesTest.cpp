// The names of a run's files on its FAT drive: each refused one with the
// reason, the clashes FAT's case folding makes, the runner's own names.
#include <gtest/gtest.h>

#include "DriveNames.h"

namespace velmora::qemu {
namespace {

TEST(DriveNames, EachNameTheShellOrFatCantTakeIsRefused) {
  struct Case {
    std::string name;
    std::string problem; // empty: taken as it is
  };
  const Case cases[] = {
      {"Velmora.efi", ""},
      {"VelmoraProbe-2_x+y~z.efi", ""},
      {"it's(1)[a]{b}=,;!@$&.efi", ""},
      {"x\r\necho VELMORA-EXIT 0x0\r\nreset -s\r\n.efi", "a control character"},
      {"tab\there.efi", "a control character"},
      {"del\x7f.efi", "a control character"},
      {"two words.efi", "a blank, where the shell splits its line"},
      {"caf\xc3\xa9.efi", "a character beyond ASCII"},
      {"a#b.efi", "'#', which the shell acts on"},
      {"a^b.efi", "'^', which the shell acts on"},
      {"100%.efi", "'%', which the shell acts on"},
      {"a\"b.efi", "'\"', which FAT refuses in a name"},
      {"a:b.efi", "':', which FAT refuses in a name"},
      {"a*b.efi", "'*', which FAT refuses in a name"},
      {"a?b.efi", "'?', which FAT refuses in a name"},
      {"a<b.efi", "'<', which FAT refuses in a name"},
      {"a>b.efi", "'>', which FAT refuses in a name"},
      {"a|b.efi", "'|', which FAT refuses in a name"},
      {"a\\b.efi", "'\\', which FAT refuses in a name"},
      {".hidden.efi", "a dot at its start or end"},
      {"trailing.", "a dot at its start or end"},
      {"..", "a dot at its start or end"},
      {"", "an empty name"},
      {std::string(256, 'a'), "longer than FAT's 255 characters"},
      {std::string(255, 'a'), ""},
  };
  for (const Case &test : cases) {
    SCOPED_TRACE(::testing::PrintToString(test.name));
    EXPECT_EQ(driveNameProblem(test.name), test.problem);
  }
}

TEST(DriveNames, ClashesAndTheRunnersOwnNamesAreRefusedInOneLine) {
  const std::vector<std::string> reserved = {"startup.nsh", "velmora.nsh",
                                             "EFI/BOOT/BOOTIA32.EFI"};
  struct Case {
    const char *what;
    std::vector<DriveFile> files;
    std::string problem; // empty: none
  };
  const Case cases[] = {
      {"two programs", {{"Velmora.efi", "a/Velmora.efi"}, {"VelmoraProbe.efi", "b"}}, ""},
      {"a file below the loader's folder", {{"EFI/tools/x.efi", "x"}}, ""},
      {"the same name twice",
       {{"Velmora.efi", "build/Velmora.efi"}, {"Velmora.efi", "other/Velmora.efi"}},
       "two files would be Velmora.efi on the FAT drive (case does not count on FAT): "
       "build/Velmora.efi and other/Velmora.efi: give one another name"},
      {"names that differ in case only",
       {{"Velmora.efi", "a"}, {"VELMORA.EFI", "b"}},
       "two files would be VELMORA.EFI on the FAT drive (case does not count on FAT): a and b: "
       "give one another name"},
      {"the loader's script",
       {{"Velmora.efi", "a"}, {"VELMORA.nsh", "b"}},
       "b would be VELMORA.nsh on the FAT drive, a name the runner takes for its own: give the "
       "file another name"},
      {"the shell's script",
       {{"startup.nsh", "s"}},
       "s would be startup.nsh on the FAT drive, a name the runner takes for its own: give the "
       "file another name"},
      {"a file where the loader's folder goes",
       {{"efi", "e"}},
       "e would be efi on the FAT drive, the folder the runner's EFI/BOOT/BOOTIA32.EFI needs: "
       "give it another name"},
      {"the loader's own path",
       {{"efi/boot/bootia32.efi", "mine"}},
       "mine would be efi/boot/bootia32.efi on the FAT drive, a name the runner takes for its "
       "own: give the file another name"},
      {"a file where another's folder goes",
       {{"tools", "t"}, {"tools/x.efi", "x"}},
       "t would be tools on the FAT drive, the folder x needs: give it another name"},
      {"an unsafe name",
       {{"a b.efi", "dir/a b.efi"}},
       "the name a b.efi (for dir/a b.efi) can't be on the FAT drive: a blank, where the shell "
       "splits its line"},
  };
  for (const Case &test : cases) {
    SCOPED_TRACE(test.what);
    EXPECT_EQ(driveFilesProblem(test.files, reserved), test.problem);
  }
}

} // namespace
} // namespace velmora::qemu
