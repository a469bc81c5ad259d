#include "LibCInternal.h"

#include <Protocol/SimpleTextOut.h>

namespace {

struct ERROR_TEXT {
  INT32 Errno;
  CONST CHAR8 *Text;
};

constexpr ERROR_TEXT mErrorTexts[] = {
    {0, "No error detected"},
    {LIBC_ENOENT, "No such file or directory"},
    {LIBC_EIO, "Input/output error"},
    {LIBC_ENOMEM, "Cannot allocate memory"},
    {LIBC_ENODEV, "Operation not supported by device"},
    {LIBC_EINVAL, "Invalid argument"},
    {LIBC_EMFILE, "Too many open files"},
};

} // namespace

CONST CHAR8 *LibCErrorText(IN INT32 Errno) {
  for (CONST ERROR_TEXT &Entry : mErrorTexts) {
    if (Entry.Errno == Errno) {
      return Entry.Text;
    }
  }
  return "Unknown error";
}

INT32 LibCErrnoFromStatus(IN EFI_STATUS Status) {
  if (Status == EFI_UNSUPPORTED) {
    return LIBC_ENODEV;
  }
  if (Status == EFI_OUT_OF_RESOURCES) {
    return LIBC_ENOMEM;
  }
  if (Status == EFI_NOT_FOUND) {
    return LIBC_ENOENT;
  }
  if (Status == EFI_INVALID_PARAMETER) {
    return LIBC_EINVAL;
  }
  return LIBC_EIO;
}
