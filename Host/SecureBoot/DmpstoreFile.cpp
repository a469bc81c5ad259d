#include "DmpstoreFile.h"

#include <algorithm>

#include "LittleEndian.h"

namespace velmora::secureboot {

std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; bit++) {
      crc = crc & 1 ? crc >> 1 ^ 0xEDB88320 : crc >> 1;
    }
  }
  return ~crc;
}

std::vector<std::uint8_t> dmpstoreRecord(const Variable &variable) {
  std::vector<std::uint8_t> out;
  binary::appendLittle(out, std::uint32_t((variable.name.size() + 1) * 2), 4);
  binary::appendLittle(out, std::uint32_t(variable.data.size()), 4);
  for (char16_t c : variable.name) {
    binary::appendLittle(out, c, 2);
  }
  out.push_back(0);
  out.push_back(0);
  out.insert(out.end(), variable.vendor.begin(), variable.vendor.end());
  binary::appendLittle(out, variable.attributes, 4);
  out.insert(out.end(), variable.data.begin(), variable.data.end());
  binary::appendLittle(out, crc32(out), 4);
  return out;
}

std::optional<std::vector<Variable>> readDmpstoreFile(std::span<const std::uint8_t> bytes) {
  std::vector<Variable> variables;
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < 8) {
      return std::nullopt;
    }
    const std::uint32_t nameSize = binary::little32(bytes, at);
    const std::uint32_t dataSize = binary::little32(bytes, at + 4);
    const std::uint64_t size = 8ull + nameSize + 16 + 4 + dataSize;
    if (nameSize < 2 || nameSize % 2 != 0 || bytes.size() - at < size + 4) {
      return std::nullopt;
    }
    const auto record = bytes.subspan(at, std::size_t(size));
    if (crc32(record) != binary::little32(bytes, at + std::size_t(size))) {
      return std::nullopt;
    }
    Variable variable;
    for (std::size_t index = 0; index + 2 < nameSize; index += 2) {
      variable.name += char16_t(binary::little16(record, 8 + index));
    }
    std::copy_n(record.begin() + 8 + nameSize, 16, variable.vendor.begin());
    variable.attributes = binary::little32(record, 8 + nameSize + 16);
    variable.data.assign(record.begin() + 8 + nameSize + 20, record.end());
    variables.push_back(std::move(variable));
    at += std::size_t(size) + 4;
  }
  return variables;
}

std::vector<Variable> enrollment(std::vector<std::uint8_t> dbAuth,
                                 std::vector<std::uint8_t> kekAuth,
                                 std::vector<std::uint8_t> pkAuth) {
  constexpr std::uint32_t kAttributes =
      kNonVolatile | kBootServiceAccess | kRuntimeAccess | kTimeBasedAuthenticatedWriteAccess;
  const Guid global = *parseGuid(kGlobalVariable);
  std::vector<Variable> variables;
  variables.push_back({u"db", *parseGuid(kImageSecurityDatabase), kAttributes, std::move(dbAuth)});
  variables.push_back({u"KEK", global, kAttributes, std::move(kekAuth)});
  variables.push_back({u"PK", global, kAttributes, std::move(pkAuth)});
  return variables;
}

} // namespace velmora::secureboot
