// The console streams. They all sit on the system table's console output:
// what is typed is echoed there, and the standard streams print there.
#include "LibCInternal.h"

#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/SimpleTextOut.h>

namespace {

struct CONSOLE_DEVICE {
  CONST CHAR16 *Name;
  UINT32 Modes;
};

constexpr CONSOLE_DEVICE mConsoleDevices[] = {
    {u"stdin:", LibCRead},
    {u"stdout:", LibCWrite},
    {u"stderr:", LibCWrite},
};
constexpr UINTN CONSOLE_DEVICE_COUNT = sizeof(mConsoleDevices) / sizeof(mConsoleDevices[0]);
// Each device that can be opened has its share of the buffer block.
static_assert(LIBC_STREAM_BUFFERS >= CONSOLE_DEVICE_COUNT);

BOOLEAN SameName(CONST CHAR16 *A, CONST CHAR16 *B) {
  while (*A != 0 && *A == *B) {
    A++;
    B++;
  }
  return *A == *B;
}

INT32 Fail(INT32 Errno, EFI_STATUS Status) {
  gLibCProcess->Errno = Errno;
  gLibCProcess->LastStatus = Status;
  return -1;
}

} // namespace

INT32 LibCOpenConsole(IN CONST CHAR16 *Name, IN UINT32 Mode) {
  UINTN Device = 0;
  while (Device < CONSOLE_DEVICE_COUNT && !SameName(mConsoleDevices[Device].Name, Name)) {
    Device++;
  }
  if (Device == CONSOLE_DEVICE_COUNT || (mConsoleDevices[Device].Modes & Mode) != Mode) {
    return Fail(LIBC_ENODEV, EFI_NOT_FOUND);
  }
  LIBC_DESCRIPTOR *Descriptor = NULL;
  for (LIBC_DESCRIPTOR &Candidate : gLibCProcess->Descriptors) {
    if (!Candidate.InUse) {
      Descriptor = &Candidate;
      break;
    }
  }
  if (Descriptor == NULL) {
    return Fail(LIBC_EMFILE, EFI_OUT_OF_RESOURCES);
  }

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  UINTN Columns = 0;
  UINTN Rows = 0;
  EFI_STATUS Status = ConOut->QueryMode(ConOut, (UINTN)ConOut->Mode->Mode, &Columns, &Rows);
  if (EFI_ERROR(Status)) {
    return Fail(LibCErrnoFromStatus(Status), Status);
  }
  Descriptor->InUse = TRUE;
  Descriptor->Mode = Mode;
  Descriptor->Columns = Columns;
  Descriptor->Rows = Rows;
  Descriptor->Buffer = (Mode & LibCWrite) != 0 && gLibCStreamBuffers != NULL
                           ? gLibCStreamBuffers + Device * LIBC_STREAM_BUFFER_CHARS
                           : NULL;
  Descriptor->Pending = 0;
  return Descriptor->Number;
}

VOID LibCFlushStreams() {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  for (LIBC_DESCRIPTOR &Descriptor : gLibCProcess->Descriptors) {
    if (!Descriptor.InUse || Descriptor.Buffer == NULL || Descriptor.Pending == 0) {
      continue;
    }
    Descriptor.Buffer[Descriptor.Pending] = 0;
    ConOut->OutputString(ConOut, Descriptor.Buffer);
    Descriptor.Pending = 0;
  }
}
