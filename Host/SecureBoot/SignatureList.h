// EFI signature lists, the data of the Secure Boot key variables (PK, KEK,
// db, dbx) and of shim's MokList: lists one after the other, each
//   EFI_GUID SignatureType, UINT32 SignatureListSize (all of the list),
//   UINT32 SignatureHeaderSize, UINT32 SignatureSize (each entry),
//   UINT8 SignatureHeader[SignatureHeaderSize],
//   entries of SignatureSize bytes: EFI_GUID SignatureOwner, then the data
// (an X.509 certificate in DER, one per list as their sizes differ; a
// SHA-256 hash).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Variable.h"

namespace velmora::secureboot {

// EFI_CERT_X509_GUID and EFI_CERT_SHA256_GUID.
inline constexpr std::string_view kCertX509 = "a5c059a1-94e4-4aa7-87b5-ab155c2bf072";
inline constexpr std::string_view kCertSha256 = "c1c41626-504c-4092-aca9-41f936934328";

struct SignatureEntry {
  Guid owner;
  std::vector<std::uint8_t> data;
};

struct SignatureList {
  Guid type;
  std::vector<std::uint8_t> header;
  std::vector<SignatureEntry> entries;
};

// A malformed list or certificate, or a file that is neither.
class SignatureListError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Every list of Bytes; throws for sizes that do not add up.
std::vector<SignatureList> parseSignatureLists(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> signatureListBytes(std::span<const SignatureList> lists);

// One list holding the DER certificate, owned by Owner.
SignatureList x509List(std::vector<std::uint8_t> certificate, const Guid &owner);

// The lists a file holds: an EFI signature list file (.esl) as it is, a DER
// certificate or PEM certificates one list each, owned by Owner.
std::vector<SignatureList> signatureListsOfFile(std::span<const std::uint8_t> bytes,
                                                const Guid &owner);

// The subject of a DER certificate, "CN=..., O=..." in its own order;
// nothing when it is not a certificate.
std::optional<std::string> certificateSubject(std::span<const std::uint8_t> der);

} // namespace velmora::secureboot
