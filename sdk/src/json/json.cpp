#include "vantorra_sdk/json/json.hpp"

#include "vantorra_sdk/detail/json_events.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

namespace vantorra_sdk::json {

const Value* Value::find(std::string_view key) const {
  if (const Object* obj = as_object())
    for (const auto& [k, v] : *obj)
      if (k == key) return &v;
  return nullptr;
}

std::pair<std::size_t, std::size_t> position_of(std::string_view text, std::size_t offset) {
  std::size_t line = 1;
  std::size_t column = 0;
  const std::size_t end = offset < text.size() ? offset + 1 : text.size();
  for (std::size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return {line, column};
}

namespace {

// Builds the tree from the reader's events. Finished elements and members wait on two scratch
// stacks until their container closes, so each array or object is allocated once at its final
// size.
class TreeBuilder {
 public:
  bool null() { return put(Value(nullptr)); }
  bool boolean(bool b) { return put(Value(b)); }
  bool integer(std::int64_t i) { return put(Value::integer(i)); }
  bool unsigned_integer(std::uint64_t u) { return put(Value::unsigned_integer(u)); }
  bool real(double d, std::string_view) { return put(Value::real(d)); }
  bool string(std::string_view s) { return put(Value(std::string(s))); }
  bool key(std::string_view k) {
    members_.emplace_back(std::string(k), Value());
    return true;
  }
  bool start_object() {
    frames_.push_back({true, members_.size()});
    return true;
  }
  bool start_array() {
    frames_.push_back({false, values_.size()});
    return true;
  }
  bool end_object() {
    const auto first = members_.begin() + static_cast<std::ptrdiff_t>(frames_.back().start);
    frames_.pop_back();
    Object o(std::make_move_iterator(first), std::make_move_iterator(members_.end()));
    members_.erase(first, members_.end());
    return put(Value(std::move(o)));
  }
  bool end_array() {
    const auto first = values_.begin() + static_cast<std::ptrdiff_t>(frames_.back().start);
    frames_.pop_back();
    Array a(std::make_move_iterator(first), std::make_move_iterator(values_.end()));
    values_.erase(first, values_.end());
    return put(Value(std::move(a)));
  }

  Value root;

 private:
  struct Frame {
    bool object;
    std::size_t start;
  };

  bool put(Value v) {
    if (frames_.empty())
      root = std::move(v);
    else if (frames_.back().object)
      members_.back().second = std::move(v);
    else
      values_.push_back(std::move(v));
    return true;
  }

  std::vector<Frame> frames_;
  std::vector<Value> values_;
  std::vector<Member> members_;
};

}  // namespace

expected<Value, JsonError> parse(std::string_view text, ParseOptions options) {
  // Both are refused with descriptions of their own, whatever comes before or after them.
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
      static_cast<unsigned char>(text[2]) == 0xBF)
    return unexpected(JsonError{"expected value", std::pair<std::size_t, std::size_t>{1, 1}});
  if (const void* nul = std::memchr(text.data(), '\0', text.size())) {
    auto offset = static_cast<std::size_t>(static_cast<const char*>(nul) - text.data());
    return unexpected(JsonError{"control character or NUL byte outside a string", position_of(text, offset)});
  }
  try {
    TreeBuilder builder;
    // The builder never refuses, so every failure has its description.
    if (auto failure = read_events(text, builder, options.max_depth))
      return unexpected(JsonError{failure->description, position_of(text, failure->offset)});
    return std::move(builder.root);
  } catch (const std::bad_alloc&) {
    return unexpected(JsonError{"out of memory", {}});
  }
}

// ---------------------------------------------------------------------------------------------

nlohmann::json to_dynamic(const Value& value) {
  switch (value.type()) {
    case Value::Type::Null: return nullptr;
    case Value::Type::Bool: return *value.as_bool();
    case Value::Type::Int: return *value.as_int();
    case Value::Type::UInt: return *value.as_uint();
    case Value::Type::Real: return *value.as_real();
    case Value::Type::String: return *value.as_string();
    case Value::Type::Array: {
      nlohmann::json out = nlohmann::json::array();
      for (const Value& e : *value.as_array()) out.push_back(to_dynamic(e));
      return out;
    }
    case Value::Type::Object: {
      nlohmann::json out = nlohmann::json::object();
      for (const auto& [k, v] : *value.as_object()) out[k] = to_dynamic(v);
      return out;
    }
  }
  return nullptr;
}

nlohmann::json to_dynamic(Value&& value) {
  switch (value.type()) {
    case Value::Type::String: return std::move(*value.as_string());
    case Value::Type::Array: {
      nlohmann::json out = nlohmann::json::array();
      for (Value& e : *value.as_array()) out.push_back(to_dynamic(std::move(e)));
      return out;
    }
    case Value::Type::Object: {
      nlohmann::json out = nlohmann::json::object();
      for (auto& [k, v] : *value.as_object()) out[k] = to_dynamic(std::move(v));
      return out;
    }
    default: return to_dynamic(static_cast<const Value&>(value));
  }
}

Value from_dynamic(const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::boolean: return Value(value.get<bool>());
    case T::number_integer: return Value::integer(value.get<std::int64_t>());
    case T::number_unsigned: return Value::unsigned_integer(value.get<std::uint64_t>());
    case T::number_float: return Value::real(value.get<double>());
    case T::string: return Value(value.get_ref<const std::string&>());
    case T::array: {
      Array out;
      out.reserve(value.size());
      for (const auto& e : value) out.push_back(from_dynamic(e));
      return Value(std::move(out));
    }
    case T::object: {
      Object out;
      out.reserve(value.size());
      for (auto it = value.begin(); it != value.end(); ++it) out.emplace_back(it.key(), from_dynamic(it.value()));
      return Value(std::move(out));
    }
    default: return Value(nullptr);
  }
}

// ---------------------------------------------------------------------------------------------

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence at s[i], or 0 when the bytes there are not one.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  return utf8::sequence_length(s.data() + i, s.data() + s.size());
}

}  // namespace

void write_string(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    // Copy the longest run that needs no escape in one go.
    std::size_t run = i;
    while (run < s.size()) {
      auto c = static_cast<unsigned char>(s[run]);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++run;
    }
    out.append(s.data() + i, run - i);
    i = run;
    if (i >= s.size()) break;
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      std::size_t len = utf8_sequence(s, i);
      if (len == 0) {
        out += "\xEF\xBF\xBD";
        ++i;
      } else {
        out.append(s.data() + i, len);
        i += len;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out.push_back(hex_digits[c >> 4]);
        out.push_back(hex_digits[c & 0xF]);
    }
    ++i;
  }
  out.push_back('"');
}

void write_real(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // Shortest digits that read back to the same double, laid out as decimal where the
  // exponent is small and with ".0" on whole values.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  (void)ec;
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  bool negative = false;
  if (!sci.empty() && sci[0] == '-') {
    negative = true;
    sci.remove_prefix(1);
  }
  const auto e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos))
    if (c != '.') digits.push_back(c);
  int exp10 = 0;
  std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  if (negative) out.push_back('-');
  if (digits == "0") {
    out += "0.0";
    return;
  }
  const int length = static_cast<int>(digits.size());
  const int point = exp10 + 1;  // digits before the decimal point
  if (point >= length && point <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(point - length), '0');
    out += ".0";
  } else if (point > 0 && point <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out += std::to_string(point - 1);
  }
}

std::string format_real(double value) {
  std::string out;
  write_real(out, value);
  return out;
}

void write(std::string& out, const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null:
    case T::discarded:
    case T::binary: out += "null"; break;
    case T::boolean: out += value.get<bool>() ? "true" : "false"; break;
    case T::number_integer: out += std::to_string(value.get<std::int64_t>()); break;
    case T::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); break;
    case T::number_float: write_real(out, value.get<double>()); break;
    case T::string: write_string(out, value.get_ref<const std::string&>()); break;
    case T::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : value) {
        if (!first) out.push_back(',');
        first = false;
        write(out, e);
      }
      out.push_back(']');
      break;
    }
    case T::object: {
      out.push_back('{');
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        write_string(out, it.key());
        out.push_back(':');
        write(out, it.value());
      }
      out.push_back('}');
      break;
    }
  }
}

std::string write(const nlohmann::json& value) {
  std::string out;
  write(out, value);
  return out;
}

void write(std::string& out, const Value& value) {
  switch (value.type()) {
    case Value::Type::Null: out += "null"; break;
    case Value::Type::Bool: out += *value.as_bool() ? "true" : "false"; break;
    case Value::Type::Int: out += std::to_string(*value.as_int()); break;
    case Value::Type::UInt: out += std::to_string(*value.as_uint()); break;
    case Value::Type::Real: write_real(out, *value.as_real()); break;
    case Value::Type::String: write_string(out, *value.as_string()); break;
    case Value::Type::Array: {
      out.push_back('[');
      bool first = true;
      for (const Value& e : *value.as_array()) {
        if (!first) out.push_back(',');
        first = false;
        write(out, e);
      }
      out.push_back(']');
      break;
    }
    case Value::Type::Object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [k, v] : *value.as_object()) {
        if (!first) out.push_back(',');
        first = false;
        write_string(out, k);
        out.push_back(':');
        write(out, v);
      }
      out.push_back('}');
      break;
    }
  }
}

void ObjectWriter::key(std::string_view k) {
  if (!first_) out_.push_back(',');
  first_ = false;
  write_string(out_, k);
  out_.push_back(':');
}
ObjectWriter& ObjectWriter::member(std::string_view k, const nlohmann::json& value) {
  key(k);
  write(out_, value);
  return *this;
}
ObjectWriter& ObjectWriter::member(std::string_view k, std::string_view text) {
  key(k);
  write_string(out_, text);
  return *this;
}
ObjectWriter& ObjectWriter::member(std::string_view k, bool value) {
  key(k);
  out_ += value ? "true" : "false";
  return *this;
}
ObjectWriter& ObjectWriter::member(std::string_view k, std::int64_t value) {
  key(k);
  out_ += std::to_string(value);
  return *this;
}
ObjectWriter& ObjectWriter::member(std::string_view k, std::uint64_t value) {
  key(k);
  out_ += std::to_string(value);
  return *this;
}
std::string& ObjectWriter::member_raw(std::string_view k) {
  key(k);
  return out_;
}
void ObjectWriter::close() {
  if (closed_) return;
  closed_ = true;
  out_.push_back('}');
}

// ---------------------------------------------------------------------------------------------

std::string describe_found(const Value& value) {
  switch (value.type()) {
    case Value::Type::Null: return "null";
    case Value::Type::Bool: return *value.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Type::Int: return "integer `" + std::to_string(*value.as_int()) + "`";
    case Value::Type::UInt: return "integer `" + std::to_string(*value.as_uint()) + "`";
    case Value::Type::Real: return "floating point `" + format_real(*value.as_real()) + "`";
    case Value::Type::String: {
      std::string out = "string ";
      write_string(out, *value.as_string());
      return out;
    }
    case Value::Type::Array: return "sequence";
    case Value::Type::Object: return "map";
  }
  return "null";
}

bool fail_type(Reader& r, const Value& found, std::string_view expected) {
  return r.fail("invalid type: " + describe_found(found) + ", expected " + std::string(expected));
}
bool fail_value(Reader& r, const Value& found, std::string_view expected) {
  return r.fail("invalid value: " + describe_found(found) + ", expected " + std::string(expected));
}
bool fail_length(Reader& r, std::size_t n, std::string_view expected) {
  return r.fail("invalid length " + std::to_string(n) + ", expected " + std::string(expected));
}
bool fail_too_long(Reader& r, std::size_t total, std::size_t fields) {
  if (r.regime.too_long == TooLong::FewerElements) return fail_length(r, total, "fewer elements in array");
  return fail_length(r, total,
                     std::to_string(fields) + (fields == 1 ? " element in sequence" : " elements in sequence"));
}

bool read_i64(const Value& v, std::int64_t& out, Reader& r, std::string_view expected) {
  if (auto* i = v.as_int()) return out = *i, true;
  if (auto* u = v.as_uint()) {
    if (*u > static_cast<std::uint64_t>(INT64_MAX)) return fail_value(r, v, expected);
    out = static_cast<std::int64_t>(*u);
    return true;
  }
  return fail_type(r, v, expected);
}

bool read_u64(const Value& v, std::uint64_t& out, Reader& r, std::string_view expected) {
  if (auto* u = v.as_uint()) return out = *u, true;
  if (v.as_int()) return fail_value(r, v, expected);
  return fail_type(r, v, expected);
}

std::string length_phrase(std::string_view name, std::size_t fields) {
  return "struct " + std::string(name) + " with " + std::to_string(fields) + (fields == 1 ? " element" : " elements");
}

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

}  // namespace vantorra_sdk::json
