// Names for the cases of parameterised suites. CTest takes each test's name
// as gtest lists it, so every case needs a plain name (letters, digits and
// underscores) that `ctest -R` can select, never a printed parameter.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

// Text as a test name: its letters and digits, each word capitalised
// ("Out of Resources" is OutOfResources), with an underscore where two
// numbers would run together.
inline std::string PlainName(std::string_view Text) {
  std::string Name;
  bool WordStart = true;
  for (char Char : Text) {
    if (std::isalnum(static_cast<unsigned char>(Char)) == 0) {
      WordStart = true;
      continue;
    }
    if (WordStart && !Name.empty() && std::isdigit(static_cast<unsigned char>(Name.back())) &&
        std::isdigit(static_cast<unsigned char>(Char))) {
      Name += '_';
    }
    Name += WordStart ? static_cast<char>(std::toupper(static_cast<unsigned char>(Char))) : Char;
    WordStart = false;
  }
  return Name;
}

// The case's own Name member.
inline constexpr auto CaseName = [](const auto &Info) { return std::string(Info.param.Name); };

// A command-line case named by its Arguments: `--mode 80` is Mode80.
inline constexpr auto ArgumentsName = [](const auto &Info) {
  std::string Joined;
  for (const auto &Argument : Info.param.Arguments) {
    Joined += std::string(Argument) + " ";
  }
  return PlainName(Joined);
};
