#include "SignatureList.h"

#include <algorithm>

#include "LittleEndian.h"

namespace velmora::secureboot {
namespace {

constexpr std::size_t kListHeaderSize = 16 + 4 + 4 + 4;
constexpr std::size_t kOwnerSize = 16;

// One DER element: its tag and where its contents lie in the span read.
struct Element {
  std::uint8_t tag;
  std::size_t contents;
  std::size_t size;
  std::size_t end() const { return contents + size; }
};

// The element at Offset of Bytes, whole within them; nothing otherwise.
// Only the definite lengths DER allows, up to 4 length bytes.
std::optional<Element> elementAt(std::span<const std::uint8_t> bytes, std::size_t offset) {
  if (offset + 2 > bytes.size()) {
    return std::nullopt;
  }
  const std::uint8_t tag = bytes[offset];
  std::size_t size = bytes[offset + 1];
  std::size_t contents = offset + 2;
  if (size & 0x80) {
    const std::size_t lengthBytes = size & 0x7F;
    if (lengthBytes == 0 || lengthBytes > 4 || contents + lengthBytes > bytes.size()) {
      return std::nullopt;
    }
    size = 0;
    for (std::size_t index = 0; index < lengthBytes; index++) {
      size = size << 8 | bytes[contents++];
    }
  }
  if (size > bytes.size() - contents) {
    return std::nullopt;
  }
  return Element{tag, contents, size};
}

constexpr std::uint8_t kSequence = 0x30;
constexpr std::uint8_t kSet = 0x31;
constexpr std::uint8_t kObjectIdentifier = 0x06;
constexpr std::uint8_t kExplicitVersion = 0xA0;
// The attribute types of a name (2.5.4.N, DER 55 04 N) shown by their short
// names; others by their number.
constexpr std::pair<std::uint8_t, const char *> kNameAttributes[] = {
    {3, "CN"}, {6, "C"}, {7, "L"}, {8, "ST"}, {10, "O"}, {11, "OU"}};

std::string attributeName(std::span<const std::uint8_t> oid) {
  if (oid.size() == 3 && oid[0] == 0x55 && oid[1] == 0x04) {
    for (const auto &[number, name] : kNameAttributes) {
      if (oid[2] == number) {
        return name;
      }
    }
    return "2.5.4." + std::to_string(oid[2]);
  }
  return "?";
}

// A DER certificate: one SEQUENCE that is all of Bytes.
bool isCertificate(std::span<const std::uint8_t> bytes) {
  const auto outer = elementAt(bytes, 0);
  return outer && outer->tag == kSequence && outer->end() == bytes.size();
}

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') {
    return c - 'A';
  }
  if (c >= 'a' && c <= 'z') {
    return c - 'a' + 26;
  }
  if (c >= '0' && c <= '9') {
    return c - '0' + 52;
  }
  return c == '+' ? 62 : c == '/' ? 63 : -1;
}

std::vector<std::uint8_t> base64Decode(std::string_view text) {
  std::vector<std::uint8_t> out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=' || c == '\r' || c == '\n' || c == ' ' || c == '\t') {
      continue;
    }
    const int value = base64Value(c);
    if (value < 0) {
      throw SignatureListError("a PEM block holds something other than base64");
    }
    bits = bits << 6 | std::uint32_t(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(std::uint8_t(bits >> count));
    }
  }
  return out;
}

// The DER of every CERTIFICATE block of a PEM file.
std::vector<std::vector<std::uint8_t>> pemCertificates(std::string_view text) {
  constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  std::vector<std::vector<std::uint8_t>> certificates;
  for (std::size_t at = text.find(kBegin); at != std::string_view::npos;
       at = text.find(kBegin, at)) {
    at += kBegin.size();
    const std::size_t end = text.find(kEnd, at);
    if (end == std::string_view::npos) {
      throw SignatureListError("a PEM certificate without its END line");
    }
    certificates.push_back(base64Decode(text.substr(at, end - at)));
    at = end + kEnd.size();
  }
  return certificates;
}

} // namespace

std::vector<SignatureList> parseSignatureLists(std::span<const std::uint8_t> bytes) {
  std::vector<SignatureList> lists;
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < kListHeaderSize) {
      throw SignatureListError("a signature list cut short in its header");
    }
    const std::uint32_t listSize = binary::little32(bytes, at + 16);
    const std::uint32_t headerSize = binary::little32(bytes, at + 20);
    const std::uint32_t entrySize = binary::little32(bytes, at + 24);
    const std::uint64_t entriesSize = std::uint64_t(listSize) - kListHeaderSize - headerSize;
    if (listSize > bytes.size() - at || std::uint64_t(listSize) < kListHeaderSize + headerSize ||
        entrySize < kOwnerSize || entriesSize % entrySize != 0) {
      throw SignatureListError("a signature list whose sizes do not add up");
    }
    SignatureList list;
    std::copy_n(bytes.begin() + std::ptrdiff_t(at), 16, list.type.begin());
    const auto header = bytes.subspan(at + kListHeaderSize, headerSize);
    list.header.assign(header.begin(), header.end());
    for (std::size_t entry = at + kListHeaderSize + headerSize; entry < at + listSize;
         entry += entrySize) {
      SignatureEntry signature;
      std::copy_n(bytes.begin() + std::ptrdiff_t(entry), kOwnerSize, signature.owner.begin());
      const auto data = bytes.subspan(entry + kOwnerSize, entrySize - kOwnerSize);
      signature.data.assign(data.begin(), data.end());
      list.entries.push_back(std::move(signature));
    }
    if (list.entries.empty()) {
      throw SignatureListError("a signature list without entries");
    }
    lists.push_back(std::move(list));
    at += listSize;
  }
  return lists;
}

std::vector<std::uint8_t> signatureListBytes(std::span<const SignatureList> lists) {
  std::vector<std::uint8_t> out;
  for (const SignatureList &list : lists) {
    if (list.entries.empty()) {
      throw SignatureListError("a signature list without entries");
    }
    const std::size_t entrySize = kOwnerSize + list.entries.front().data.size();
    out.insert(out.end(), list.type.begin(), list.type.end());
    binary::appendLittle(out,
                         kListHeaderSize + list.header.size() + entrySize * list.entries.size(), 4);
    binary::appendLittle(out, std::uint32_t(list.header.size()), 4);
    binary::appendLittle(out, std::uint32_t(entrySize), 4);
    out.insert(out.end(), list.header.begin(), list.header.end());
    for (const SignatureEntry &entry : list.entries) {
      if (kOwnerSize + entry.data.size() != entrySize) {
        throw SignatureListError("entries of one signature list must be of one size");
      }
      out.insert(out.end(), entry.owner.begin(), entry.owner.end());
      out.insert(out.end(), entry.data.begin(), entry.data.end());
    }
  }
  return out;
}

SignatureList x509List(std::vector<std::uint8_t> certificate, const Guid &owner) {
  if (!isCertificate(certificate)) {
    throw SignatureListError("not a DER certificate");
  }
  return {*parseGuid(kCertX509), {}, {{owner, std::move(certificate)}}};
}

std::vector<SignatureList> signatureListsOfFile(std::span<const std::uint8_t> bytes,
                                                const Guid &owner) {
  const std::string_view text(reinterpret_cast<const char *>(bytes.data()), bytes.size());
  if (text.find("-----BEGIN ") != std::string_view::npos) {
    std::vector<SignatureList> lists;
    for (auto &certificate : pemCertificates(text)) {
      lists.push_back(x509List(std::move(certificate), owner));
    }
    if (lists.empty()) {
      throw SignatureListError("a PEM file without a CERTIFICATE block");
    }
    return lists;
  }
  if (isCertificate(bytes)) {
    return {x509List({bytes.begin(), bytes.end()}, owner)};
  }
  auto lists = parseSignatureLists(bytes);
  if (lists.empty()) {
    throw SignatureListError("an empty file");
  }
  for (const SignatureList &list : lists) {
    if (guidText(list.type) == kCertX509) {
      for (const SignatureEntry &entry : list.entries) {
        if (!isCertificate(entry.data)) {
          throw SignatureListError("an X.509 entry that is not a DER certificate");
        }
      }
    }
  }
  return lists;
}

std::optional<std::string> certificateSubject(std::span<const std::uint8_t> der) {
  // Certificate ::= SEQUENCE { tbsCertificate SEQUENCE { [0] version
  // OPTIONAL, serialNumber, signature, issuer, validity, subject, ... } }
  const auto certificate = elementAt(der, 0);
  if (!certificate || certificate->tag != kSequence) {
    return std::nullopt;
  }
  const auto tbs = elementAt(der, certificate->contents);
  if (!tbs || tbs->tag != kSequence) {
    return std::nullopt;
  }
  std::optional<Element> field = elementAt(der, tbs->contents);
  if (field && field->tag == kExplicitVersion) {
    field = elementAt(der, field->end());
  }
  // serialNumber, signature, issuer, validity: the subject is the fifth.
  for (int skip = 0; skip < 4 && field; skip++) {
    field = elementAt(der, field->end());
  }
  if (!field || field->tag != kSequence || field->end() > tbs->end()) {
    return std::nullopt;
  }
  // Name ::= SEQUENCE OF SET OF SEQUENCE { type OID, value }
  std::string subject;
  for (auto set = elementAt(der, field->contents); set && set->end() <= field->end();
       set = elementAt(der, set->end())) {
    if (set->tag != kSet) {
      return std::nullopt;
    }
    for (auto pair = elementAt(der, set->contents); pair && pair->end() <= set->end();
         pair = elementAt(der, pair->end())) {
      const auto type = elementAt(der, pair->contents);
      const auto value = type ? elementAt(der, type->end()) : std::nullopt;
      if (!type || type->tag != kObjectIdentifier || !value || value->end() > pair->end()) {
        return std::nullopt;
      }
      subject +=
          (subject.empty() ? "" : ", ") + attributeName(der.subspan(type->contents, type->size)) +
          "=" +
          std::string(reinterpret_cast<const char *>(der.data() + value->contents), value->size);
    }
  }
  return subject;
}

} // namespace velmora::secureboot
