// The standard library's start-up: process data, the console streams, then
// the application's main, whose value is handed back unchanged.
#include "LibCInternal.h"

#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/ShellCEntryLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/SimpleTextOut.h>

LIBC_PROCESS *gLibCProcess;
CHAR16 *gLibCStreamBuffers;

namespace {

// The streams are opened in a chain: each only when the one before it
// opened, so the first failure is the one reported.
BOOLEAN OpenStandardStreams() {
  return LibCOpenConsole(u"stdin:", LibCRead) >= 0 && LibCOpenConsole(u"stdout:", LibCWrite) >= 0 &&
         LibCOpenConsole(u"stderr:", LibCWrite) >= 0;
}

// Printed straight to the console: the standard streams are what failed.
VOID ReportStandardStreamFailure() {
  CHAR16 Message[160];
  UnicodeSPrint(Message, sizeof(Message), u"ERROR Initializing Standard IO: %a.\n    %r\n",
                LibCErrorText(gLibCProcess->Errno), gLibCProcess->LastStatus);
  gST->ConOut->OutputString(gST->ConOut, Message);
}

} // namespace

EFI_STATUS EFIAPI LibCConstructor(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable) {
  (void)ImageHandle;
  (void)SystemTable;
  gLibCProcess = NULL;
  gLibCStreamBuffers =
      (CHAR16 *)AllocatePool(LIBC_STREAM_BUFFERS * LIBC_STREAM_BUFFER_CHARS * sizeof(CHAR16));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LibCDestructor(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable) {
  (void)ImageHandle;
  (void)SystemTable;
  FreePool(gLibCStreamBuffers);
  gLibCStreamBuffers = NULL;
  return EFI_SUCCESS;
}

INTN EFIAPI ShellAppMain(IN UINTN Argc, IN CHAR16 **Argv) {
  gLibCProcess = (LIBC_PROCESS *)AllocateZeroPool(sizeof(LIBC_PROCESS));
  if (gLibCProcess == NULL) {
    return (INTN)EFI_OUT_OF_RESOURCES;
  }
  gLibCProcess->Errno = 0;
  gLibCProcess->LastStatus = EFI_SUCCESS;
  for (UINTN Index = 0; Index < LIBC_DESCRIPTORS; Index++) {
    gLibCProcess->Descriptors[Index].Number = (INT32)Index;
  }
  if (!OpenStandardStreams()) {
    ReportStandardStreamFailure();
  }

  int ExitValue = main((int)Argc, Argv);

  LibCFlushStreams();
  FreePool(gLibCProcess);
  gLibCProcess = NULL;
  return ExitValue;
}
