/*
 * Builds the plain-text messages that JSON reading reports when input does not fit what a type
 * expects. These cover a description of the value found, the invalid type, value or length lines
 * that pair it with what was expected, messages about missing, duplicate or unknown fields, and an
 * early refusal of input that opens with a byte order mark. Each function returns a fresh string.
 * describe passes string contents through write_string, so they appear quoted and escaped the way
 * JSON output writes them.
 */
#include "vantorra_sdk/json/failures.hpp"

#include "vantorra_sdk/json/json.hpp"

namespace vantorra_sdk::json {

// Example: an Int kind holding 42 gives integer `42`. The return after the switch covers a kind
// value outside the listed ones.
std::string describe(const Found& found) {
  switch (found.kind) {
    case Found::Kind::Null: return "null";
    case Found::Kind::Bool: return found.boolean ? "boolean `true`" : "boolean `false`";
    case Found::Kind::Int: return "integer `" + std::to_string(found.integer) + "`";
    case Found::Kind::UInt: return "integer `" + std::to_string(found.unsigned_integer) + "`";
    case Found::Kind::Real: return "floating point `" + std::string(found.text) + "`";
    case Found::Kind::String: {
      std::string out = "string ";
      write_string(out, found.text);
      return out;
    }
    case Found::Kind::Sequence: return "sequence";
    case Found::Kind::Map: return "map";
  }
  return "null";
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}
std::string invalid_value(std::string_view found, std::string_view expected) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}
std::string invalid_length(std::size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

std::string length_phrase(std::string_view name, std::size_t fields) {
  // Example: name Point with 1 gives struct Point with 1 element; any other count, zero included,
  // takes the plural.
  return "struct " + std::string(name) + " with " + std::to_string(fields) + (fields == 1 ? " element" : " elements");
}
std::string in_sequence_phrase(std::size_t fields) {
  return std::to_string(fields) + (fields == 1 ? " element in sequence" : " elements in sequence");
}

std::string missing_field_text(std::string_view key) { return "missing field `" + std::string(key) + "`"; }
std::string duplicate_field_text(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

// Lists the expected keys in backticks: none, one, two joined by or, or three and more as a comma
// list. Example: keys a, b, c give unknown field `x`, expected one of `a`, `b`, `c`.
std::string unknown_field_text(std::string_view key, std::span<const std::string_view> keys) {
  std::string out = "unknown field `" + std::string(key) + "`";
  if (keys.empty()) return out + ", there are no fields";
  out += ", expected ";
  auto quoted = [](std::string_view k) { return "`" + std::string(k) + "`"; };
  if (keys.size() == 1) return out + quoted(keys[0]);
  if (keys.size() == 2) return out + quoted(keys[0]) + " or " + quoted(keys[1]);
  out += "one of ";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) out += ", ";
    out += quoted(keys[i]);
  }
  return out;
}

std::optional<JsonError> byte_order_mark_failure(std::string_view text) {
  if (!text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  return JsonError{"expected value", std::pair<std::size_t, std::size_t>{1, 1}};
}

}  // namespace vantorra_sdk::json
