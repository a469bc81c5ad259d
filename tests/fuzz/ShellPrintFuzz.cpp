// Fuzzes the shell library's positioned print and the formatter behind it:
// any format, any labels, any cursor position, under each way the print can
// write (the Shell 2.0 protocol, the older shell's interface, the console
// when there is no shell protocol, a redirect file), on a console that
// refuses whichever calls the input picks. The kit is the code the image
// ships, started on a simulated machine the way the image's constructors
// start it.
//
// After every print the harness aborts unless:
//   - the pool holds exactly what it held before, and nothing was freed that
//     was not a live block;
//   - a print without its work buffers touched nothing and said so;
//   - otherwise the cursor was moved first (when asked for), the print ended
//     with the starting attribute set back, and the attribute is back unless
//     the console refused that restore and its one retry;
//   - nothing was written after a failed write, no empty piece and no marker
//     was written, and the status is the first failure the print met.
//
// Input, little-endian:
//   [0]      setup: bits 0-1 the shell, bits 2-3 the console size, bit 7 a
//            NULL format
//   [1]      the starting attribute (low 7 bits)
//   [2..5]   column and row, INT16 each (-1 leaves the cursor alone)
//   [6..13]  refusals: bit i refuses the i-th call the print makes into the
//            machine (pool, cursor, attribute, output), modulo 64
//   [14..45] one 64-bit number per argument slot, for the numeric conversions
//   [46..]   CHAR16 units: the format, then the labels, each ended by 0
// A short input is read as if padded with zeros.
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <PrintLibInternal.h>
#include <Sim/Machine.h>

#include "ShellSetups.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

[[noreturn]] void Violated(const char *What) {
  std::fprintf(stderr, "velmora-fuzz: %s\n", What);
  std::abort();
}

void Require(bool Holds, const char *What) {
  if (!Holds) {
    Violated(What);
  }
}

// ---------------------------------------------------------------------------
// The arguments. ShellPrintEx reads one argument for each conversion that
// asks for one, of the type that conversion reads, so every call passes
// exactly the types the format asks for, in order: nothing is read from a
// slot of another type and nothing past the last argument.

// The types the formatter reads are its own grammar's (PrintLibInternal.h).
typedef PRINT_ARGUMENT Slot;

// Each slot the format may use costs a level of instantiations below; four
// keep the harness quick to build and still combine every pair of types.
constexpr size_t MaxArguments = 4;

struct Arguments {
  size_t Count = 0;
  Slot Kinds[MaxArguments] = {};
  const CHAR16 *Text16[MaxArguments] = {};
  const CHAR8 *Text8[MaxArguments] = {};
  UINT64 Numbers[MaxArguments] = {};
};

// What one conversion reads, as the formatter's own parser reads it: the
// INT32 of a '*' width, then its argument. Returns the number of slots and
// fills Reads; End is left just past the conversion (or at the end of the
// format when it runs out).
size_t ConversionReads(const std::u16string &Format, size_t Start, size_t &End, Slot (&Reads)[2]) {
  PRINT_CONVERSION Conversion = ParsePrintConversion(Format.c_str() + Start);
  size_t Count = 0;
  if (Conversion.WidthArgument) {
    Reads[Count++] = PrintArgumentInt32;
  }
  if (Conversion.Argument != PrintArgumentNone) {
    Reads[Count++] = Conversion.Argument;
  }
  End = Start + Conversion.Length;
  return Count;
}

// The format as it is handed to the print: each conversion that would need
// a slot beyond the last has every '%' of it doubled, so that it stands as
// plain text. Shielding the markers only ever doubles a '%' in front of a
// marker letter, which no conversion reads, so it changes nothing of what
// the formatter reads; cutting the text short to fit a buffer only drops
// reads from the end.
std::u16string FitFormat(const std::u16string &Format, Arguments &Args) {
  std::u16string Fitted;
  size_t At = 0;
  while (At < Format.size()) {
    if (Format[At] != u'%') {
      Fitted += Format[At++];
      continue;
    }
    size_t End = At;
    Slot Reads[2];
    size_t Count = ConversionReads(Format, At, End, Reads);
    if (Args.Count + Count <= MaxArguments) {
      for (size_t Index = 0; Index < Count; Index++) {
        Args.Kinds[Args.Count++] = Reads[Index];
      }
      Fitted.append(Format.substr(At, End - At));
    } else {
      for (CHAR16 Character : std::u16string_view(Format).substr(At, End - At)) {
        Fitted += Character;
        if (Character == u'%') {
          Fitted += u'%';
        }
      }
    }
    At = End;
  }
  return Fitted;
}

template <typename... Passed>
EFI_STATUS PrintWith(INT32 Column, INT32 Row, const CHAR16 *Format, const Arguments &Args,
                     Passed... Values) {
  constexpr size_t Next = sizeof...(Passed);
  if constexpr (Next < MaxArguments) {
    if (Next < Args.Count) {
      switch (Args.Kinds[Next]) {
      case PrintArgumentNone:
        break;
      case PrintArgumentText16:
        return PrintWith(Column, Row, Format, Args, Values..., Args.Text16[Next]);
      case PrintArgumentText8:
        return PrintWith(Column, Row, Format, Args, Values..., Args.Text8[Next]);
      case PrintArgumentPointer:
        return PrintWith(Column, Row, Format, Args, Values...,
                         static_cast<VOID *>(const_cast<CHAR16 *>(Args.Text16[Next])));
      case PrintArgumentInt32:
        return PrintWith(Column, Row, Format, Args, Values...,
                         static_cast<INT32>(Args.Numbers[Next]));
      case PrintArgumentCharacter:
      case PrintArgumentUInt32:
        return PrintWith(Column, Row, Format, Args, Values...,
                         static_cast<UINT32>(Args.Numbers[Next]));
      case PrintArgumentInt64:
        return PrintWith(Column, Row, Format, Args, Values...,
                         static_cast<INT64>(Args.Numbers[Next]));
      case PrintArgumentUInt64:
        return PrintWith(Column, Row, Format, Args, Values...,
                         static_cast<UINT64>(Args.Numbers[Next]));
      case PrintArgumentStatus:
        return PrintWith(Column, Row, Format, Args, Values...,
                         static_cast<EFI_STATUS>(Args.Numbers[Next]));
      }
    }
  }
  return ShellPrintEx(Column, Row, Format, Values...);
}

// ---------------------------------------------------------------------------
// The input.

class Reader {
public:
  Reader(const uint8_t *Data, size_t Size) : Data(Data), Size(Size) {}
  UINT64 Take(size_t Bytes) {
    UINT64 Value = 0;
    for (size_t Index = 0; Index < Bytes; Index++, At++) {
      Value |= static_cast<UINT64>(At < Size ? Data[At] : 0) << (8 * Index);
    }
    return Value;
  }
  // The rest as CHAR16 units, split at each 0; an odd last byte is dropped.
  std::vector<std::u16string> Texts() {
    std::vector<std::u16string> Pieces(1);
    for (; At + 1 < Size; At += 2) {
      CHAR16 Unit = static_cast<CHAR16>(Data[At] | (Data[At + 1] << 8));
      if (Unit == 0) {
        Pieces.emplace_back();
      } else {
        Pieces.back() += Unit;
      }
    }
    return Pieces;
  }

private:
  const uint8_t *Data;
  size_t Size;
  size_t At = 0;
};

const Sim::ShellConfig Shells[] = {
    ShellSetups::Shell2.Shell,
    ShellSetups::Shell1.Shell,
    // No shell protocol to write through: the print falls back on the
    // console's OutputString.
    ShellSetups::Shell2WithoutShellProtocol.Shell,
    {.RedirectStdOut = true},
};

struct ConsoleSize {
  UINTN Columns, Rows;
};
constexpr ConsoleSize Sizes[] = {{80, 25}, {13, 13}, {1, 1}, {200, 60}};

// Exactly as long as the text and its NUL, so that the sanitizer sees a read
// past either end.
template <typename CHARACTER> std::unique_ptr<CHARACTER[]> Terminated(std::u16string_view Text) {
  auto Copy = std::make_unique<CHARACTER[]>(Text.size() + 1);
  for (size_t Index = 0; Index < Text.size(); Index++) {
    Copy[Index] = static_cast<CHARACTER>(Text[Index]);
  }
  Copy[Text.size()] = 0;
  return Copy;
}

// A CHAR8 text for %a: the label's units as bytes, up to the first one whose
// low byte is 0.
std::u16string NarrowOf(std::u16string_view Label) {
  std::u16string Narrow;
  for (CHAR16 Unit : Label) {
    if ((Unit & 0xFF) == 0) {
      break;
    }
    Narrow += static_cast<CHAR16>(Unit & 0xFF);
  }
  return Narrow;
}

// The refusals the input picked, armed only while the print runs.
struct Refusals {
  UINT64 Mask = 0;
  UINTN Seen = 0;
  bool Armed = false;

  EFI_STATUS Decide(Sim::CallKind Kind) {
    switch (Kind) {
    case Sim::CallKind::AllocatePool:
    case Sim::CallKind::SetCursorPosition:
    case Sim::CallKind::SetAttribute:
    case Sim::CallKind::Write:
    case Sim::CallKind::OutputString:
      break;
    default:
      return EFI_SUCCESS;
    }
    if (!Armed) {
      return EFI_SUCCESS;
    }
    bool Refuse = ((Mask >> (Seen++ % 64)) & 1) != 0;
    return Refuse ? Sim::FaultPlan::UsualFailure(Kind) : EFI_SUCCESS;
  }
};

bool IsMarkerLetter(CHAR16 Letter) {
  return Letter == u'N' || Letter == u'E' || Letter == u'H' || Letter == u'B' || Letter == u'V';
}

bool IsOutput(const Sim::Call &Entry) {
  return Entry.Kind == Sim::CallKind::Write || Entry.Kind == Sim::CallKind::OutputString;
}

// ---------------------------------------------------------------------------
// One print and its checks.

void CheckPrint(const std::vector<Sim::Call> &During, EFI_STATUS Status, bool NullFormat,
                INT32 Column, INT32 Row, UINTN Starting, const Sim::Console &Screen,
                INT32 CursorColumn, INT32 CursorRow) {
  std::vector<const Sim::Call *> Console;
  bool BuffersObtained = true;
  bool AnyAllocation = false;
  for (const Sim::Call &Entry : During) {
    if (Entry.Kind == Sim::CallKind::AllocatePool) {
      AnyAllocation = true;
      BuffersObtained = BuffersObtained && Entry.Status == EFI_SUCCESS;
    }
    if (Sim::IsTraced(Entry)) {
      Require(Entry.Stream == Sim::Device::ConOut || Entry.Stream == Sim::Device::ShellStdOut,
              "the print used a stream other than the console and standard output");
      Console.push_back(&Entry);
    }
  }

  if (NullFormat) {
    Require(During.empty(), "a print without a format called the machine");
    Require(Status == EFI_INVALID_PARAMETER, "a print without a format did not say so");
    return;
  }
  Require(AnyAllocation, "the print took no work buffers");
  if (!BuffersObtained) {
    Require(Console.empty(), "a print without its work buffers touched the console");
    Require(Status == EFI_OUT_OF_RESOURCES, "a print without its work buffers did not say so");
    Require(static_cast<UINTN>(Screen.Mode().Attribute) == Starting &&
                Screen.Mode().CursorColumn == CursorColumn && Screen.Mode().CursorRow == CursorRow,
            "a print without its work buffers moved the cursor or changed the attribute");
    return;
  }

  Require(!Console.empty(), "a print with its work buffers made no console call");
  bool Positioned = Column != -1 && Row != -1;
  size_t Positions = 0;
  for (const Sim::Call *Entry : Console) {
    Positions += Entry->Kind == Sim::CallKind::SetCursorPosition ? 1 : 0;
  }
  Require(Positions == (Positioned ? 1u : 0u), "the cursor was not moved exactly when asked");
  if (Positioned) {
    const Sim::Call &First = *Console.front();
    Require(First.Kind == Sim::CallKind::SetCursorPosition &&
                First.Args ==
                    std::vector<UINTN>{static_cast<UINTN>(Column), static_cast<UINTN>(Row)},
            "the cursor was not moved first, to the position asked for");
  }

  EFI_STATUS FirstFailure = EFI_SUCCESS;
  bool WriteFailed = false;
  for (const Sim::Call *Entry : Console) {
    if (EFI_ERROR(Entry->Status) && !EFI_ERROR(FirstFailure)) {
      FirstFailure = Entry->Status;
    }
    if (WriteFailed) {
      Require(Entry->Kind == Sim::CallKind::SetAttribute && Entry->Args.at(0) == Starting,
              "the print went on after a write failed");
    }
    if (IsOutput(*Entry)) {
      Require(!Entry->Text.empty(), "an empty piece was written");
      for (size_t Index = 0; Index + 1 < Entry->Text.size(); Index++) {
        Require(!(Entry->Text[Index] == u'%' && IsMarkerLetter(Entry->Text[Index + 1])),
                "a marker was written as text");
      }
      WriteFailed = WriteFailed || EFI_ERROR(Entry->Status);
    }
  }
  Require(Status == FirstFailure, "the status is not the first failure the print met");

  const Sim::Call &Last = *Console.back();
  Require(Last.Kind == Sim::CallKind::SetAttribute && Last.Args.at(0) == Starting,
          "the print did not end by setting the starting attribute back");
  if (static_cast<UINTN>(Screen.Mode().Attribute) != Starting) {
    Require(EFI_ERROR(Last.Status) && Console.size() >= 2, "the attribute outlived the print");
    const Sim::Call &Before = *Console[Console.size() - 2];
    Require(Before.Kind == Sim::CallKind::SetAttribute && Before.Args.at(0) == Starting &&
                EFI_ERROR(Before.Status),
            "the attribute outlived the print with a refused restore not tried again");
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  Reader Input(Data, Size);
  UINT8 Setup = static_cast<UINT8>(Input.Take(1));
  UINTN Starting = Input.Take(1) & 0x7F;
  auto Column = static_cast<INT32>(static_cast<INT16>(Input.Take(2)));
  auto Row = static_cast<INT32>(static_cast<INT16>(Input.Take(2)));
  Refusals Refused;
  Refused.Mask = Input.Take(8);
  Arguments Args;
  for (UINT64 &Number : Args.Numbers) {
    Number = Input.Take(8);
  }
  std::vector<std::u16string> Texts = Input.Texts();
  bool NullFormat = (Setup & 0x80) != 0;

  std::u16string Format = FitFormat(Texts.front(), Args);
  std::unique_ptr<CHAR16[]> FormatCopy = Terminated<CHAR16>(Format);
  std::vector<std::unique_ptr<CHAR16[]>> Wide;
  std::vector<std::unique_ptr<CHAR8[]>> Narrow;
  for (size_t Index = 0; Index < MaxArguments; Index++) {
    // A slot without a label of its own gets NULL, which the formatter
    // prints as "<null>".
    if (Index + 1 < Texts.size()) {
      Wide.push_back(Terminated<CHAR16>(Texts[Index + 1]));
      Narrow.push_back(Terminated<CHAR8>(NarrowOf(Texts[Index + 1])));
      Args.Text16[Index] = Wide.back().get();
      Args.Text8[Index] = Narrow.back().get();
    }
  }

  const ConsoleSize &ScreenSize = Sizes[(Setup >> 2) & 0x3];
  Sim::MachineConfig Config;
  Config.Shell = Shells[Setup & 0x3];
  Config.Console.Columns = ScreenSize.Columns;
  Config.Console.Rows = ScreenSize.Rows;
  Config.Console.Attribute = Starting;
  Config.Faults.SetHook([&Refused](Sim::CallKind Kind, UINTN) { return Refused.Decide(Kind); });
  Sim::Machine Machine(Config);

  EFI_HANDLE Image = Machine.ImageHandle();
  EFI_SYSTEM_TABLE *System = Machine.SystemTable();
  UefiBootServicesTableLibConstructor(Image, System);
  ShellLibConstructor(Image, System);

  Sim::BootServices &Boot = Machine.Boot();
  UINTN Blocks = Boot.Memory().BlocksOutstanding();
  UINTN Bytes = Boot.Memory().BytesOutstanding();
  size_t CallsBefore = Machine.Log().Calls().size();
  const SIMPLE_TEXT_OUTPUT_MODE &Mode = Machine.ConOut().Mode();
  INT32 CursorColumn = Mode.CursorColumn;
  INT32 CursorRow = Mode.CursorRow;

  Refused.Armed = true;
  EFI_STATUS Status = PrintWith(Column, Row, NullFormat ? nullptr : FormatCopy.get(), Args);
  Refused.Armed = false;

  Require(Boot.Memory().BlocksOutstanding() == Blocks && Boot.Memory().BytesOutstanding() == Bytes,
          "the print left pool memory behind");
  Require(Boot.Memory().FreeErrors() == 0,
          "the print freed something that was not a live pool block");
  const std::vector<Sim::Call> &Calls = Machine.Log().Calls();
  CheckPrint(std::vector<Sim::Call>(Calls.begin() + CallsBefore, Calls.end()), Status, NullFormat,
             Column, Row, Starting, Machine.ConOut(), CursorColumn, CursorRow);

  ShellLibDestructor(Image, System);
  Require(Boot.Memory().BlocksOutstanding() == 0 && Boot.Memory().FreeErrors() == 0,
          "the shell library left pool memory behind");
  for (const Sim::HandleDatabase::OpenRecord &Open : Boot.Handles().OpenRecords()) {
    Require(Open.Agent != Image, "the shell library left a protocol open");
  }
  return 0;
}
