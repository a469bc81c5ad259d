// The console's cells as terminal text.
#pragma once

#include <Sim/Console.h>

#include <string>

namespace Sim {

// The SGR sequence for an EFI text attribute: its foreground (bright ones
// as the bright ANSI colours) on its background.
std::string AnsiAttribute(UINT8 Attribute);
// Every row of the console, one line each. With Colour, each run of cells
// is preceded by its attribute's SGR sequence and every line ends with a
// reset, so a terminal is never left in a console colour.
std::string RenderScreen(const Console &Screen, bool Colour);

} // namespace Sim
