#include "ShellMarkers.h"

#include <Protocol/SimpleTextOut.h>

namespace {

BOOLEAN IsMarkerLetter(CHAR16 Letter) {
  return Letter == u'N' || Letter == u'E' || Letter == u'H' || Letter == u'B' || Letter == u'V';
}

} // namespace

BOOLEAN ShellIsMarker(IN CONST CHAR16 *Text) { return Text[0] == u'%' && IsMarkerLetter(Text[1]); }

// Doubling one marker's '%' never creates or hides another marker, so a
// single pass gives the same text as shielding N, E, H, B and V in turn.
UINTN ShellShieldMarkers(OUT CHAR16 *Destination, IN UINTN Capacity, IN CONST CHAR16 *Format) {
  if (Capacity == 0) {
    return 0;
  }
  UINTN Written = 0;
  UINTN Room = Capacity - 1;
  for (CONST CHAR16 *Walk = Format; *Walk != 0 && Written < Room; Walk++) {
    if (ShellIsMarker(Walk)) {
      Destination[Written++] = u'%';
      if (Written == Room) {
        break;
      }
    }
    Destination[Written++] = *Walk;
  }
  Destination[Written] = 0;
  return Written;
}

UINTN ShellMarkerAttribute(IN CHAR16 Letter, IN UINTN StartingAttribute) {
  UINTN Background = StartingAttribute & EFI_BACKGROUND_MASK;
  switch (Letter) {
  case u'H':
    return Background | EFI_WHITE;
  case u'B':
    return Background | EFI_BLUE;
  case u'V':
    return Background | EFI_GREEN;
  case u'E':
    return Background | EFI_YELLOW;
  default:
    return StartingAttribute;
  }
}

UINTN ShellPieceLength(IN CONST CHAR16 *Text) {
  UINTN Length = 0;
  while (Text[Length] != 0 && !ShellIsMarker(&Text[Length])) {
    Length++;
  }
  return Length;
}
