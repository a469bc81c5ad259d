// EFI_SHELL_PROTOCOL: the services of a UEFI Shell 2.0 or later.
#pragma once

#include <Uefi.h>

inline constexpr EFI_GUID gEfiShellProtocolGuid = {
    0x6302d008, 0x7f9b, 0x4f30, {0x87, 0xac, 0x60, 0xc9, 0xfe, 0xf5, 0xda, 0x4e}};

typedef VOID *SHELL_FILE_HANDLE;

typedef EFI_STATUS(EFIAPI *EFI_SHELL_EXECUTE)(IN EFI_HANDLE *ParentImageHandle,
                                              IN CHAR16 *CommandLine OPTIONAL,
                                              IN CHAR16 **Environment OPTIONAL,
                                              OUT EFI_STATUS *StatusCode OPTIONAL);
typedef EFI_STATUS(EFIAPI *EFI_SHELL_WRITE_FILE)(IN SHELL_FILE_HANDLE FileHandle,
                                                 IN OUT UINTN *BufferSize, IN VOID *Buffer);

struct EFI_SHELL_PROTOCOL {
  EFI_SHELL_EXECUTE Execute;
  VOID *GetEnv;
  VOID *SetEnv;
  VOID *GetAlias;
  VOID *SetAlias;
  VOID *GetHelpText;
  VOID *GetDevicePathFromMap;
  VOID *GetMapFromDevicePath;
  VOID *GetDevicePathFromFilePath;
  VOID *GetFilePathFromDevicePath;
  VOID *SetMap;
  VOID *GetCurDir;
  VOID *SetCurDir;
  VOID *OpenFileList;
  VOID *FreeFileList;
  VOID *RemoveDupInFileList;
  VOID *BatchIsActive;
  VOID *IsRootShell;
  VOID *EnablePageBreak;
  VOID *DisablePageBreak;
  VOID *GetPageBreak;
  VOID *GetDeviceName;
  VOID *GetFileInfo;
  VOID *SetFileInfo;
  VOID *OpenFileByName;
  VOID *CloseFile;
  VOID *CreateFile;
  VOID *ReadFile;
  EFI_SHELL_WRITE_FILE WriteFile;
  VOID *DeleteFile;
  VOID *DeleteFileByName;
  VOID *GetFilePosition;
  VOID *SetFilePosition;
  VOID *FlushFile;
  VOID *FindFiles;
  VOID *FindFilesInDir;
  VOID *GetFileSize;
  VOID *OpenRoot;
  VOID *OpenRootByHandle;
  EFI_EVENT ExecutionBreak;
  UINT32 MajorVersion;
  UINT32 MinorVersion;
};
