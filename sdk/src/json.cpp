/*
 * Parses JSON text into Value trees, converts between Value and nlohmann::json, writes either one
 * back as compact JSON, and words the errors for reading typed data. parse refuses a leading BOM
 * and any NUL byte before running Parser. Parser is non-recursive; it validates UTF-8 and
 * surrogate pairs in strings, keeps integers as 64-bit signed or unsigned where they fit, and
 * reports failures as a line and column. Both tree types go through write_string and write_real,
 * so equal content gives equal text. ObjectWriter appends members to a caller's string, and close
 * adds the final brace once.
 */
#include "vantorra_sdk/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

namespace vantorra_sdk::json {

// A linear scan where the first matching member wins if a key repeats. Any non-object gives
// nullptr.
const Value* Value::find(std::string_view key) const {
  if (const Object* obj = as_object())
    for (const auto& [k, v] : *obj)
      if (k == key) return &v;
  return nullptr;
}

// Lines start at 1, and the column counts bytes up to and including the offset. For "a\nbc" at
// offset 3 this gives {2, 2}. An offset at or past the end gives the position of the last byte,
// and empty text gives {1, 0}.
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

// Length of the valid UTF-8 sequence at p (before end), or 0 when the bytes there are not one.
std::size_t utf8_sequence(const char* p, const char* end) {
  const auto b0 = static_cast<unsigned char>(p[0]);
  if (b0 < 0x80) return 1;
  std::size_t len = 0;
  // The lo/hi bounds narrow the second byte's range. An E0 lead excludes overlong forms, ED
  // excludes surrogates, F0 excludes overlong forms and F4 excludes code points above 0x10FFFF.
  // The other lead bytes (C0, C1, F5 and above, and lone continuation bytes) return 0.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid.
  if (static_cast<std::size_t>(end - p) < len) return 0;
  auto b1 = static_cast<unsigned char>(p[1]);
  if (b1 < lo || b1 > hi) return 0;
  for (std::size_t k = 2; k < len; ++k) {
    auto b = static_cast<unsigned char>(p[k]);
    if (b < 0x80 || b > 0xBF) return 0;
  }
  return len;
}

// Bytes that a string can hold as they are: not the quote, the backslash, a control
// character or the start of a multi-byte sequence (checked on its own).
constexpr std::array<bool, 256> plain_string_bytes = [] {
  // Bytes below 0x20 and from 0x80 up stay false, so the bulk copy in string stops on them and
  // they get their own checks.
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return t;
}();

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes cp as 1 to 4 bytes. escape, its caller, only passes values up to 0x10FFFF, and never a
// surrogate.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// One pass over the text without recursion. Finished elements and members wait on two scratch
// stacks until their container closes, so each array or object is allocated once at its final
// size. A failure names the byte where it was noticed (the end of the text when it ran out).
class Parser {
 public:
  Parser(std::string_view text, std::size_t max_depth)
      : text_(text), p_(text.data()), end_(text.data() + text.size()), max_depth_(max_depth) {}

  // The whole text must be one value followed only by whitespace. For example "1 2" fails at the
  // "2".
  expected<Value, JsonError> run() {
    Value root;
    if (!parse(root)) return unexpected(std::move(error_));
    skip_ws();
    if (p_ != end_) {
      fail_at(p_, "syntax error: unexpected character after the value; expected end of input");
      return unexpected(std::move(error_));
    }
    return root;
  }

 private:
  // Marks one open container. `start` is the index in members_ or values_ where that container's
  // children begin.
  struct Frame {
    bool object;
    std::size_t start;
  };

  // Turns the byte pointer into a line and column. It always returns false, so callers can return
  // it directly.
  bool fail_at(const char* at, const char* description) {
    error_ = JsonError{description, position_of(text_, static_cast<std::size_t>(at - text_.data()))};
    return false;
  }

  void skip_ws() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // The outer loop reads one value, and the inner loop hands finished values to their containers.
  // The depth check counts open containers: a max_depth of 2 accepts "[[1]]" but refuses "[[[1]]]"
  // at the third bracket, and 0 refuses every container.
  bool parse(Value& root) {
    for (;;) {
      // A value is expected here.
      skip_ws();
      if (p_ == end_) return fail_at(p_, "syntax error: unexpected end of input; expected a value");
      Value v;
      const char c = *p_;
      if (c == '{' || c == '[') {
        if (frames_.size() >= max_depth_) return fail_at(p_, "recursion limit exceeded");
        ++p_;
        const bool object = c == '{';
        frames_.push_back({object, object ? members_.size() : values_.size()});
        skip_ws();
        // An empty container is closed at once and then handed on like any other finished value.
        if (p_ != end_ && *p_ == (object ? '}' : ']')) {
          ++p_;
          v = close();
        } else {
          // A non-empty object reads its first key and colon here. `continue` then returns to the
          // top to read that member's value.
          if (object && !key()) return false;
          continue;
        }
      } else if (!scalar(v)) {
        return false;
      }
      // A value is complete: hand it to its container, closing as many as end here.
      for (;;) {
        // Once no container is open, the finished value is the root.
        if (frames_.empty()) {
          root = std::move(v);
          return true;
        }
        const bool object = frames_.back().object;
        if (object)
          members_.back().second = std::move(v);
        else
          values_.push_back(std::move(v));
        skip_ws();
        if (p_ == end_) return fail_at(p_, "syntax error: unexpected end of input; expected ',' or a closing bracket");
        if (*p_ == ',') {
          ++p_;
          if (object) {
            skip_ws();
            if (!key()) return false;
          }
          // Back to the outer loop for the next element. A trailing comma, as in "[1,]", then
          // fails there with "expected a value".
          break;
        }
        if (*p_ != (object ? '}' : ']'))
          return fail_at(p_, object ? "syntax error: unexpected character; expected ',' or '}'"
                                    : "syntax error: unexpected character; expected ',' or ']'");
        ++p_;
        // The closed container becomes the value handed to its parent on the next turn, so "[[1]]"
        // closes both levels in this loop.
        v = close();
      }
    }
  }

  // Moves the children above the frame's start into a container built at its final size, then
  // trims the scratch stack. Any nested container had already closed, so its children are gone by
  // then.
  Value close() {
    const Frame f = frames_.back();
    frames_.pop_back();
    if (f.object) {
      const auto first = members_.begin() + static_cast<std::ptrdiff_t>(f.start);
      Object o(std::make_move_iterator(first), std::make_move_iterator(members_.end()));
      members_.erase(first, members_.end());
      return Value(std::move(o));
    }
    const auto first = values_.begin() + static_cast<std::ptrdiff_t>(f.start);
    Array a(std::make_move_iterator(first), std::make_move_iterator(values_.end()));
    values_.erase(first, values_.end());
    return Value(std::move(a));
  }

  // A member's key and its colon; the member waits on the scratch stack for its value.
  bool key() {
    if (p_ == end_) return fail_at(p_, "syntax error: unexpected end of input; expected a string key");
    if (*p_ != '"') return fail_at(p_, "syntax error: unexpected character; expected a string key");
    // The member is pushed first so that its key is read straight into place.
    members_.emplace_back();
    if (!string(members_.back().first)) return false;
    skip_ws();
    if (p_ == end_) return fail_at(p_, "syntax error: unexpected end of input; expected ':'");
    if (*p_ != ':') return fail_at(p_, "syntax error: unexpected character; expected ':'");
    ++p_;
    return true;
  }

  // Only called when p_ is not at the end, since parse checks this first.
  bool scalar(Value& v) {
    switch (*p_) {
      case '"': {
        std::string s;
        if (!string(s)) return false;
        v = Value(std::move(s));
        return true;
      }
      case 't': return literal("true", Value(true), v);
      case 'f': return literal("false", Value(false), v);
      case 'n': return literal("null", Value(nullptr), v);
      default:
        if (*p_ == '-' || is_digit(*p_)) return number(v);
        return fail_at(p_, "syntax error: unexpected character; expected a value");
    }
  }

  // Each byte is compared in turn, so "tru" and "trux" fail at the first byte that differs.
  // "truex" passes here and later fails on the "x".
  bool literal(std::string_view word, Value value, Value& v) {
    for (char c : word) {
      if (p_ == end_ || *p_ != c) return fail_at(p_, "syntax error: invalid literal");
      ++p_;
    }
    v = std::move(value);
    return true;
  }

  // Follows JSON's number grammar: no leading '+', and a fraction or exponent needs at least one
  // digit. A leading "0" is taken alone, so in "01" the "1" is left over and fails as an
  // unexpected character.
  bool number(Value& v) {
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_ || !is_digit(*p_)) return fail_at(p_, "syntax error: invalid number; expected a digit");
    const char* digits = p_;
    if (*p_ == '0')
      ++p_;
    else
      while (p_ != end_ && is_digit(*p_)) ++p_;
    const char* digits_end = p_;
    bool integral = true;
    if (p_ != end_ && *p_ == '.') {
      integral = false;
      ++p_;
      if (p_ == end_ || !is_digit(*p_)) return fail_at(p_, "syntax error: invalid number; expected a digit after '.'");
      while (p_ != end_ && is_digit(*p_)) ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      integral = false;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !is_digit(*p_)) return fail_at(p_, "syntax error: invalid number; expected a digit in the exponent");
      while (p_ != end_ && is_digit(*p_)) ++p_;
    }
    if (integral) {
      std::uint64_t magnitude = 0;
      bool fits = true;
      for (const char* d = digits; d != digits_end; ++d) {
        const auto digit = static_cast<std::uint64_t>(*d - '0');
        // Stops before the multiply-and-add would pass UINT64_MAX. 18446744073709551615 fits, and
        // any longer digit run does not.
        if (magnitude > (UINT64_MAX - digit) / 10) {
          fits = false;
          break;
        }
        magnitude = magnitude * 10 + digit;
      }
      // Non-negative integers always become UInt, so "5" reads as UInt and "-5" as Int.
      if (fits && !negative) {
        v = Value::unsigned_integer(magnitude);
        return true;
      }
      // Negative magnitudes up to 2^63 fit in int64. "-0" has magnitude 0 and becomes Int 0.
      if (fits && magnitude <= std::uint64_t{1} << 63) {
        // Two's complement wrap gives INT64_MIN for 2^63 and -m otherwise.
        v = Value::integer(static_cast<std::int64_t>(std::uint64_t{0} - magnitude));
        return true;
      }
      // Integers beyond both 64-bit ranges read as reals.
    }
    // from_chars reads the whole token, sign included. This covers fractions, exponents and
    // integers too large for either 64-bit type.
    double d = 0.0;
    auto [ptr, ec] = std::from_chars(start, p_, d);
    // from_chars reports both overflow and underflow as out of range. strtod tells them apart:
    // "1e-400" gives zero or a subnormal, while "1e400" gives infinity and fails at the last
    // digit.
    if (ec == std::errc::result_out_of_range) {
      // Underflow reads as (signed) zero or a subnormal; overflow fails.
      d = std::strtod(std::string(start, p_).c_str(), nullptr);
      if (!std::isfinite(d)) return fail_at(p_ - 1, "number overflow");
    } else if (ec != std::errc() || ptr != p_) {
      return fail_at(start, "syntax error: invalid number");
    }
    v = Value::real(d);
    return true;
  }

  // Copies each run of plain bytes in one go. It stops only on a quote, a backslash, a control
  // byte or a byte of 0x80 or above.
  bool string(std::string& out) {
    ++p_;  // the opening quote
    for (;;) {
      const char* run = p_;
      while (p_ != end_ && plain_string_bytes[static_cast<unsigned char>(*p_)]) ++p_;
      out.append(run, p_);
      if (p_ == end_) return fail_at(p_, "syntax error: unexpected end of input in a string");
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c == '\\') {
        if (!escape(out)) return false;
        continue;
      }
      if (c < 0x20) return fail_at(p_, "syntax error: control character in a string must be escaped");
      // A multi-byte sequence is checked whole and copied as it is.
      const std::size_t len = utf8_sequence(p_, end_);
      if (len == 0) return fail_at(p_, "syntax error: invalid UTF-8 in a string");
      out.append(p_, len);
      p_ += len;
    }
  }

  // Needs exactly four hex digits, in either case, and fails at the first byte that is not one.
  bool hex4(std::uint32_t& out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
      if (p_ == end_) return fail_at(p_, "syntax error: unexpected end of input in a \\u escape");
      const int h = hex_value(*p_);
      if (h < 0) return fail_at(p_, "syntax error: \\u must be followed by four hex digits");
      out = out * 16 + static_cast<std::uint32_t>(h);
      ++p_;
    }
    return true;
  }

  bool escape(std::string& out) {
    ++p_;  // the backslash
    if (p_ == end_) return fail_at(p_, "syntax error: unexpected end of input in an escape");
    const char c = *p_++;
    switch (c) {
      case '"': out.push_back('"'); return true;
      case '\\': out.push_back('\\'); return true;
      case '/': out.push_back('/'); return true;
      case 'b': out.push_back('\b'); return true;
      case 'f': out.push_back('\f'); return true;
      case 'n': out.push_back('\n'); return true;
      case 'r': out.push_back('\r'); return true;
      case 't': out.push_back('\t'); return true;
      case 'u': break;
      default: return fail_at(p_ - 1, "syntax error: invalid escape");
    }
    std::uint32_t cp = 0;
    if (!hex4(cp)) return false;
    // The error points at the last hex digit of the lone low half.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_at(p_ - 1, "syntax error: lone low surrogate escape");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (p_ == end_ || *p_ != '\\') return fail_at(p_, "syntax error: high surrogate escape without its low half");
      ++p_;
      if (p_ == end_ || *p_ != 'u') return fail_at(p_, "syntax error: high surrogate escape without its low half");
      ++p_;
      std::uint32_t low = 0;
      if (!hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail_at(p_ - 1, "syntax error: high surrogate escape without its low half");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, cp);
    return true;
  }

  std::string_view text_;
  const char* p_;
  const char* end_;
  std::size_t max_depth_;
  JsonError error_;
  // All open containers share these scratch stacks. frames_ records where each container's
  // children begin.
  std::vector<Frame> frames_;
  std::vector<Value> values_;
  std::vector<Member> members_;
};

}  // namespace

// Both the BOM and the NUL check answer before parsing starts. Running out of memory anywhere in
// the parse becomes an "out of memory" error with a default position.
expected<Value, JsonError> parse(std::string_view text, ParseOptions options) {
  // Both are refused with descriptions of their own, whatever comes before or after them.
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
    return unexpected(JsonError{"expected value", std::pair<std::size_t, std::size_t>{1, 1}});
  // A NUL is refused anywhere, even inside a string, and the error names the first one.
  if (const void* nul = std::memchr(text.data(), '\0', text.size())) {
    auto offset = static_cast<std::size_t>(static_cast<const char*>(nul) - text.data());
    return unexpected(JsonError{"control character or NUL byte outside a string", position_of(text, offset)});
  }
  try {
    return Parser(text, options.max_depth).run();
  } catch (const std::bad_alloc&) {
    return unexpected(JsonError{"out of memory", {}});
  }
}

// ---------------------------------------------------------------------------------------------

nlohmann::json to_dynamic(const Value& value) {
  // Members are assigned with out[k], so a repeated key keeps the last value. Keys then follow
  // nlohmann's own object order, not the original order.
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
  // Only reached if type() returns something outside the enumerators listed.
  return nullptr;
}

// Moves strings and the contents of containers instead of copying them. The other scalars go
// through the const overload.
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

// Object members follow nlohmann's iteration order. Null, discarded and binary values all become
// null through the default case.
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
std::size_t utf8_sequence(std::string_view s, std::size_t i) { return utf8_sequence(s.data() + i, s.data() + s.size()); }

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
        // This is the UTF-8 encoding of U+FFFD.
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

// Non-finite values become null. Examples: 123.0 gives "123.0", 1234.5 gives "1234.5", 0.5 gives
// "0.5", 1e-5 gives "0.00001", 1e-6 gives "1e-6", 1e21 gives "1e21", and -0.0 gives "-0.0".
void write_real(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // Shortest digits that read back to the same double, laid out as decimal where the
  // exponent is small and with ".0" on whole values.
  char buf[64];
  // With a format and no precision, to_chars gives the shortest form that reads back exactly, and
  // 64 bytes hold any double written this way.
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
  // The '+' is skipped because from_chars for integers does not accept a leading plus sign.
  std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  if (negative) out.push_back('-');
  if (digits == "0") {
    out += "0.0";
    return;
  }
  const int length = static_cast<int>(digits.size());
  const int point = exp10 + 1;  // digits before the decimal point
  // Whole values with up to 16 integer digits are written in full with ".0". For example "123"
  // with exponent 2 has point 3 and gives "123.0".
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

// Discarded and binary values are written as null. Object keys follow nlohmann's iteration order.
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

// Members are written in their stored order, with any repeated keys written as they are held.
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

// Every member but the first is preceded by a comma. The opening brace is not written here.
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
// Returns the buffer just after the colon. The caller must append exactly one JSON value before
// the next member or close.
std::string& ObjectWriter::member_raw(std::string_view k) {
  key(k);
  return out_;
}
void ObjectWriter::close() {
  // Later calls do nothing, so the brace is written once.
  if (closed_) return;
  closed_ = true;
  out_.push_back('}');
}

// ---------------------------------------------------------------------------------------------

std::string describe_found(const Value& value) {
  // For example "floating point `1.5`", or a string shown quoted and escaped as write_string gives
  // it.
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

// These return what r.fail returns, worded as for example "invalid type: integer `5`, expected a
// string".
bool fail_type(Reader& r, const Value& found, std::string_view expected) {
  return r.fail("invalid type: " + describe_found(found) + ", expected " + std::string(expected));
}
bool fail_value(Reader& r, const Value& found, std::string_view expected) {
  return r.fail("invalid value: " + describe_found(found) + ", expected " + std::string(expected));
}
bool fail_length(Reader& r, std::size_t n, std::string_view expected) {
  return r.fail("invalid length " + std::to_string(n) + ", expected " + std::string(expected));
}
// The regime decides between "fewer elements in array" and the exact field count, as in "invalid
// length 3, expected 2 elements in sequence".
bool fail_too_long(Reader& r, std::size_t total, std::size_t fields) {
  if (r.regime.too_long == TooLong::FewerElements) return fail_length(r, total, "fewer elements in array");
  return fail_length(r, total, std::to_string(fields) + (fields == 1 ? " element in sequence" : " elements in sequence"));
}

// A UInt above INT64_MAX is an invalid value, not an invalid type. Reals and every other kind are
// invalid types.
bool read_i64(const Value& v, std::int64_t& out, Reader& r, std::string_view expected) {
  if (auto* i = v.as_int()) return out = *i, true;
  if (auto* u = v.as_uint()) {
    if (*u > static_cast<std::uint64_t>(INT64_MAX)) return fail_value(r, v, expected);
    out = static_cast<std::int64_t>(*u);
    return true;
  }
  return fail_type(r, v, expected);
}

// Any Int is an invalid value here, even a non-negative one built with Value::integer.
bool read_u64(const Value& v, std::uint64_t& out, Reader& r, std::string_view expected) {
  if (auto* u = v.as_uint()) return out = *u, true;
  if (v.as_int()) return fail_value(r, v, expected);
  return fail_type(r, v, expected);
}

// For example ("Foo", 1) gives "struct Foo with 1 element".
std::string length_phrase(std::string_view name, std::size_t fields) {
  return "struct " + std::string(name) + " with " + std::to_string(fields) +
         (fields == 1 ? " element" : " elements");
}

// With keys a, b and c this gives "unknown field `x`, expected one of `a`, `b`, `c`". Two keys are
// joined with "or", and no keys gives ", there are no fields".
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
