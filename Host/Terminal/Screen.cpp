#include "Screen.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace velmora::terminal {

namespace {

constexpr char kEscape = '\x1b';
// Longer than anything the firmware sends; a runaway sequence is dropped.
constexpr std::size_t kMaxSequence = 32;

constexpr Attribute kForegroundColour = 0x07;
constexpr Attribute kBright = 0x08;
constexpr Attribute kBackground = 0x70;

bool isCsiParameter(unsigned char byte) { return byte >= 0x30 && byte <= 0x3f; }
bool isCsiIntermediate(unsigned char byte) { return byte >= 0x20 && byte <= 0x2f; }
bool isCsiFinal(unsigned char byte) { return byte >= 0x40 && byte <= 0x7e; }

// The numbers of "12;4" or "" (empty fields are 0, as terminals read them).
std::optional<std::vector<int>> parseParameters(std::string_view text) {
  std::vector<int> numbers;
  while (true) {
    std::size_t end = text.find(';');
    std::string_view field = text.substr(0, end);
    int value = 0;
    if (!field.empty()) {
      auto [next, error] = std::from_chars(field.data(), field.data() + field.size(), value);
      if (error != std::errc() || next != field.data() + field.size()) {
        return std::nullopt;
      }
    }
    numbers.push_back(value);
    if (end == std::string_view::npos) {
      return numbers;
    }
    text.remove_prefix(end + 1);
  }
}

std::string describeByte(unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  return std::string("\\x") + kHex[byte >> 4] + kHex[byte & 0xf];
}

} // namespace

int efiColourFromAnsi(int ansi) {
  // ANSI: black red green yellow blue magenta cyan white.
  // EFI:  black blue green cyan red magenta brown lightgray.
  static constexpr int kEfi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return kEfi[ansi & 7];
}

Screen::Screen(int columns, int rows) : columns_(columns), rows_(rows) {
  if (columns <= 0 || rows <= 0) {
    throw std::invalid_argument("a screen needs at least one row and one column");
  }
  cells_.assign(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows), Cell{});
}

const Cell &Screen::cell(int column, int row) const {
  if (column < 0 || column >= columns_ || row < 0 || row >= rows_) {
    throw std::out_of_range("cell outside the screen");
  }
  return cells_[static_cast<std::size_t>(row) * static_cast<std::size_t>(columns_) +
                static_cast<std::size_t>(column)];
}

Cell &Screen::at(int column, int row) {
  return const_cast<Cell &>(static_cast<const Screen &>(*this).cell(column, row));
}

void Screen::feed(std::string_view bytes) {
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    switch (state_) {
    case State::Ground:
      if (c == kEscape) {
        sequence_.assign(1, c);
        state_ = State::Escape;
      } else if (c == '\r') {
        cursor_.column = 0;
      } else if (c == '\n') {
        lineFeed();
      } else if (c == '\b') {
        cursor_.column = std::max(0, cursor_.column - 1);
      } else if (byte < 0x20 || byte == 0x7f) {
        unknown_.push_back(describeByte(byte));
      } else {
        // Bytes past ASCII stand for themselves (the PC-ANSI terminal sends
        // box-drawing characters as single bytes).
        print(static_cast<char32_t>(byte));
      }
      break;
    case State::Escape:
      sequence_ += c;
      if (c == '[' && sequence_.size() == 2) {
        state_ = State::Csi;
      } else if (!isCsiIntermediate(byte) || sequence_.size() > kMaxSequence) {
        // ESC, any intermediates, a final byte.
        executeEscape(c);
        state_ = State::Ground;
      }
      break;
    case State::Csi:
      sequence_ += c;
      if (isCsiFinal(byte)) {
        executeCsi(c);
        state_ = State::Ground;
      } else if (!(isCsiParameter(byte) || isCsiIntermediate(byte)) ||
                 sequence_.size() > kMaxSequence) {
        unknown_.push_back(sequence_);
        state_ = State::Ground;
      }
      break;
    }
  }
}

void Screen::print(char32_t ch) {
  at(cursor_.column, cursor_.row) = Cell{ch, attribute_};
  if (++cursor_.column >= columns_) {
    cursor_.column = 0;
    lineFeed();
  }
}

void Screen::lineFeed() {
  if (cursor_.row + 1 < rows_) {
    ++cursor_.row;
    return;
  }
  const auto width = static_cast<std::ptrdiff_t>(columns_);
  std::move(cells_.begin() + width, cells_.end(), cells_.begin());
  std::fill(cells_.end() - width, cells_.end(), blank());
}

void Screen::executeCsi(char final) {
  // sequence_ is ESC '[' parameters... final.
  std::string_view parameters(sequence_);
  parameters.remove_prefix(2);
  parameters.remove_suffix(1);

  if (!parameters.empty() && parameters.front() == '=' && final == 'h') {
    // The terminal's own mode ("=3" is 80x25 colour): nothing to draw.
    if (parseParameters(parameters.substr(1))) {
      return;
    }
  }
  if (!parameters.empty() && parameters.front() == '?') {
    executePrivateMode(parameters.substr(1), final);
    return;
  }
  const std::optional<std::vector<int>> numbers = parseParameters(parameters);
  if (!numbers) {
    unknown_.push_back(sequence_);
    return;
  }
  switch (final) {
  case 'H':
  case 'f': {
    const int row = numbers->size() > 0 ? (*numbers)[0] : 0;
    const int column = numbers->size() > 1 ? (*numbers)[1] : 0;
    if (numbers->size() > 2) {
      break;
    }
    cursor_.row = std::clamp(std::max(row, 1), 1, rows_) - 1;
    cursor_.column = std::clamp(std::max(column, 1), 1, columns_) - 1;
    return;
  }
  case 'J':
    if (numbers->size() == 1 && (*numbers)[0] == 2) {
      eraseScreen();
      return;
    }
    break;
  case 'm':
    selectGraphicRendition();
    return;
  case 'r':
    // The scrolling region set back to the whole screen, which it always is
    // here.
    if (parameters.empty()) {
      return;
    }
    break;
  case 'n':
    if (numbers->size() == 1 && (*numbers)[0] == 6) {
      ++cursorQueries_;
      return;
    }
    break;
  default:
    break;
  }
  unknown_.push_back(sequence_);
}

void Screen::executeEscape(char final) {
  // sequence_ is ESC, any intermediates, Final.
  if (sequence_.size() == 2 && final == '7') {
    savedCursor_ = cursor_;
    savedAttribute_ = attribute_;
    return;
  }
  if (sequence_.size() == 2 && final == '8') {
    cursor_ = savedCursor_;
    attribute_ = savedAttribute_;
    return;
  }
  unknown_.push_back(sequence_);
}

void Screen::executePrivateMode(std::string_view parameters, char final) {
  const std::optional<std::vector<int>> numbers = parseParameters(parameters);
  if (numbers && numbers->size() == 1 && (*numbers)[0] == 25 && (final == 'h' || final == 'l')) {
    cursorVisible_ = final == 'h';
    return;
  }
  unknown_.push_back(sequence_);
}

void Screen::selectGraphicRendition() {
  std::string_view parameters(sequence_);
  parameters.remove_prefix(2);
  parameters.remove_suffix(1);
  // Kept in a variable: a range-for over *temporary would dangle.
  const std::optional<std::vector<int>> numbers = parseParameters(parameters);
  bool understood = true;
  for (int number : *numbers) {
    if (number == 0) {
      attribute_ = kDefaultAttribute;
    } else if (number == 1) {
      attribute_ |= kBright;
    } else if (number >= 30 && number <= 37) {
      attribute_ = static_cast<Attribute>((attribute_ & ~kForegroundColour) |
                                          efiColourFromAnsi(number - 30));
    } else if (number >= 40 && number <= 47) {
      attribute_ = static_cast<Attribute>((attribute_ & ~kBackground) |
                                          (efiColourFromAnsi(number - 40) << 4));
    } else {
      understood = false;
    }
  }
  if (!understood) {
    unknown_.push_back(sequence_);
  }
}

void Screen::eraseScreen() { std::fill(cells_.begin(), cells_.end(), blank()); }

std::string Screen::rowText(int row) const {
  std::string line = text(Position{0, row}, columns_);
  line.erase(line.find_last_not_of(' ') + 1);
  return line;
}

std::string Screen::text(Position at, int length) const {
  std::string result;
  for (int column = at.column; column < at.column + length && column < columns_; ++column) {
    const char32_t ch = cell(column, at.row).ch;
    result += ch < 0x80 ? static_cast<char>(ch) : '?';
  }
  return result;
}

std::string Screen::dump() const {
  std::string result;
  for (int row = 0; row < rows_; ++row) {
    result += rowText(row);
    result += '\n';
  }
  return result;
}

std::optional<Position> Screen::find(std::string_view wanted) const {
  if (wanted.empty()) {
    return std::nullopt;
  }
  for (int row = 0; row < rows_; ++row) {
    const std::size_t column = text(Position{0, row}, columns_).find(wanted);
    if (column != std::string::npos) {
      return Position{static_cast<int>(column), row};
    }
  }
  return std::nullopt;
}

std::string stripEscapes(std::string_view bytes) {
  std::string result;
  enum class State { Ground, Escape, Csi } state = State::Ground;
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    switch (state) {
    case State::Ground:
      if (c == kEscape) {
        state = State::Escape;
      } else {
        result += c;
      }
      break;
    case State::Escape:
      if (c == '[') {
        state = State::Csi;
      } else if (!isCsiIntermediate(byte)) {
        state = State::Ground;
      }
      break;
    case State::Csi:
      if (!(isCsiParameter(byte) || isCsiIntermediate(byte))) {
        state = State::Ground;
      }
      break;
    }
  }
  return result;
}

} // namespace velmora::terminal
