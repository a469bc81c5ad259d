// What a built EFI image must be, read from its bytes: the checks of
// velmora-image-check, apart from its command line so that tests can hand
// them images made to fail.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <Architectures.h>

#include "PeFormat.h"

namespace velmora::image {

// Which rules beyond a UEFI loader's own an image is held to.
struct Rules {
  // The image may have no base relocation table: code that only addresses
  // relative to itself has nothing to fix up, and the linker writes none.
  bool positionIndependent = false;
  // What Microsoft's UEFI CA requires of what it signs: sections on 4 KiB
  // pages, NX_COMPAT, no section both writable and executable.
  bool signable = false;
  // A .sbat section in the form of shim's SBAT.md, which shim reads before
  // it starts an image.
  bool sbat = false;
};

// The section flags the checks read (a section header's Characteristics).
using binary::kSectionCode;
using binary::kSectionExecute;
using binary::kSectionInitializedData;
using binary::kSectionRead;
using binary::kSectionUninitializedData;
using binary::kSectionWrite;

// The first line of every .sbat: the version of the SBAT format itself.
inline constexpr const char *kSbatVersionLine =
    "sbat,1,SBAT Version,sbat,1,https://github.com/rhboot/shim/blob/main/SBAT.md";

// The architectures an image can be checked for: the platform's, by name
// (Architectures.h).
bool knownArchitecture(const std::string &arch);

// Every fault found, one sentence each; none for a good image.
std::vector<std::string> checkImage(const std::vector<std::uint8_t> &bytes, const std::string &arch,
                                    const Rules &rules);

// The faults of a .sbat section's text, as checkImage reports them.
std::vector<std::string> checkSbat(const std::string &text);

// One line: the image's size, then each section with the bytes it takes in
// the file and in memory.
std::string describeSizes(const std::vector<std::uint8_t> &bytes);

} // namespace velmora::image
