#include "DmpstoreFile.h"

#include <algorithm>
#include <cctype>

namespace velmora::secureboot {
namespace {

constexpr std::uint32_t kNonVolatile = 0x1;
constexpr std::uint32_t kBootServiceAccess = 0x2;
constexpr std::uint32_t kRuntimeAccess = 0x4;
constexpr std::uint32_t kTimeBasedAuthenticatedWrite = 0x20;

// EFI_GLOBAL_VARIABLE and EFI_IMAGE_SECURITY_DATABASE_GUID.
constexpr std::string_view kGlobalVariable = "8be4df61-93ca-11d2-aa0d-00e098032b8c";
constexpr std::string_view kImageSecurityDatabase = "d719b2cb-3d3a-4596-a3bc-dad00e67656f";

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

int hexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  c = char(std::tolower(static_cast<unsigned char>(c)));
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

} // namespace

std::optional<Guid> parseGuid(std::string_view text) {
  // Field widths in hex digits; the first three are stored little-endian.
  constexpr int kFields[] = {8, 4, 4, 4, 12};
  Guid guid{};
  std::size_t at = 0;
  std::size_t out = 0;
  for (int field = 0; field < 5; field++) {
    if (field > 0 && (at >= text.size() || text[at++] != '-')) {
      return std::nullopt;
    }
    const int bytes = kFields[field] / 2;
    for (int index = 0; index < bytes; index++) {
      if (at + 2 > text.size()) {
        return std::nullopt;
      }
      const int high = hexDigit(text[at]);
      const int low = hexDigit(text[at + 1]);
      if (high < 0 || low < 0) {
        return std::nullopt;
      }
      at += 2;
      const std::size_t slot = field < 3 ? out + bytes - 1 - index : out + index;
      guid[slot] = std::uint8_t(high << 4 | low);
    }
    out += bytes;
  }
  if (at != text.size()) {
    return std::nullopt;
  }
  return guid;
}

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

std::vector<Variable> enrollment(std::vector<std::uint8_t> dbAuth, std::vector<std::uint8_t> kekAuth,
                                 std::vector<std::uint8_t> pkAuth) {
  constexpr std::uint32_t kAttributes =
      kNonVolatile | kBootServiceAccess | kRuntimeAccess | kTimeBasedAuthenticatedWrite;
  const Guid global = *parseGuid(kGlobalVariable);
  std::vector<Variable> variables;
  variables.push_back({u"db", *parseGuid(kImageSecurityDatabase), kAttributes, std::move(dbAuth)});
  variables.push_back({u"KEK", global, kAttributes, std::move(kekAuth)});
  variables.push_back({u"PK", global, kAttributes, std::move(pkAuth)});
  return variables;
}

} // namespace velmora::secureboot
