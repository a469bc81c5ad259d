// The positioned, colour-marked print: cursor first, then the text piece by
// piece through the shell's standard output, each marker switching the
// attribute, and the starting attribute set back at the end.
#include "ShellMarkers.h"
#include "UefiShellLibInternal.h"

#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/SimpleTextOut.h>

namespace {

// Each of the two work buffers: the shielded format and the expanded text.
constexpr UINTN PRINT_BUFFER_SIZE = 4096;

EFI_STATUS FirstFailure(EFI_STATUS Current, EFI_STATUS Next) {
  return EFI_ERROR(Current) ? Current : Next;
}

EFI_STATUS PrintMarked(INT32 Col, INT32 Row, CONST CHAR16 *Format, VA_LIST Marker) {
  if (Format == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Shielded = (CHAR16 *)AllocatePool(PRINT_BUFFER_SIZE);
  auto *Expanded = (CHAR16 *)AllocatePool(PRINT_BUFFER_SIZE);
  if (Shielded == NULL || Expanded == NULL) {
    FreePool(Shielded);
    FreePool(Expanded);
    return EFI_OUT_OF_RESOURCES;
  }
  ShellShieldMarkers(Shielded, PRINT_BUFFER_SIZE / sizeof(CHAR16), Format);
  UnicodeVSPrint(Expanded, PRINT_BUFFER_SIZE, Shielded, Marker);

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  UINTN StartingAttribute = (UINTN)ConOut->Mode->Attribute;
  EFI_STATUS Status = EFI_SUCCESS;
  if (Col != -1 && Row != -1) {
    Status = ConOut->SetCursorPosition(ConOut, (UINTN)Col, (UINTN)Row);
  }

  CHAR16 *Walk = Expanded;
  while (*Walk != 0) {
    if (ShellIsMarker(Walk)) {
      Status = FirstFailure(
          Status, ConOut->SetAttribute(ConOut, ShellMarkerAttribute(Walk[1], StartingAttribute)));
      Walk += 2;
      continue;
    }
    UINTN Length = ShellPieceLength(Walk);
    EFI_STATUS WriteStatus = ShellWriteStandardOutput(Walk, Length);
    if (EFI_ERROR(WriteStatus)) {
      Status = FirstFailure(Status, WriteStatus);
      break;
    }
    Walk += Length;
  }

  // A restore the console refuses would leave the marker's attribute to the
  // rest of the screen and to every later print, which takes it for the
  // starting one; one more try gets past a passing refusal. A call the
  // console serves makes the single restore, and the first failure stays the
  // one reported.
  EFI_STATUS RestoreStatus = ConOut->SetAttribute(ConOut, StartingAttribute);
  if (EFI_ERROR(RestoreStatus)) {
    ConOut->SetAttribute(ConOut, StartingAttribute);
  }
  Status = FirstFailure(Status, RestoreStatus);
  FreePool(Shielded);
  FreePool(Expanded);
  return Status;
}

} // namespace

EFI_STATUS ShellPrintEx(IN INT32 Col OPTIONAL, IN INT32 Row OPTIONAL, IN CONST CHAR16 *Format,
                        ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  EFI_STATUS Status = PrintMarked(Col, Row, Format, Marker);
  VA_END(Marker);
  return Status;
}
