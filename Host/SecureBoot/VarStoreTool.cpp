// velmora-varstore: lists the variables of an OVMF/AAVMF variable store file
// and writes Secure Boot keys, shim's MokList and shim's SbatLevel into a
// copy of one, so that a machine starts with them from power-up
// (VariableStore.h).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "SignatureList.h"
#include "VariableStore.h"

namespace {

using namespace velmora::secureboot;

constexpr const char *kUsage = R"(usage:
  velmora-varstore list STORE [--all]
  velmora-varstore write IN OUT [--empty] [--remove NAME]... [--owner GUID] [--time TIME]
                   [--pk FILE] [--kek FILE]... [--db FILE]... [--dbx FILE]... [--moklist FILE]...
                   [--sbat-level FILE]

list     the variables the firmware will read from STORE (--all: deleted records too)
write    IN's variables with these changes, written to OUT (which may be IN):
  --empty         start from no variables at all
  --remove NAME   delete PK, KEK, db, dbx or MokList
  --pk FILE       the platform key: one certificate. The firmware then starts in
                  user mode with Secure Boot on, as after an enrolment
  --kek, --db, --dbx, --moklist FILE
                  that variable's whole value, from every FILE given for it in turn
  --sbat-level FILE
                  shim's SbatLevel, FILE's bytes as they are: the SBAT revocations
                  shim enforces ("sbat,1,YYYYMMDDNN" then one "component,generation"
                  a line), kept by shim while its date is later than shim's own
  --owner GUID    the owner of certificates given in DER or PEM (default all zero)
  --time TIME     the keys' time stamp, 2025-03-10T02:53:48 (default: now, UTC)
A FILE is an EFI signature list (.esl), a DER certificate or PEM certificates.
)";

// The variables write sets, by option.
struct KeyVariable {
  std::string_view option;
  std::u16string_view name;
  std::string_view vendor;
  std::uint32_t attributes;
};

constexpr std::uint32_t kKeyAttributes =
    kNonVolatile | kBootServiceAccess | kRuntimeAccess | kTimeBasedAuthenticatedWriteAccess;

constexpr KeyVariable kKeyVariables[] = {
    {"--pk", u"PK", kGlobalVariable, kKeyAttributes},
    {"--kek", u"KEK", kGlobalVariable, kKeyAttributes},
    {"--db", u"db", kImageSecurityDatabase, kKeyAttributes},
    {"--dbx", u"dbx", kImageSecurityDatabase, kKeyAttributes},
    // shim reads it at boot only and refuses one the OS could have written.
    {"--moklist", u"MokList", kShimLock, kNonVolatile | kBootServiceAccess},
};

class UsageError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::vector<std::uint8_t> readFile(const std::filesystem::path &path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    throw std::runtime_error("cannot read " + path.string());
  }
  return {std::istreambuf_iterator<char>(file), {}};
}

// OUT is written beside itself and renamed into place once whole, so that
// `write S S` that fails half-way (a full disk, a kill) leaves S as it was.
// A link stays a link, the file it names replaced.
void writeFile(const std::filesystem::path &path, const std::vector<std::uint8_t> &bytes) {
  std::error_code error;
  std::filesystem::path target = path;
  if (std::filesystem::is_symlink(path, error)) {
    target = std::filesystem::weakly_canonical(path, error);
    if (error) {
      target = path;
    }
  }
  const auto type = std::filesystem::status(target, error).type();
  if (type != std::filesystem::file_type::regular &&
      type != std::filesystem::file_type::not_found) {
    // A device or a pipe, as /dev/stdout: written as it is.
    std::ofstream file(target, std::ios::binary);
    file.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    if (!file.flush()) {
      throw std::runtime_error("cannot write " + path.string());
    }
    return;
  }
  std::filesystem::path written = target;
  written += ".new." + std::to_string(::getpid());
  {
    std::ofstream file(written, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    file.close();
    if (!file) {
      std::filesystem::remove(written, error);
      throw std::runtime_error("cannot write " + path.string() + " (left as it was)");
    }
  }
  std::filesystem::rename(written, target, error);
  if (error) {
    std::filesystem::remove(written, error);
    throw std::runtime_error("cannot write " + path.string() + " (left as it was)");
  }
}

std::string narrow(std::u16string_view name) {
  std::string text;
  for (char16_t c : name) {
    text += c < 0x80 ? char(c) : '?';
  }
  return text;
}

std::string attributeText(std::uint32_t attributes) {
  constexpr std::pair<std::uint32_t, const char *> kNames[] = {
      {kNonVolatile, "NV"},
      {kBootServiceAccess, "BS"},
      {kRuntimeAccess, "RT"},
      {kHardwareErrorRecord, "HR"},
      {kAuthenticatedWriteAccess, "AW"},
      {kTimeBasedAuthenticatedWriteAccess, "AT"},
      {kAppendWrite, "AP"}};
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%02X", attributes);
  std::string text = hex;
  for (const auto &[bit, name] : kNames) {
    if (attributes & bit) {
      text += std::string(" ") + name;
    }
  }
  return text;
}

bool isSignatureDatabase(const Variable &variable) {
  const std::string vendor = guidText(variable.vendor);
  for (const KeyVariable &key : kKeyVariables) {
    if (variable.name == key.name && vendor == key.vendor) {
      return true;
    }
  }
  return false;
}

void printEntries(const Variable &variable) {
  std::vector<SignatureList> lists;
  try {
    lists = parseSignatureLists(variable.data);
  } catch (const SignatureListError &error) {
    std::printf("    (not a signature list: %s)\n", error.what());
    return;
  }
  for (const SignatureList &list : lists) {
    const std::string type = guidText(list.type);
    for (const SignatureEntry &entry : list.entries) {
      std::string what;
      if (type == kCertX509) {
        what = "X509 " + certificateSubject(entry.data).value_or("(not a certificate)");
      } else if (type == kCertSha256) {
        what = "SHA256 ";
        for (std::uint8_t byte : entry.data) {
          char hex[3];
          std::snprintf(hex, sizeof hex, "%02x", byte);
          what += hex;
        }
      } else {
        what = type + " (" + std::to_string(entry.data.size()) + " bytes)";
      }
      std::printf("    %s  owner %s\n", what.c_str(), guidText(entry.owner).c_str());
    }
  }
}

int list(const std::vector<std::string> &arguments) {
  bool all = false;
  std::vector<std::string> stores;
  for (const std::string &argument : arguments) {
    if (argument == "--all") {
      all = true;
    } else {
      stores.push_back(argument);
    }
  }
  if (stores.size() != 1) {
    throw UsageError("list takes one store");
  }
  const VariableStore store(readFile(stores[0]));
  for (const Record &record : store.records()) {
    if (!record.live && !all) {
      continue;
    }
    const Variable &variable = record.stored.variable;
    std::string line = narrow(variable.name);
    line.resize(std::max<std::size_t>(line.size() + 1, 22), ' ');
    line += guidText(variable.vendor) + "  " + attributeText(variable.attributes) + "  " +
            std::to_string(variable.data.size()) + (variable.data.size() == 1 ? " byte" : " bytes");
    if (record.stored.timeStamp != EfiTime{}) {
      line += "  " + efiTimeText(record.stored.timeStamp);
    }
    if (!record.live) {
      char state[32];
      std::snprintf(state, sizeof state, "  (State 0x%02X, not read)", record.state);
      line += state;
    }
    std::printf("%s\n", line.c_str());
    if (record.live && isSignatureDatabase(variable)) {
      printEntries(variable);
    }
  }
  std::printf("%zu bytes free\n", store.freeSpace());
  return 0;
}

const KeyVariable *keyVariableNamed(std::string_view name) {
  for (const KeyVariable &key : kKeyVariables) {
    if (narrow(key.name) == name) {
      return &key;
    }
  }
  return nullptr;
}

int write(const std::vector<std::string> &arguments) {
  if (arguments.size() < 2) {
    throw UsageError("write takes the store to read and the one to write");
  }
  bool empty = false;
  Guid owner{};
  EfiTime time = efiTimeNow();
  std::vector<const KeyVariable *> removed;
  // Each key variable's files, read once every option is known.
  std::map<const KeyVariable *, std::vector<std::string>> files;
  std::optional<std::string> sbatLevel;
  for (std::size_t index = 2; index < arguments.size(); index++) {
    const std::string &option = arguments[index];
    if (option == "--empty") {
      empty = true;
      continue;
    }
    if (index + 1 == arguments.size()) {
      throw UsageError(option + " needs a value");
    }
    const std::string &value = arguments[++index];
    if (option == "--owner") {
      const auto guid = parseGuid(value);
      if (!guid) {
        throw UsageError("not a GUID: " + value);
      }
      owner = *guid;
    } else if (option == "--time") {
      const auto parsed = parseEfiTime(value);
      if (!parsed) {
        throw UsageError("not a time of the form 2025-03-10T02:53:48: " + value);
      }
      time = *parsed;
    } else if (option == "--sbat-level") {
      sbatLevel = value;
    } else if (option == "--remove") {
      const KeyVariable *key = keyVariableNamed(value);
      if (key == nullptr) {
        throw UsageError("--remove takes PK, KEK, db, dbx or MokList, not " + value);
      }
      removed.push_back(key);
    } else {
      const KeyVariable *key = nullptr;
      for (const KeyVariable &candidate : kKeyVariables) {
        key = candidate.option == option ? &candidate : key;
      }
      if (key == nullptr) {
        throw UsageError("unknown option " + option);
      }
      files[key].push_back(value);
    }
  }

  VariableStore store(readFile(arguments[0]));
  if (empty) {
    store.clear();
  }
  for (const KeyVariable *key : removed) {
    store.remove(key->name, *parseGuid(key->vendor));
  }
  for (const auto &[key, paths] : files) {
    std::vector<SignatureList> lists;
    for (const std::string &path : paths) {
      std::vector<SignatureList> more;
      try {
        more = signatureListsOfFile(readFile(path), owner);
      } catch (const SignatureListError &error) {
        throw std::runtime_error(path + ": " + error.what());
      }
      lists.insert(lists.end(), more.begin(), more.end());
    }
    if (key->name == u"PK" && (lists.size() != 1 || lists[0].entries.size() != 1 ||
                               guidText(lists[0].type) != kCertX509)) {
      throw std::runtime_error("the platform key must be one X.509 certificate");
    }
    const bool timeBased = key->attributes & kTimeBasedAuthenticatedWriteAccess;
    store.set({.variable = {std::u16string(key->name), *parseGuid(key->vendor), key->attributes,
                            signatureListBytes(lists)},
               .timeStamp = timeBased ? time : EfiTime{}});
  }
  if (sbatLevel) {
    const std::vector<std::uint8_t> text = readFile(*sbatLevel);
    constexpr std::string_view kHeader = "sbat,1,";
    if (text.size() < kHeader.size() ||
        !std::equal(kHeader.begin(), kHeader.end(), text.begin()) || text.back() != '\n') {
      throw std::runtime_error(*sbatLevel + ": an SbatLevel starts with \"sbat,1,\" and ends in a "
                               "newline");
    }
    // As shim sets it: read at boot only, by shim itself.
    store.set({.variable = {u"SbatLevel", *parseGuid(kShimLock), kNonVolatile | kBootServiceAccess,
                            text}});
  }
  if (files.contains(&kKeyVariables[0])) {
    // What the firmware keeps beside the keys once a platform key is
    // enrolled: Secure Boot enabled, standard (not custom) mode, keys that
    // are not the vendor's defaults.
    store.set({.variable = {u"SecureBootEnable",
                            *parseGuid(kSecureBootEnableDisable),
                            kNonVolatile | kBootServiceAccess,
                            {1}}});
    store.set({.variable = {u"CustomMode",
                            *parseGuid(kCustomModeEnable),
                            kNonVolatile | kBootServiceAccess,
                            {0}}});
    store.set({.variable = {u"VendorKeysNv",
                            *parseGuid(kVendorKeysNv),
                            kNonVolatile | kBootServiceAccess | kTimeBasedAuthenticatedWriteAccess,
                            {0}}});
  }
  writeFile(arguments[1], store.bytes());
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  const std::vector<std::string> arguments(argv + std::min(argc, 2), argv + argc);
  const std::string command = argc >= 2 ? argv[1] : "";
  try {
    if (command == "list") {
      return list(arguments);
    }
    if (command == "write") {
      return write(arguments);
    }
    if (command == "--help" || command == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    throw UsageError(command.empty() ? "no command" : "unknown command " + command);
  } catch (const UsageError &error) {
    std::fprintf(stderr, "velmora-varstore: %s\n%s", error.what(), kUsage);
    return 2;
  } catch (const std::exception &error) {
    std::fprintf(stderr, "velmora-varstore: %s\n", error.what());
    return 1;
  }
}
