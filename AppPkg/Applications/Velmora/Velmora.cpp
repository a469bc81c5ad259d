// Velmora: five labels in a staircase down and to the right, each in the
// attribute that its bracketed word names, to show the markers of the shell
// library's positioned print.
#include <Library/ShellLib.h>

namespace {

struct LABEL {
  INT32 Column;
  INT32 Row;
  CONST CHAR16 *Format;
  CONST CHAR16 *Text;
};

// One label every second row; each label's place comes from its own column
// and row, never from where the previous one ended.
// clang-format off
constexpr LABEL mLabels[] = {
    {4,  4,  u"%H%S", u"ODRIX [highlight]"},
    {6,  6,  u"%B%S", u"ODRIX [blue color]"},
    {8,  8,  u"%V%S", u"ODRIX [green color]"},
    {10, 10, u"%N%S", u"ODRIX [normal]"},
    {12, 12, u"%E%S", u"ODRIX [error]"},
};
// clang-format on

} // namespace

// The arguments are accepted and ignored. A label that can't be printed
// does not stop the others, so the status of each print is not examined.
int main(IN int Argc, IN CHAR16 **Argv) {
  (void)Argc;
  (void)Argv;
  for (CONST LABEL &Label : mLabels) {
    ShellPrintEx(Label.Column, Label.Row, Label.Format, Label.Text);
  }
  return 0;
}
