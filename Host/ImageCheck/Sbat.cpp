// The SBAT data of shim's SBAT.md: the text's lines, and the section that
// carries it.
#include <algorithm>
#include <set>
#include <sstream>

#include "PeHeaders.h"
#include "PeImage.h"

namespace velmora::image {

std::vector<std::string> checkSbat(const std::string &text) {
  std::vector<std::string> faults;
  if (text.empty() || text.back() != '\n') {
    faults.push_back(".sbat: not lines of text each ending in a newline");
    return faults;
  }
  std::istringstream lines(text);
  std::string line;
  std::set<std::string> names;
  unsigned components = 0;
  for (unsigned number = 1; std::getline(lines, line); number++) {
    if (number == 1 && line == kSbatVersionLine) {
      continue;
    }
    if (number == 1) {
      faults.push_back(format(".sbat: line 1 is not the SBAT version line (%s)", kSbatVersionLine));
    }
    components++;
    std::vector<std::string> fields;
    std::istringstream split(line + ",");
    for (std::string field; std::getline(split, field, ',');) {
      fields.push_back(field);
    }
    if (fields.size() != 6) {
      faults.push_back(format(".sbat: line %u has %zu fields, not 6 (component, generation, "
                              "vendor, package, version, URL)",
                              number, fields.size()));
      continue;
    }
    for (const std::string &field : fields) {
      if (field.empty()) {
        faults.push_back(format(".sbat: line %u has an empty field", number));
        break;
      }
    }
    const std::string &generation = fields[1];
    if (generation.empty() || generation.find_first_not_of("0123456789") != std::string::npos ||
        generation.front() == '0') {
      faults.push_back(format(".sbat: line %u: generation \"%s\" is not a positive integer", number,
                              generation.c_str()));
    }
    if (fields[0] == "sbat" || !names.insert(fields[0]).second) {
      faults.push_back(
          format(".sbat: line %u names the component %s again", number, fields[0].c_str()));
    }
  }
  if (components == 0) {
    faults.push_back(".sbat: no component line besides the SBAT version");
  }
  return faults;
}

void checkSbatSection(const Bytes &pe, const Headers &headers, std::vector<std::string> &faults) {
  const Section *sbat = nullptr;
  for (const Section &section : headers.sections) {
    if (section.name == ".sbat") {
      sbat = &section;
    }
  }
  if (sbat == nullptr) {
    faults.push_back("no .sbat section");
    return;
  }
  if (!pe.has(sbat->rawOffset, sbat->rawSize)) {
    return; // reported with the section's placement
  }
  // The text is the section's contents in memory, up to a NUL if any.
  std::string text = pe.text(sbat->rawOffset, std::min(sbat->rawSize, sbat->virtualSize));
  text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
  for (const std::string &fault : checkSbat(text)) {
    faults.push_back(fault);
  }
}

} // namespace velmora::image
