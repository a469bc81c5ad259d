// Variable files in the layout the UEFI Shell's `dmpstore -s` writes and
// `dmpstore -l` loads: records one after the other, no header, each
//   UINT32 name size (bytes, with the NUL), UINT32 data size,
//   CHAR16 name[], EFI_GUID vendor, UINT32 attributes, data,
//   UINT32 CRC-32 of all of the record before it.
// In Setup Mode the shell can enroll Secure Boot keys from such a file.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Variable.h"

namespace velmora::secureboot {

// The CRC-32 of zlib and of the firmware's CalculateCrc32.
std::uint32_t crc32(std::span<const std::uint8_t> bytes);

// One record of the file.
std::vector<std::uint8_t> dmpstoreRecord(const Variable &variable);

// The records of a whole file, in order; nothing if a record is cut short
// or its CRC does not match, as the shell then refuses the file.
std::optional<std::vector<Variable>> readDmpstoreFile(std::span<const std::uint8_t> bytes);

// What enrolls a key set: db, KEK and PK, in that order (PK ends Setup
// Mode), each an authenticated payload (EFI_VARIABLE_AUTHENTICATION_2 and
// its signature list, as sign-efi-sig-list writes it) for a non-volatile,
// time-based authenticated variable.
std::vector<Variable> enrollment(std::vector<std::uint8_t> dbAuth,
                                 std::vector<std::uint8_t> kekAuth,
                                 std::vector<std::uint8_t> pkAuth);

} // namespace velmora::secureboot
