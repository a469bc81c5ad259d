// What the session tests share: the captured serial bytes of Fixtures/ (see
// SessionTest.cpp and SavedMachineTest.cpp for what each holds), ways to cut
// them where the firmware sent them in pieces, and actions as gtest prints
// them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Session.h"

namespace velmora::qemu {

inline void PrintTo(const SessionAction &action, std::ostream *out) {
  switch (action.kind) {
  case SessionAction::Kind::SendKey:
    *out << "send \"" << action.keys << "\"";
    break;
  case SessionAction::Kind::TakeScreenshot:
    *out << "screenshot";
    break;
  case SessionAction::Kind::Stop:
    *out << "stop";
    break;
  case SessionAction::Kind::SaveMachine:
    *out << "save";
    break;
  }
}

namespace fixtures {

using namespace std::chrono_literals;
using Kind = SessionAction::Kind;

inline const SessionActions kNothing = {};
inline const SessionActions kStop = {{Kind::Stop}};

inline std::string readFixture(const std::filesystem::path &file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    throw std::runtime_error("no fixture " + file.string());
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string fixture(const char *name) {
  return readFixture(std::filesystem::path(VELMORA_QEMU_FIXTURES) / name);
}

inline std::string terminalFixture(const char *name) {
  return readFixture(std::filesystem::path(VELMORA_TERMINAL_FIXTURES) / name);
}

// Bytes cut before each occurrence of Marker, so that each piece but the
// first starts with it.
inline std::vector<std::string> cutBefore(const std::string &bytes, std::string_view marker) {
  std::vector<std::string> pieces;
  std::size_t from = 0;
  for (std::size_t at = bytes.find(marker, 1); at != std::string::npos;
       at = bytes.find(marker, at + 1)) {
    pieces.push_back(bytes.substr(from, at - from));
    from = at;
  }
  pieces.push_back(bytes.substr(from));
  return pieces;
}

// Bytes up to and with the end of the first Marker, and the rest.
inline std::pair<std::string, std::string> cutAfter(const std::string &bytes, std::string_view marker) {
  const std::size_t at = bytes.find(marker);
  if (at == std::string::npos) {
    throw std::runtime_error("no " + std::string(marker) + " in the fixture");
  }
  return {bytes.substr(0, at + marker.size()), bytes.substr(at + marker.size())};
}

} // namespace fixtures
} // namespace velmora::qemu
