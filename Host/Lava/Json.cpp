/*
 * Turns one piece of text into a tree of JsonValue by recursive descent: parse looks at the next
 * character and hands over to object, array or string, and the first two call parse again for what
 * they hold. All of them advance one shared position over the text. An empty optional from any of
 * them is passed straight up, so a fault at any depth makes the whole parse yield nothing. member
 * and text then look values up in the finished tree.
 */
#include "Json.h"

#include <cctype>
#include <cstdint>

#include <Utf8.h>

namespace velmora::lava {

namespace {

// Bounds the recursion, and so the stack that hostile or broken input can use. The outermost value
// has depth 0, so 33 nested arrays are read and a 34th, at depth 33, is refused.
constexpr int kMaxDepth = 32;

class Reader {
public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::optional<JsonValue> document() {
    auto value = parse(0);
    // Trailing blanks must go before the end test, or a final line end would count as a second
    // value.
    skipBlanks();
    if (!value || at_ != text_.size()) {
      return std::nullopt;
    }
    return value;
  }

private:
  void skipBlanks() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r' || text_[at_] == '\n')) {
      ++at_;
    }
  }

  // Skips blanks even when the character is not there, so a failed call may still move the
  // position, though never past anything but blanks.
  bool take(char c) {
    skipBlanks();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }

  std::optional<JsonValue> parse(int depth) {
    if (depth > kMaxDepth) {
      return std::nullopt;
    }
    skipBlanks();
    if (at_ >= text_.size()) {
      return std::nullopt;
    }
    // The log is YAML, JSON's flow style with YAML's tags in places
    // ("size": ! "540672"): a tag is passed over.
    if (text_[at_] == '!') {
      while (at_ < text_.size() && text_[at_] != ' ') {
        ++at_;
      }
      // The tag costs a level of depth, so a long run of tags ends at kMaxDepth too.
      return parse(depth + 1);
    }
    const char c = text_[at_];
    if (c == '{') {
      return object(depth);
    }
    if (c == '[') {
      return array(depth);
    }
    if (c == '"') {
      auto s = string();
      if (!s) {
        return std::nullopt;
      }
      return JsonValue{std::move(*s)};
    }
    // A number or a literal: its characters, kept as text.
    const std::size_t start = at_;
    // isalnum is undefined for negative values, hence the cast for bytes from 0x80 up.
    while (at_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[at_])) ||
                                  text_[at_] == '-' || text_[at_] == '+' || text_[at_] == '.')) {
      ++at_;
    }
    if (at_ == start) {
      return std::nullopt;
    }
    const std::string_view word = text_.substr(start, at_ - start);
    // null alone becomes the empty alternative, for which string() gives nullptr. Other words are
    // not checked: true and -1.5e3 come out as strings, just like quoted ones.
    if (word == "null") {
      return JsonValue{std::monostate{}};
    }
    return JsonValue{std::string(word)};
  }

  std::optional<JsonValue> object(int depth) {
    ++at_;
    auto members = std::make_shared<JsonObject>();
    // The loop below demands a member on each pass, so an empty object has to be settled first.
    // The same demand refuses a comma before the closing brace.
    if (take('}')) {
      return JsonValue{members};
    }
    do {
      skipBlanks();
      auto key = string();
      if (!key || !take(':')) {
        return std::nullopt;
      }
      auto value = parse(depth + 1);
      if (!value) {
        return std::nullopt;
      }
      (*members)[std::move(*key)] = std::move(*value);
    } while (take(','));
    if (!take('}')) {
      return std::nullopt;
    }
    return JsonValue{members};
  }

  std::optional<JsonValue> array(int depth) {
    ++at_;
    auto items = std::make_shared<JsonArray>();
    if (take(']')) {
      return JsonValue{items};
    }
    do {
      auto value = parse(depth + 1);
      if (!value) {
        return std::nullopt;
      }
      items->push_back(std::move(*value));
    } while (take(','));
    if (!take(']')) {
      return std::nullopt;
    }
    return JsonValue{items};
  }

  std::optional<std::uint32_t> hex4() {
    // The position never passes the end of the text, so this unsigned subtraction cannot wrap.
    if (text_.size() - at_ < 4) {
      return std::nullopt;
    }
    std::uint32_t code = 0;
    for (int i = 0; i < 4; ++i) {
      const char h = text_[at_++];
      code <<= 4;
      if (h >= '0' && h <= '9') {
        code |= static_cast<std::uint32_t>(h - '0');
      } else if (h >= 'a' && h <= 'f') {
        code |= static_cast<std::uint32_t>(h - 'a' + 10);
      } else if (h >= 'A' && h <= 'F') {
        code |= static_cast<std::uint32_t>(h - 'A' + 10);
      } else {
        return std::nullopt;
      }
    }
    return code;
  }

  // Expects the opening quote at the position itself, so callers skip blanks first. Unescaped
  // bytes are copied as they are.
  std::optional<std::string> string() {
    if (at_ >= text_.size() || text_[at_] != '"') {
      return std::nullopt;
    }
    ++at_;
    std::string out;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') {
        return out;
      }
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= text_.size()) {
        return std::nullopt;
      }
      const char e = text_[at_++];
      switch (e) {
      case '"':
      case '\\':
      case '/':
        out += e;
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        auto code = hex4();
        if (!code) {
          return std::nullopt;
        }
        // A surrogate pair is one character; a lone half stands as U+FFFD.
        if (*code >= 0xD800 && *code < 0xDC00 && text_.substr(at_, 2) == "\\u") {
          at_ += 2;
          auto low = hex4();
          if (!low) {
            return std::nullopt;
          }
          if (*low >= 0xDC00 && *low < 0xE000) {
            *code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
          } else {
            *code = 0xFFFD;
          }
        } else if (*code >= 0xD800 && *code < 0xE000) {
          *code = 0xFFFD;
        }
        binary::appendUtf8(out, static_cast<char32_t>(*code));
        break;
      }
      default:
        return std::nullopt;
      }
    }
    return std::nullopt;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

} // namespace

const JsonValue *JsonValue::member(std::string_view key) const {
  const JsonObject *members = object();
  if (!members) {
    return nullptr;
  }
  // The map's transparent comparator lets the view be looked up without building a string. The
  // pointer returned is into the map and lasts only as long as that entry.
  const auto found = members->find(key);
  return found == members->end() ? nullptr : &found->second;
}

// A missing key, a null, a nested object and a value that is no object at all give the same empty
// string; callers that must tell them apart need member.
std::string JsonValue::text(std::string_view key) const {
  const JsonValue *found = member(key);
  const std::string *s = found ? found->string() : nullptr;
  return s ? *s : std::string();
}

// The Reader only views the text, but the values copy what they keep, so the result may outlive
// it.
std::optional<JsonValue> parseJson(std::string_view text) { return Reader(text).document(); }

} // namespace velmora::lava
