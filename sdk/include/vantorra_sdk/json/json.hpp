#pragma once
// The JSON layer: a lossless parse into a tree that keeps members in document order (duplicates
// included) and numbers in their three kinds, one table-driven reader of typed records, and the
// compact writer used for everything the system writes.
#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantorra_sdk/expected.hpp"
#include "vantorra_sdk/json/failures.hpp"
#include "vantorra_sdk/world/error.hpp"

namespace vantorra_sdk::json {

using error::JsonError;

// ---------------------------------------------------------------------------------------------
// Lossless tree

class Value;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;
using Object = std::vector<Member>;

class Value {
 public:
  enum class Type : std::uint8_t { Null, Bool, Int, UInt, Real, String, Array, Object };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data_(b) {}
  // Negative integers are Int, non-negative ones UInt, as the lexer reports them.
  static Value integer(std::int64_t i) { return i < 0 ? Value(Data(i)) : Value(Data(static_cast<std::uint64_t>(i))); }
  static Value unsigned_integer(std::uint64_t u) { return Value(Data(u)); }
  static Value real(double d) { return Value(Data(d)); }
  Value(std::string s) : data_(std::move(s)) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(json::Array a) : data_(std::move(a)) {}
  Value(json::Object o) : data_(std::move(o)) {}

  // Copying, comparing and destroying use a bounded stack however deep the nesting, so a tree of
  // any depth the parser was allowed is safe; so are the writer and both conversions below.
  Value(const Value& other) : data_(scalar_copy(other)) {
    if (other.is_container()) copy_nested(other);
  }
  Value(Value&&) noexcept = default;
  Value& operator=(const Value& other) {
    Value copy(other);
    return *this = std::move(copy);
  }
  Value& operator=(Value&&) noexcept = default;
  ~Value() {
    if (is_container()) {
      release_nested();
      // It leaves a null behind, so the rest of this destructor is a scalar's.
      if (is_container()) std::unreachable();
    }
  }

  Type type() const { return static_cast<Type>(data_.index()); }
  bool is_null() const { return type() == Type::Null; }
  const bool* as_bool() const { return std::get_if<bool>(&data_); }
  const std::int64_t* as_int() const { return std::get_if<std::int64_t>(&data_); }
  const std::uint64_t* as_uint() const { return std::get_if<std::uint64_t>(&data_); }
  const double* as_real() const { return std::get_if<double>(&data_); }
  const std::string* as_string() const { return std::get_if<std::string>(&data_); }
  const json::Array* as_array() const { return std::get_if<json::Array>(&data_); }
  const json::Object* as_object() const { return std::get_if<json::Object>(&data_); }
  std::string* as_string() { return std::get_if<std::string>(&data_); }
  json::Array* as_array() { return std::get_if<json::Array>(&data_); }
  json::Object* as_object() { return std::get_if<json::Object>(&data_); }
  // First member with this key, if this is an object.
  const Value* find(std::string_view key) const;

  friend bool operator==(const Value& a, const Value& b);

 private:
  using Data =
      std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string, json::Array, json::Object>;
  explicit Value(Data d) : data_(std::move(d)) {}
  bool is_container() const { return type() == Type::Array || type() == Type::Object; }
  // A copy of a scalar; null for a container, which copy_nested fills in.
  static Data scalar_copy(const Value& other) {
    if (other.is_container()) return Data();
    return other.data_;
  }
  void copy_nested(const Value& other);
  // Takes the container apart and leaves a null.
  void release_nested() noexcept;
  Data data_;
};

struct ParseOptions {
  // Deepest nesting of arrays and objects; the outermost container counts as level 1.
  std::size_t max_depth = 127;
};

// Parses exactly one JSON text: only JSON whitespace around the value (a byte-order mark fails),
// valid UTF-8, no lone surrogate escapes, reals that fit a double (an underflow reads as 0.0).
expected<Value, JsonError> parse(std::string_view text, ParseOptions options = {});

// Line and column (both from 1) of a byte offset, as the failures report them.
std::pair<std::size_t, std::size_t> position_of(std::string_view text, std::size_t offset);

// The dynamic value: objects keep members sorted by key; a repeated key keeps its last value.
nlohmann::json to_dynamic(const Value& value);
nlohmann::json to_dynamic(Value&& value);
Value from_dynamic(const nlohmann::json& value);

// ---------------------------------------------------------------------------------------------
// Compact writer: ascending key order (the dynamic value's own), escapes with lower-case \u00xx,
// u64 apart from i64, reals in the shortest round-trip form with ".0" on whole values, null for
// non-finite reals. Never throws: invalid UTF-8 in a string is written as U+FFFD.

void write(std::string& out, const nlohmann::json& value);
std::string write(const nlohmann::json& value);
void write(std::string& out, const Value& value);
void write_string(std::string& out, std::string_view text);
void write_real(std::string& out, double value);
std::string format_real(double value);

// Writes one object whose members come in the order they are added (for records whose wire form
// has a fixed member order).
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;

  ObjectWriter& member(std::string_view key, const nlohmann::json& value);
  ObjectWriter& member(std::string_view key, std::string_view text);
  ObjectWriter& member(std::string_view key, const char* text) { return member(key, std::string_view(text)); }
  ObjectWriter& member(std::string_view key, bool value);
  ObjectWriter& member(std::string_view key, std::int64_t value);
  ObjectWriter& member(std::string_view key, std::int32_t value) { return member(key, std::int64_t{value}); }
  ObjectWriter& member(std::string_view key, std::uint64_t value);
  // Starts a member and leaves its value to the caller (a nested ObjectWriter, say).
  std::string& member_raw(std::string_view key);
  void close();
  ~ObjectWriter() { close(); }

 private:
  void key(std::string_view key);
  std::string& out_;
  bool first_ = true;
  bool closed_ = false;
};

// ---------------------------------------------------------------------------------------------
// Typed-record reader. One driver for three regimes: gateway records (unknown keys skipped,
// repeated keys fail), tool arguments (read from a dynamic value, unknown keys fail) and the
// JSON-RPC request (unknown keys fail, repeated keys fail).

enum class Presence : std::uint8_t {
  Required,
  // Missing key gives the record's member initializer; null is not missing.
  Default,
  // Missing key or null gives none; in the array form the element must be there (null allowed).
  Optional,
  // Like Optional, but in the array form it may be missing at the end like a defaulted field.
  OptionalDefault,
};

enum class UnknownKeys : std::uint8_t { Skip, Fail };
// How a too-long array is reported: "N elements in sequence" or "fewer elements in array".
enum class TooLong : std::uint8_t { InSequence, FewerElements };

struct Regime {
  UnknownKeys unknown_keys = UnknownKeys::Skip;
  TooLong too_long = TooLong::InSequence;
};
inline constexpr Regime gateway_regime{UnknownKeys::Skip, TooLong::InSequence};
inline constexpr Regime argument_regime{UnknownKeys::Fail, TooLong::InSequence};

// The state of one read: the regime and, after a failure, its text.
struct Reader {
  Regime regime;
  std::string failure;
  bool fail(std::string text) {
    failure = std::move(text);
    return false;
  }
};

// What was found, as the failure texts word it (json::describe); a real in its shortest form.
std::string describe_found(const Value& value);
bool fail_type(Reader& r, const Value& found, std::string_view expected);
bool fail_value(Reader& r, const Value& found, std::string_view expected);
bool fail_length(Reader& r, std::size_t n, std::string_view expected);
// "invalid length N, expected M elements in sequence" / "fewer elements in array".
bool fail_too_long(Reader& r, std::size_t total, std::size_t fields);

template <class T>
struct ValueReader;  // one specialisation per field type, below

template <class R>
struct Field {
  std::string_view key;
  Presence presence;
  bool (*read)(const Value&, R&, Reader&);
  nlohmann::json (*write)(const R&);
};

// A record declares its one table, used for reading and writing, by specialising RecordTraits:
//   template <> struct json::RecordTraits<Player> {
//     static constexpr std::string_view name = "Player";
//     static constexpr std::array fields{json::field<&Player::name>("name"), ...};
//   };
// Fields come in their declared order (the array form's order and the order in which missing
// fields are reported). Defaulted fields take the record's member initializers.
template <class R>
struct RecordTraits;

template <class R>
concept Record = requires {
  { RecordTraits<R>::name } -> std::convertible_to<std::string_view>;
  RecordTraits<R>::fields;
};

// The dynamic form of a field value; records become objects with every field, none as null.
template <class T>
nlohmann::json to_dynamic_value(const T& value);

namespace detail {
template <class M>
struct MemberOf;
template <class R, class T>
struct MemberOf<T R::*> {
  using record = R;
  using type = T;
};
}  // namespace detail

template <auto M>
constexpr auto field(std::string_view key, Presence presence = Presence::Required) {
  using R = typename detail::MemberOf<decltype(M)>::record;
  using T = typename detail::MemberOf<decltype(M)>::type;
  return Field<R>{
      key,
      presence,
      [](const Value& v, R& rec, Reader& r) { return ValueReader<T>::read(v, rec.*M, r); },
      [](const R& rec) { return to_dynamic_value(rec.*M); },
  };
}

namespace detail {
template <class R>
std::span<const std::string_view> keys_of() {
  static const auto keys = [] {
    std::array<std::string_view, RecordTraits<R>::fields.size()> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = RecordTraits<R>::fields[i].key;
    return out;
  }();
  return keys;
}
}  // namespace detail

// Reads a record from the elements of its array form, in field order.
template <Record R>
bool read_record_elements(std::span<const Value> elements, R& rec, Reader& r) {
  constexpr auto& fields = RecordTraits<R>::fields;
  constexpr std::size_t n = fields.size();
  const std::size_t given = elements.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Presence p = fields[i].presence;
    if (i >= given) {
      if (p == Presence::Default || p == Presence::OptionalDefault) continue;
      return r.fail(invalid_length(i, length_phrase(RecordTraits<R>::name, n)));
    }
    const Value& value = elements[i];
    if ((p == Presence::Optional || p == Presence::OptionalDefault) && value.is_null()) continue;
    if (!fields[i].read(value, rec, r)) return false;
  }
  if (given > n) return fail_too_long(r, given, n);
  return true;
}

// Reads a record from an object or an array; the first fault wins.
template <Record R>
bool read_record(const Value& v, R& rec, Reader& r) {
  constexpr auto& fields = RecordTraits<R>::fields;
  constexpr std::size_t n = fields.size();
  static_assert(n <= 64, "records have at most 64 fields");
  if (const Object* obj = v.as_object()) {
    std::bitset<n == 0 ? 1 : n> seen;
    for (const auto& [key, value] : *obj) {
      std::size_t i = 0;
      while (i < n && fields[i].key != key) ++i;
      if (i == n) {
        if (r.regime.unknown_keys == UnknownKeys::Skip) continue;
        return r.fail(unknown_field_text(key, detail::keys_of<R>()));
      }
      if (seen[i]) return r.fail(duplicate_field_text(key));
      seen[i] = true;
      const Presence p = fields[i].presence;
      if ((p == Presence::Optional || p == Presence::OptionalDefault) && value.is_null()) continue;
      if (!fields[i].read(value, rec, r)) return false;
    }
    for (std::size_t i = 0; i < n; ++i)
      if (!seen[i] && fields[i].presence == Presence::Required) return r.fail(missing_field_text(fields[i].key));
    return true;
  }
  if (const Array* arr = v.as_array()) return read_record_elements(std::span<const Value>(*arr), rec, r);
  return fail_type(r, v, "struct " + std::string(RecordTraits<R>::name));
}

template <Record R>
nlohmann::json write_record(const R& rec) {
  nlohmann::json obj = nlohmann::json::object();
  for (const auto& f : RecordTraits<R>::fields) obj[std::string(f.key)] = f.write(rec);
  return obj;
}

// Reads any supported type from a value under a regime; the failure carries no position.
template <class T>
expected<T, JsonError> read(const Value& v, Regime regime = gateway_regime) {
  Reader r{regime, {}};
  T out{};
  if (!ValueReader<T>::read(v, out, r)) return unexpected(JsonError{std::move(r.failure), {}});
  return out;
}

// --- value readers ---------------------------------------------------------------------------

bool read_i64(const Value& v, std::int64_t& out, Reader& r, std::string_view expected);
bool read_u64(const Value& v, std::uint64_t& out, Reader& r, std::string_view expected);

template <>
struct ValueReader<bool> {
  static bool read(const Value& v, bool& out, Reader& r) {
    if (auto* b = v.as_bool()) return out = *b, true;
    return fail_type(r, v, "a boolean");
  }
};
template <>
struct ValueReader<std::string> {
  static bool read(const Value& v, std::string& out, Reader& r) {
    if (auto* s = v.as_string()) return out = *s, true;
    return fail_type(r, v, "a string");
  }
};
template <>
struct ValueReader<double> {
  static bool read(const Value& v, double& out, Reader& r) {
    if (auto* d = v.as_real()) return out = *d, true;
    if (auto* i = v.as_int()) return out = static_cast<double>(*i), true;
    if (auto* u = v.as_uint()) return out = static_cast<double>(*u), true;
    return fail_type(r, v, "f64");
  }
};
template <>
struct ValueReader<std::int64_t> {
  static bool read(const Value& v, std::int64_t& out, Reader& r) { return read_i64(v, out, r, "i64"); }
};
template <>
struct ValueReader<std::uint64_t> {
  static bool read(const Value& v, std::uint64_t& out, Reader& r) { return read_u64(v, out, r, "u64"); }
};
template <>
struct ValueReader<std::int32_t> {
  static bool read(const Value& v, std::int32_t& out, Reader& r) {
    std::int64_t wide = 0;
    if (!read_i64(v, wide, r, "i32")) return false;
    if (wide < INT32_MIN || wide > INT32_MAX) return fail_value(r, v, "i32");
    out = static_cast<std::int32_t>(wide);
    return true;
  }
};
template <>
struct ValueReader<std::uint32_t> {
  static bool read(const Value& v, std::uint32_t& out, Reader& r) {
    std::uint64_t wide = 0;
    if (!read_u64(v, wide, r, "u32")) return false;
    if (wide > UINT32_MAX) return fail_value(r, v, "u32");
    out = static_cast<std::uint32_t>(wide);
    return true;
  }
};
// Any JSON value, kept as a dynamic value.
template <>
struct ValueReader<nlohmann::json> {
  static bool read(const Value& v, nlohmann::json& out, Reader&) {
    out = to_dynamic(v);
    return true;
  }
};
template <class T>
struct ValueReader<std::optional<T>> {
  static bool read(const Value& v, std::optional<T>& out, Reader& r) {
    if (v.is_null()) return out.reset(), true;
    T inner{};
    if (!ValueReader<T>::read(v, inner, r)) return false;
    out = std::move(inner);
    return true;
  }
};
template <class T>
struct ValueReader<std::vector<T>> {
  static bool read(const Value& v, std::vector<T>& out, Reader& r) {
    const Array* arr = v.as_array();
    if (arr == nullptr) return fail_type(r, v, "a sequence");
    out.clear();
    out.reserve(arr->size());
    for (const Value& e : *arr) {
      T item{};
      if (!ValueReader<T>::read(e, item, r)) return false;
      out.push_back(std::move(item));
    }
    return true;
  }
};
// Exactly N elements: "an array of length N".
template <class T, std::size_t N>
struct ValueReader<std::array<T, N>> {
  static bool read(const Value& v, std::array<T, N>& out, Reader& r) {
    static const std::string expected = "an array of length " + std::to_string(N);
    const Array* arr = v.as_array();
    if (arr == nullptr) return fail_type(r, v, expected);
    for (std::size_t i = 0; i < N; ++i) {
      if (i >= arr->size()) return fail_length(r, arr->size(), expected);
      if (!ValueReader<T>::read((*arr)[i], out[i], r)) return false;
    }
    if (arr->size() > N) return fail_too_long(r, arr->size(), N);
    return true;
  }
};
template <Record R>
struct ValueReader<R> {
  static bool read(const Value& v, R& out, Reader& r) { return read_record(v, out, r); }
};

// --- dynamic writers of field values ---------------------------------------------------------

template <class T>
nlohmann::json to_dynamic_container(const std::optional<T>& value) {
  return value ? to_dynamic_value(*value) : nlohmann::json(nullptr);
}
template <class T>
nlohmann::json to_dynamic_container(const std::vector<T>& value) {
  nlohmann::json arr = nlohmann::json::array();
  for (const auto& e : value) arr.push_back(to_dynamic_value(e));
  return arr;
}
template <class T, std::size_t N>
nlohmann::json to_dynamic_container(const std::array<T, N>& value) {
  nlohmann::json arr = nlohmann::json::array();
  for (const auto& e : value) arr.push_back(to_dynamic_value(e));
  return arr;
}

template <class T>
nlohmann::json to_dynamic_value(const T& value) {
  if constexpr (Record<T>) {
    return write_record(value);
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    return value;
  } else if constexpr (std::is_same_v<T, bool>) {
    return nlohmann::json(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    return nlohmann::json(static_cast<double>(value));
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    return nlohmann::json(static_cast<std::int64_t>(value));
  } else if constexpr (std::is_integral_v<T>) {
    return nlohmann::json(static_cast<std::uint64_t>(value));
  } else if constexpr (std::is_same_v<T, std::string>) {
    return nlohmann::json(value);
  } else {
    // optional, vector, array
    return to_dynamic_container(value);
  }
}

}  // namespace vantorra_sdk::json
