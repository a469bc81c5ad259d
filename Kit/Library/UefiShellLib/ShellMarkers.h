// The colour markers of the shell library's print, apart from any I/O so
// that they can be checked on their own.
//
// A marker is '%' followed by one of N, E, H, B, V. Before a format reaches
// the formatter its markers are shielded by doubling their '%', so the
// formatter hands them through as two plain characters; the print then
// splits the expanded text into pieces at the markers and turns each marker
// into an attribute change instead of showing it.
#pragma once

#include <Uefi.h>

// Copies Format into Destination (Capacity characters, NUL included) with
// the '%' of every marker doubled. Text that does not fit is dropped; the
// copy is always terminated. Returns the characters written before the NUL.
UINTN ShellShieldMarkers(OUT CHAR16 *Destination, IN UINTN Capacity, IN CONST CHAR16 *Format);

// Whether Text starts with a marker.
BOOLEAN ShellIsMarker(IN CONST CHAR16 *Text);

// The attribute a marker letter selects: %N the starting attribute itself,
// the others their foreground on the starting attribute's background.
UINTN ShellMarkerAttribute(IN CHAR16 Letter, IN UINTN StartingAttribute);

// The length of the text that Text starts with, up to the next marker or
// the end. A '%' that does not start a marker is text like any other.
UINTN ShellPieceLength(IN CONST CHAR16 *Text);
