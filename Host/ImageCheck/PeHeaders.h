// A PE image's headers as the checks read them: the project's one reader
// of PE headers (Host/Binary/PeFormat.h), and what only the checks add.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "PeFormat.h"

namespace velmora::image {

using binary::Bytes;
using binary::fileOffsetOf;
using binary::format;
using binary::Headers;
using binary::kSectionHeaderSize;
using binary::memorySize;
using binary::readHeaders;
using binary::Section;

// The faults of the image's .sbat section (Sbat.cpp).
void checkSbatSection(const Bytes &pe, const Headers &headers, std::vector<std::string> &faults);

} // namespace velmora::image
