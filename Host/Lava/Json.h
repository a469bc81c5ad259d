// Just enough JSON to read a LAVA job log: lava-run prints one JSON object
// per line ({"dt": ..., "lvl": ..., "msg": ...}), and a server's log is
// the same objects as a YAML list ("- {...}"). The log is a lab's output,
// so anything malformed is a reading failure, never a crash.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora::lava {

struct JsonValue;
using JsonObject = std::map<std::string, JsonValue, std::less<>>;
using JsonArray = std::vector<JsonValue>;

// Numbers, true, false and null are kept as their text: a verdict only
// reads strings.
struct JsonValue {
  std::variant<std::string, std::shared_ptr<JsonObject>, std::shared_ptr<JsonArray>, std::monostate>
      value;

  const std::string *string() const { return std::get_if<std::string>(&value); }
  const JsonObject *object() const {
    const auto *held = std::get_if<std::shared_ptr<JsonObject>>(&value);
    return held ? held->get() : nullptr;
  }
  // The member Key of an object, when this is one and has it.
  const JsonValue *member(std::string_view key) const;
  // The string member Key, or empty.
  std::string text(std::string_view key) const;
};

// The one JSON value Text holds (blanks around it allowed), or nothing
// when it is not exactly one well-formed value. Nesting deeper than a
// log's few levels is refused.
std::optional<JsonValue> parseJson(std::string_view text);

} // namespace velmora::lava
