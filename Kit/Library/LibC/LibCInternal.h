// The standard library's process data and console streams.
#pragma once

#include <Uefi.h>

// The application's entry, called by the standard library's start-up.
int main(IN int Argc, IN CHAR16 **Argv);

constexpr UINTN LIBC_DESCRIPTORS = 20;

// Error numbers the start-up can report.
constexpr INT32 LIBC_ENOENT = 2;
constexpr INT32 LIBC_EIO = 5;
constexpr INT32 LIBC_ENOMEM = 12;
constexpr INT32 LIBC_EINVAL = 22;
constexpr INT32 LIBC_EMFILE = 24;
constexpr INT32 LIBC_ENODEV = 19;

enum LIBC_OPEN_MODE : UINT32 { LibCRead = 1, LibCWrite = 2 };

struct LIBC_DESCRIPTOR {
  INT32 Number;
  BOOLEAN InUse;
  UINT32 Mode;
  // The console's geometry, learnt when the stream was opened.
  UINTN Columns;
  UINTN Rows;
  // The stream's share of the buffer block, and what waits in it for the
  // flush at exit. No kit code writes through the streams yet (the
  // application prints with ShellPrintEx), so nothing ever waits; the block
  // is still reserved at start-up and freed at exit.
  CHAR16 *Buffer;
  UINTN Pending;
};

struct LIBC_PROCESS {
  INT32 Errno;
  EFI_STATUS LastStatus;
  LIBC_DESCRIPTOR Descriptors[LIBC_DESCRIPTORS];
};

// The running process, or NULL outside ShellAppMain.
extern LIBC_PROCESS *gLibCProcess;

// The block the constructor reserved for the console streams' buffers, or
// NULL when it could not be had (the streams are then unbuffered).
extern CHAR16 *gLibCStreamBuffers;
constexpr UINTN LIBC_STREAM_BUFFER_CHARS = 128;
constexpr UINTN LIBC_STREAM_BUFFERS = 3; // one per console stream

// Opens one of the console streams "stdin:", "stdout:", "stderr:" on the
// lowest free descriptor. Returns the descriptor, or -1 with Errno and
// LastStatus set.
INT32 LibCOpenConsole(IN CONST CHAR16 *Name, IN UINT32 Mode);

// Writes out what every stream in use still holds. Closes nothing.
VOID LibCFlushStreams();

// The text for an error number.
CONST CHAR8 *LibCErrorText(IN INT32 Errno);

// The error number that stands for a firmware status.
INT32 LibCErrnoFromStatus(IN EFI_STATUS Status);
