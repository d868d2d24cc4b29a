#pragma once
// The words of the JSON readers' failures, shared by the typed reader of the tree and the readers
// that work on the reader's events.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vantorra_sdk/world/error.hpp"

namespace vantorra_sdk::json {

using error::JsonError;

// A value as a reader met it. A real carries the text it is shown with, a string its value.
struct Found {
  enum class Kind : std::uint8_t { Null, Bool, Int, UInt, Real, String, Sequence, Map };
  Kind kind;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t unsigned_integer = 0;
  std::string_view text;
  bool container() const { return kind == Kind::Sequence || kind == Kind::Map; }
};

// "null", "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"" (a JSON string
// literal), "sequence", "map".
std::string describe(const Found& found);

// "invalid type: {found}, expected {expected}", `found` as described above.
std::string invalid_type(std::string_view found, std::string_view expected);
// "invalid value: {found}, expected {expected}".
std::string invalid_value(std::string_view found, std::string_view expected);
// "invalid length {n}, expected {expected}".
std::string invalid_length(std::size_t n, std::string_view expected);
// "struct Walk with 3 elements" ("1 element" for one field).
std::string length_phrase(std::string_view name, std::size_t fields);
// "3 elements in sequence" ("1 element in sequence").
std::string in_sequence_phrase(std::size_t fields);
// "missing field `k`" and "duplicate field `k`".
std::string missing_field_text(std::string_view key);
std::string duplicate_field_text(std::string_view key);
// "unknown field `k`, expected ..." with the keys listed, or ", there are no fields".
std::string unknown_field_text(std::string_view key, std::span<const std::string_view> keys);

// A byte-order mark is not JSON whitespace: a text that starts with one fails here, as
// "expected value" at line 1, column 1, whatever follows.
std::optional<JsonError> byte_order_mark_failure(std::string_view text);

}  // namespace vantorra_sdk::json
