#include "DmpstoreFile.h"

#include <algorithm>

namespace velmora::secureboot {
namespace {

void putU32(std::vector<std::uint8_t> &out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(std::uint8_t(value >> shift));
  }
}

std::uint32_t getU32(std::span<const std::uint8_t> bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (int index = 3; index >= 0; index--) {
    value = value << 8 | bytes[offset + index];
  }
  return value;
}

} // namespace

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
  putU32(out, std::uint32_t((variable.name.size() + 1) * 2));
  putU32(out, std::uint32_t(variable.data.size()));
  for (char16_t c : variable.name) {
    out.push_back(std::uint8_t(c));
    out.push_back(std::uint8_t(c >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  out.insert(out.end(), variable.vendor.begin(), variable.vendor.end());
  putU32(out, variable.attributes);
  out.insert(out.end(), variable.data.begin(), variable.data.end());
  putU32(out, crc32(out));
  return out;
}

std::optional<std::vector<Variable>> readDmpstoreFile(std::span<const std::uint8_t> bytes) {
  std::vector<Variable> variables;
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < 8) {
      return std::nullopt;
    }
    const std::uint32_t nameSize = getU32(bytes, at);
    const std::uint32_t dataSize = getU32(bytes, at + 4);
    const std::uint64_t size = 8ull + nameSize + 16 + 4 + dataSize;
    if (nameSize < 2 || nameSize % 2 != 0 || bytes.size() - at < size + 4) {
      return std::nullopt;
    }
    const auto record = bytes.subspan(at, std::size_t(size));
    if (crc32(record) != getU32(bytes, at + std::size_t(size))) {
      return std::nullopt;
    }
    Variable variable;
    for (std::size_t index = 0; index + 2 < nameSize; index += 2) {
      variable.name += char16_t(record[8 + index] | record[8 + index + 1] << 8);
    }
    std::copy_n(record.begin() + 8 + nameSize, 16, variable.vendor.begin());
    variable.attributes = getU32(record, 8 + nameSize + 16);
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
