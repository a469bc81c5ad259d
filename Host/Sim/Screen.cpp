#include <Sim/Screen.h>
#include <Sim/Text.h>

namespace Sim {

namespace {

// EFI numbers its colours blue, green, red in bits 0-2; ANSI numbers them
// red, green, blue.
constexpr int AnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr UINT8 BrightBit = 0x08;
constexpr const char *Reset = "\x1b[0m";

} // namespace

std::string AnsiAttribute(UINT8 Attribute) {
  int Foreground = AnsiColour[Attribute & 0x07] + ((Attribute & BrightBit) != 0 ? 90 : 30);
  int Background = AnsiColour[(Attribute >> 4) & 0x07] + 40;
  return "\x1b[" + std::to_string(Foreground) + ";" + std::to_string(Background) + "m";
}

std::string RenderScreen(const Console &Screen, bool Colour) {
  std::string Out;
  for (UINTN Row = 0; Row < Screen.Rows(); Row++) {
    int Current = -1;
    for (UINTN Column = 0; Column < Screen.Columns(); Column++) {
      const Cell &Each = Screen.At(Column, Row);
      if (Colour && Each.Attribute != Current) {
        Out += AnsiAttribute(Each.Attribute);
        Current = Each.Attribute;
      }
      // A control character in a cell would move the terminal's cursor.
      CHAR16 Glyph = Each.Glyph < 0x20 || Each.Glyph == 0x7F ? u'?' : Each.Glyph;
      Out += ToUtf8(std::u16string_view(&Glyph, 1));
    }
    if (Colour) {
      Out += Reset;
    }
    Out += '\n';
  }
  return Out;
}

} // namespace Sim
