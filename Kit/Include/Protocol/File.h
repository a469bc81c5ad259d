// EFI_FILE_PROTOCOL: an open file. The older shell hands its standard
// streams to an application as files of this kind.
#pragma once

#include <Uefi.h>

struct EFI_FILE_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_FILE_WRITE)(IN EFI_FILE_PROTOCOL *This, IN OUT UINTN *BufferSize,
                                           IN VOID *Buffer);

struct EFI_FILE_PROTOCOL {
  UINT64 Revision;
  VOID *Open;
  VOID *Close;
  VOID *Delete;
  VOID *Read;
  EFI_FILE_WRITE Write;
  VOID *GetPosition;
  VOID *SetPosition;
  VOID *GetInfo;
  VOID *SetInfo;
  VOID *Flush;
};
