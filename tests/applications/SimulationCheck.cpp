// velmora-app-sim-check IMAGE.so EXPECTED: an application's expected.txt
// (Expectation.h) held to a run of its host image in the simulated firmware
// and shell, whose console starts cleared. Exit status 0 when all of it is
// there, 1 with each difference said when not, 2 when it could not be
// checked.
#include <iostream>
#include <string>

#include "Expectation.h"
#include <Sim/HostImage.h>
#include <Sim/Machine.h>

int main(int Argc, char **Argv) {
  if (Argc != 3) {
    std::cerr << "Usage: velmora-app-sim-check IMAGE.so EXPECTED\n";
    return 2;
  }
  std::string Error;
  const auto Expected = velmora::applications::readExpectation(Argv[2], Error);
  if (!Expected) {
    std::cerr << "velmora-app-sim-check: " << Error << "\n";
    return 2;
  }
  Sim::HostImage Image(Argv[1]);
  if (!Image.Loaded()) {
    std::cerr << "velmora-app-sim-check: " << Image.Error() << "\n";
    return 2;
  }
  Sim::Machine Machine(Sim::MachineConfig{});
  const EFI_STATUS Status = Machine.Run(Image);
  const Sim::Console &Screen = Machine.ConOut();
  const auto CellAt = [&](int Column, int Row) -> std::optional<velmora::applications::ShownCell> {
    if (Column < 0 || Row < 0 || static_cast<UINTN>(Column) >= Screen.Columns() ||
        static_cast<UINTN>(Row) >= Screen.Rows()) {
      return std::nullopt;
    }
    const Sim::Cell &Cell = Screen.At(Column, Row);
    return velmora::applications::ShownCell{
        Cell.Glyph >= 0x20 && Cell.Glyph < 0x7F ? static_cast<char>(Cell.Glyph) : '?',
        Cell.Attribute};
  };
  const auto Differences = velmora::applications::differences(*Expected, Argv[2], Status, CellAt);
  for (const std::string &Difference : Differences) {
    std::cerr << "in the simulation: " << Difference << "\n";
  }
  return Differences.empty() ? 0 : 1;
}
