#include "ShellPath.h"

#include <Library/BaseLib.h>

namespace {

BOOLEAN IsSeparator(CHAR16 Character) { return Character == u'\\' || Character == u'/'; }

// Appends one element (Length characters) to Out, which holds *Used.
BOOLEAN AddElement(CHAR16 *Out, UINTN OutChars, UINTN *Used, CONST CHAR16 *Element, UINTN Length) {
  if (Length == 0 || (Length == 1 && Element[0] == u'.')) {
    return TRUE;
  }
  if (Length == 2 && Element[0] == u'.' && Element[1] == u'.') {
    while (*Used > 0 && Out[*Used - 1] != u'\\') {
      (*Used)--;
    }
    if (*Used > 1) {
      (*Used)--;
    }
    return TRUE;
  }
  UINTN Separator = *Used > 1 ? 1 : 0;
  if (*Used + Separator + Length + 1 > OutChars) {
    return FALSE;
  }
  if (Separator != 0) {
    Out[(*Used)++] = u'\\';
  }
  for (UINTN Index = 0; Index < Length; Index++) {
    Out[(*Used)++] = Element[Index];
  }
  return TRUE;
}

// Adds every element of Path to Out.
BOOLEAN AddElements(CHAR16 *Out, UINTN OutChars, UINTN *Used, CONST CHAR16 *Path) {
  while (*Path != 0) {
    while (IsSeparator(*Path)) {
      Path++;
    }
    CONST CHAR16 *Start = Path;
    while (*Path != 0 && !IsSeparator(*Path)) {
      Path++;
    }
    if (!AddElement(Out, OutChars, Used, Start, (UINTN)(Path - Start))) {
      return FALSE;
    }
  }
  return TRUE;
}

} // namespace

EFI_STATUS ShellSplitMapping(IN CONST CHAR16 *Text, OUT UINTN *Volume, OUT CONST CHAR16 **Rest) {
  *Volume = SHELL_CURRENT_VOLUME;
  *Rest = Text;
  CONST CHAR16 *Colon = Text;
  while (*Colon != 0 && *Colon != u':' && !IsSeparator(*Colon)) {
    Colon++;
  }
  if (*Colon != u':') {
    return EFI_SUCCESS;
  }
  if (Colon - Text < 3 || ShellLowerCase(Text[0]) != u'f' || ShellLowerCase(Text[1]) != u's') {
    return EFI_NOT_FOUND;
  }
  UINTN Number = 0;
  for (CONST CHAR16 *Digit = Text + 2; Digit < Colon; Digit++) {
    if (*Digit < u'0' || *Digit > u'9' || Number > 9999) {
      return EFI_NOT_FOUND;
    }
    Number = Number * 10 + (UINTN)(*Digit - u'0');
  }
  *Volume = Number;
  *Rest = Colon + 1;
  return EFI_SUCCESS;
}

EFI_STATUS ShellJoinPath(IN CONST CHAR16 *Directory, IN CONST CHAR16 *Path, OUT CHAR16 *Out,
                         IN UINTN OutChars) {
  if (OutChars < 2) {
    return EFI_BUFFER_TOO_SMALL;
  }
  Out[0] = u'\\';
  UINTN Used = 1;
  if (!IsSeparator(Path[0]) && !AddElements(Out, OutChars, &Used, Directory)) {
    return EFI_BUFFER_TOO_SMALL;
  }
  if (!AddElements(Out, OutChars, &Used, Path)) {
    return EFI_BUFFER_TOO_SMALL;
  }
  Out[Used] = 0;
  return EFI_SUCCESS;
}

BOOLEAN ShellHasExtension(IN CONST CHAR16 *Path) {
  CONST CHAR16 *Element = Path;
  for (CONST CHAR16 *At = Path; *At != 0; At++) {
    if (IsSeparator(*At)) {
      Element = At + 1;
    }
  }
  if (*Element == 0) {
    return FALSE;
  }
  for (CONST CHAR16 *At = Element + 1; *At != 0; At++) {
    if (*At == u'.') {
      return TRUE;
    }
  }
  return FALSE;
}

BOOLEAN ShellEndsWith(IN CONST CHAR16 *Path, IN CONST CHAR16 *Extension) {
  UINTN PathLength = StrLen(Path);
  UINTN ExtensionLength = StrLen(Extension);
  if (ExtensionLength > PathLength) {
    return FALSE;
  }
  for (UINTN Index = 0; Index < ExtensionLength; Index++) {
    if (ShellLowerCase(Path[PathLength - ExtensionLength + Index]) !=
        ShellLowerCase(Extension[Index])) {
      return FALSE;
    }
  }
  return TRUE;
}
