// The shell's variables, which live in its own memory only (it writes no
// UEFI variable): %lasterror%, the shell's to set, and those `set` or a
// program's SetEnv made, in the order they were made.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>

#include "ShellInternal.h"

namespace {

BOOLEAN SameName(CONST CHAR16 *A, CONST CHAR16 *B, UINTN BLength) {
  for (UINTN Index = 0; Index < BLength; Index++) {
    if (A[Index] == 0 || ShellLowerCase(A[Index]) != ShellLowerCase(B[Index])) {
      return FALSE;
    }
  }
  return A[BLength] == 0;
}

CHAR16 *Duplicate(CONST CHAR16 *Text, UINTN Count) {
  auto *Copy = (CHAR16 *)AllocatePool((Count + 1) * sizeof(CHAR16));
  if (Copy != NULL) {
    CopyMem(Copy, Text, Count * sizeof(CHAR16));
    Copy[Count] = 0;
  }
  return Copy;
}

struct SHELL_VARIABLE {
  SHELL_VARIABLE *Next;
  CHAR16 *Name;
  CHAR16 *Value;
};

SHELL_VARIABLE *mVariables;
UINTN mLastError;
CHAR16 mLastErrorText[2 + sizeof(UINTN) * 2 + 1];
// GetEnv(NULL)'s list of names, kept until the next such call.
CHAR16 *mNameList;

SHELL_VARIABLE **FindVariable(CONST CHAR16 *Name, UINTN NameLength) {
  SHELL_VARIABLE **Link = &mVariables;
  while (*Link != NULL && !SameName((*Link)->Name, Name, NameLength)) {
    Link = &(*Link)->Next;
  }
  return Link;
}

BOOLEAN IsLastError(CONST CHAR16 *Name, UINTN NameLength) {
  return SameName(u"lasterror", Name, NameLength);
}

} // namespace

CONST CHAR16 *ShellVariableNames() {
  // Every name, each NUL-ended, and one more NUL after the last.
  FreePool(mNameList);
  UINTN Size = StrLen(u"lasterror") + 2;
  for (SHELL_VARIABLE *Variable = mVariables; Variable != NULL; Variable = Variable->Next) {
    Size += StrLen(Variable->Name) + 1;
  }
  mNameList = (CHAR16 *)AllocatePool(Size * sizeof(CHAR16));
  if (mNameList == NULL) {
    return NULL;
  }
  CHAR16 *At = mNameList;
  CopyMem(At, u"lasterror", sizeof(u"lasterror"));
  At += StrLen(u"lasterror") + 1;
  for (SHELL_VARIABLE *Variable = mVariables; Variable != NULL; Variable = Variable->Next) {
    UINTN NameLength = StrLen(Variable->Name);
    CopyMem(At, Variable->Name, (NameLength + 1) * sizeof(CHAR16));
    At += NameLength + 1;
  }
  *At = 0;
  return mNameList;
}

CONST CHAR16 *ShellGetVariable(IN CONST CHAR16 *Name, IN UINTN NameLength) {
  if (IsLastError(Name, NameLength)) {
    UnicodeSPrint(mLastErrorText, sizeof mLastErrorText, u"0x%lX", (UINT64)mLastError);
    return mLastErrorText;
  }
  SHELL_VARIABLE *Variable = *FindVariable(Name, NameLength);
  return Variable != NULL ? Variable->Value : NULL;
}

EFI_STATUS ShellSetVariable(IN CONST CHAR16 *Name, IN CONST CHAR16 *Value) {
  UINTN NameLength = StrLen(Name);
  if (NameLength == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // %lasterror% is the shell's to set.
  if (IsLastError(Name, NameLength)) {
    return EFI_ACCESS_DENIED;
  }
  SHELL_VARIABLE **Link = FindVariable(Name, NameLength);
  if (*Value == 0) {
    // An empty value deletes the variable.
    SHELL_VARIABLE *Old = *Link;
    if (Old == NULL) {
      return EFI_NOT_FOUND;
    }
    *Link = Old->Next;
    FreePool(Old->Name);
    FreePool(Old->Value);
    FreePool(Old);
    return EFI_SUCCESS;
  }
  CHAR16 *Copy = Duplicate(Value, StrLen(Value));
  if (Copy == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (*Link != NULL) {
    FreePool((*Link)->Value);
    (*Link)->Value = Copy;
    return EFI_SUCCESS;
  }
  auto *Variable = (SHELL_VARIABLE *)AllocatePool(sizeof(SHELL_VARIABLE));
  CHAR16 *NameCopy = Duplicate(Name, NameLength);
  if (Variable == NULL || NameCopy == NULL) {
    FreePool(Variable);
    FreePool(NameCopy);
    FreePool(Copy);
    return EFI_OUT_OF_RESOURCES;
  }
  *Variable = {NULL, NameCopy, Copy};
  *Link = Variable;
  return EFI_SUCCESS;
}

VOID ShellListVariables(IN SHELL_FILE_HANDLE Stream) {
  for (SHELL_VARIABLE *Variable = mVariables; Variable != NULL; Variable = Variable->Next) {
    ShellWrite(Stream, Variable->Name);
    ShellWrite(Stream, u" = ");
    ShellWrite(Stream, Variable->Value);
    ShellWrite(Stream, u"\r\n");
  }
}

VOID ShellFreeVariables() {
  while (mVariables != NULL) {
    SHELL_VARIABLE *Next = mVariables->Next;
    FreePool(mVariables->Name);
    FreePool(mVariables->Value);
    FreePool(mVariables);
    mVariables = Next;
  }
  FreePool(mNameList);
  mNameList = NULL;
}

VOID ShellSetLastError(IN UINTN Status) { mLastError = Status; }
UINTN ShellLastError() { return mLastError; }
