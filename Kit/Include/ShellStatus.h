// The UEFI Shell's own statuses (SHELL_STATUS), which a shell command sets
// %lasterror% to: the list, for whatever names or defines them.
#pragma once

// X(Symbol, Code): SHELL_<Symbol> is Code.
#define SHELL_STATUSES(X)                                                                          \
  X(SUCCESS, 0)                                                                                    \
  X(LOAD_ERROR, 1)                                                                                 \
  X(INVALID_PARAMETER, 2)                                                                          \
  X(UNSUPPORTED, 3)                                                                                \
  X(BAD_BUFFER_SIZE, 4)                                                                            \
  X(BUFFER_TOO_SMALL, 5)                                                                           \
  X(NOT_READY, 6)                                                                                  \
  X(DEVICE_ERROR, 7)                                                                               \
  X(WRITE_PROTECTED, 8)                                                                            \
  X(OUT_OF_RESOURCES, 9)                                                                           \
  X(VOLUME_CORRUPTED, 10)                                                                          \
  X(VOLUME_FULL, 11)                                                                               \
  X(NO_MEDIA, 12)                                                                                  \
  X(MEDIA_CHANGED, 13)                                                                             \
  X(NOT_FOUND, 14)                                                                                 \
  X(ACCESS_DENIED, 15)                                                                             \
  X(TIMEOUT, 18)                                                                                   \
  X(NOT_STARTED, 19)                                                                               \
  X(ALREADY_STARTED, 20)                                                                           \
  X(ABORTED, 21)                                                                                   \
  X(INCOMPATIBLE_VERSION, 25)                                                                      \
  X(SECURITY_VIOLATION, 26)                                                                        \
  X(NOT_EQUAL, 27)
