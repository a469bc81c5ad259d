// A UEFI variable as the host tools handle it, and the GUIDs and
// attributes of those they write.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::secureboot {

// An EFI_GUID as stored: the first three fields little-endian.
using Guid = std::array<std::uint8_t, 16>;

// From its text form "8be4df61-93ca-11d2-aa0d-00e098032b8c"; nothing for
// anything else.
std::optional<Guid> parseGuid(std::string_view text);
// The text form, lower case.
std::string guidText(const Guid &guid);

struct Variable {
  std::u16string name;
  Guid vendor;
  std::uint32_t attributes;
  std::vector<std::uint8_t> data;
};

// The vendor GUIDs of the variables this writes, and of those the firmware
// keeps beside the keys after an enrolment.
inline constexpr std::string_view kGlobalVariable = "8be4df61-93ca-11d2-aa0d-00e098032b8c";
inline constexpr std::string_view kImageSecurityDatabase = "d719b2cb-3d3a-4596-a3bc-dad00e67656f";
inline constexpr std::string_view kShimLock = "605dab50-e046-4300-abb6-3dd810dd8b23";
inline constexpr std::string_view kSecureBootEnableDisable = "f0a30bc7-af08-4556-99c4-001009c93a44";
inline constexpr std::string_view kCustomModeEnable = "c076ec0c-7028-4399-a072-71ee5c448b9f";
inline constexpr std::string_view kVendorKeysNv = "9073e4e0-60ec-4b6e-9903-4c223c260f3c";

// EFI_VARIABLE_* attributes.
inline constexpr std::uint32_t kNonVolatile = 0x01;
inline constexpr std::uint32_t kBootServiceAccess = 0x02;
inline constexpr std::uint32_t kRuntimeAccess = 0x04;
inline constexpr std::uint32_t kHardwareErrorRecord = 0x08;
inline constexpr std::uint32_t kAuthenticatedWriteAccess = 0x10;
inline constexpr std::uint32_t kTimeBasedAuthenticatedWriteAccess = 0x20;
inline constexpr std::uint32_t kAppendWrite = 0x40;

} // namespace velmora::secureboot
