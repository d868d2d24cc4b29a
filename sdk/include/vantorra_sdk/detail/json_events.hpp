#pragma once
// The JSON reader itself: one pass over a contiguous text without recursion, reporting what it
// reads to a handler as events. The tree of json::parse is built on it, and so are readers that
// keep only what they need from a large document.
//
// A handler provides these members; each returns false to stop the reading with a failure of
// the handler's own (the handler keeps its words, the reader says where):
//   bool null();  bool boolean(bool);
//   bool integer(std::int64_t);            // negative integers
//   bool unsigned_integer(std::uint64_t);  // non-negative integers
//   bool real(double, std::string_view lexeme);  // a fraction, an exponent or beyond 64 bits
//   bool string(std::string_view);  bool key(std::string_view);
//   bool start_object();  bool end_object();  bool start_array();  bool end_array();
// Views passed to a handler are valid during the call only. A key is reported as soon as its
// closing quote is read, before the colon.
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "vantorra_sdk/json/utf8.hpp"

namespace vantorra_sdk::json {

struct EventFailure {
  enum class Kind : std::uint8_t {
    Syntax,
    Depth,     // nesting beyond the limit given
    Overflow,  // a real beyond the range of a double
    Handler,   // the handler returned false
  };
  Kind kind;
  // What went wrong, for all kinds but Handler.
  const char* description;
  // The byte where the failure was noticed: the text's size when the text ran out; for Handler
  // and Overflow the last byte of the token just read.
  std::size_t offset;
  // The first byte of that token (the number's lexeme for Overflow).
  std::size_t token;
};

namespace events_detail {

// Bytes that a string can hold as they are: not the quote, the backslash, a control
// character or the start of a multi-byte sequence (checked on its own).
inline constexpr auto plain_string_bytes = [] {
  struct Table {
    bool t[256];
  } table{};
  for (int c = 0x20; c < 0x80; ++c) table.t[c] = c != '"' && c != '\\';
  return table;
}();

inline bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }
inline bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline void append_utf8(std::string& out, std::uint32_t cp) {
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

// Open containers, one bit each (set for an object), so that any depth costs little; the
// first 128 levels need no allocation.
class Nesting {
 public:
  Nesting() = default;
  Nesting(const Nesting&) = delete;
  Nesting& operator=(const Nesting&) = delete;

  std::size_t depth() const { return depth_; }
  bool in_object() const { return (words_[(depth_ - 1) >> 6] >> ((depth_ - 1) & 63)) & 1; }
  void push(bool object) {
    const std::size_t word = depth_ >> 6;
    if (word == capacity_) grow();
    const std::uint64_t bit = std::uint64_t{1} << (depth_ & 63);
    words_[word] = object ? (words_[word] | bit) : (words_[word] & ~bit);
    ++depth_;
  }
  void pop() { --depth_; }

 private:
  void grow() {
    std::vector<std::uint64_t> more(words_, words_ + capacity_);
    more.resize(capacity_ * 2);
    heap_ = std::move(more);
    words_ = heap_.data();
    capacity_ = heap_.size();
  }

  std::uint64_t inline_[2] = {};
  std::vector<std::uint64_t> heap_;
  std::uint64_t* words_ = inline_;
  std::size_t capacity_ = 2;
  std::size_t depth_ = 0;
};

template <class Handler>
class EventReader {
 public:
  EventReader(std::string_view text, Handler& handler, std::size_t max_depth)
      : begin_(text.data()),
        p_(text.data()),
        end_(text.data() + text.size()),
        handler_(handler),
        max_depth_(max_depth) {}

  std::optional<EventFailure> run() {
    if (!value_sequence()) return failure_;
    skip_ws();
    if (p_ != end_) {
      fail_at(p_, "syntax error: unexpected character after the value; expected end of input");
      return failure_;
    }
    return std::nullopt;
  }

 private:
  bool fail_at(const char* at, const char* description, EventFailure::Kind kind = EventFailure::Kind::Syntax) {
    const auto offset = static_cast<std::size_t>(at - begin_);
    failure_ = EventFailure{kind, description, offset, offset};
    return false;
  }
  // The handler refused the token [token, p_).
  bool refused(const char* token) {
    failure_ = EventFailure{EventFailure::Kind::Handler, nullptr, static_cast<std::size_t>(p_ - 1 - begin_),
                            static_cast<std::size_t>(token - begin_)};
    return false;
  }

  void skip_ws() {
    const char* p = p_;
    while (p != end_ && is_space(*p)) ++p;
    p_ = p;
  }

  // Values, their containers and whatever separates them, up to the end of the first value.
  bool value_sequence() {
    for (;;) {
      // A value is expected here.
      skip_ws();
      if (p_ == end_) return fail_at(p_, "syntax error: unexpected end of input; expected a value");
      const char* token = p_;
      const char c = *p_;
      if (c == '{' || c == '[') {
        if (nesting_.depth() >= max_depth_) return fail_at(p_, "recursion limit exceeded", EventFailure::Kind::Depth);
        ++p_;
        const bool object = c == '{';
        nesting_.push(object);
        if (!(object ? handler_.start_object() : handler_.start_array())) return refused(token);
        skip_ws();
        if (p_ != end_ && *p_ == (object ? '}' : ']')) {
          ++p_;
          nesting_.pop();
          if (!(object ? handler_.end_object() : handler_.end_array())) return refused(p_ - 1);
        } else {
          if (object && !key()) return false;
          continue;
        }
      } else if (!scalar()) {
        return false;
      }
      // A value is complete: close as many containers as end here.
      for (;;) {
        if (nesting_.depth() == 0) return true;
        const bool object = nesting_.in_object();
        skip_ws();
        if (p_ == end_) return fail_at(p_, "syntax error: unexpected end of input; expected ',' or a closing bracket");
        if (*p_ == ',') {
          ++p_;
          if (object) {
            skip_ws();
            if (!key()) return false;
          }
          break;
        }
        if (*p_ != (object ? '}' : ']'))
          return fail_at(p_, object ? "syntax error: unexpected character; expected ',' or '}'"
                                    : "syntax error: unexpected character; expected ',' or ']'");
        ++p_;
        nesting_.pop();
        if (!(object ? handler_.end_object() : handler_.end_array())) return refused(p_ - 1);
      }
    }
  }

  // A member's key and its colon.
  bool key() {
    if (p_ == end_) return fail_at(p_, "syntax error: unexpected end of input; expected a string key");
    if (*p_ != '"') return fail_at(p_, "syntax error: unexpected character; expected a string key");
    const char* token = p_;
    std::string_view k;
    if (!string(k)) return false;
    if (!handler_.key(k)) return refused(token);
    skip_ws();
    if (p_ == end_) return fail_at(p_, "syntax error: unexpected end of input; expected ':'");
    if (*p_ != ':') return fail_at(p_, "syntax error: unexpected character; expected ':'");
    ++p_;
    return true;
  }

  bool scalar() {
    const char* token = p_;
    switch (*p_) {
      case '"': {
        std::string_view s;
        if (!string(s)) return false;
        return handler_.string(s) || refused(token);
      }
      case 't': return literal("true") && (handler_.boolean(true) || refused(token));
      case 'f': return literal("false") && (handler_.boolean(false) || refused(token));
      case 'n': return literal("null") && (handler_.null() || refused(token));
      default:
        if (*p_ == '-' || is_digit(*p_)) return number();
        return fail_at(p_, "syntax error: unexpected character; expected a value");
    }
  }

  bool literal(std::string_view word) {
    for (char c : word) {
      if (p_ == end_ || *p_ != c) return fail_at(p_, "syntax error: invalid literal");
      ++p_;
    }
    return true;
  }

  bool number() {
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_ || !is_digit(*p_)) return fail_at(p_, "syntax error: invalid number; expected a digit");
    const char* digits = p_;
    std::uint64_t magnitude = 0;  // wraps past 19 digits; recounted below then
    if (*p_ == '0') {
      ++p_;
    } else {
      // A local cursor keeps the loop in registers.
      const char* p = p_;
      const char* const end = end_;
      do {
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(*p - '0');
        ++p;
      } while (p != end && is_digit(*p));
      p_ = p;
    }
    if (p_ == end_ || (*p_ != '.' && *p_ != 'e' && *p_ != 'E')) {
      // Up to 19 digits always fit; a 20th may.
      const auto count = static_cast<std::size_t>(p_ - digits);
      bool fits = count <= 19;
      if (count == 20) {
        magnitude = 0;
        for (const char* d = digits; d != p_ - 1; ++d)
          magnitude = magnitude * 10 + static_cast<std::uint64_t>(*d - '0');
        const auto digit = static_cast<std::uint64_t>(p_[-1] - '0');
        fits = magnitude <= (std::numeric_limits<std::uint64_t>::max() - digit) / 10;
        magnitude = magnitude * 10 + digit;
      }
      if (fits && !negative) return handler_.unsigned_integer(magnitude) || refused(start);
      if (fits && magnitude <= std::uint64_t{1} << 63) {
        // Two's complement wrap gives INT64_MIN for 2^63 and -m otherwise.
        return handler_.integer(static_cast<std::int64_t>(std::uint64_t{0} - magnitude)) || refused(start);
      }
      // Integers beyond both 64-bit ranges read as reals.
    } else {
      if (*p_ == '.') {
        ++p_;
        if (p_ == end_ || !is_digit(*p_))
          return fail_at(p_, "syntax error: invalid number; expected a digit after '.'");
        while (p_ != end_ && is_digit(*p_)) ++p_;
      }
      if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
        ++p_;
        if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
        if (p_ == end_ || !is_digit(*p_))
          return fail_at(p_, "syntax error: invalid number; expected a digit in the exponent");
        while (p_ != end_ && is_digit(*p_)) ++p_;
      }
    }
    double d = 0.0;
    const auto [ptr, ec] = std::from_chars(start, p_, d);
    if (ec == std::errc::result_out_of_range) {
      // Underflow reads as (signed) zero or a subnormal; overflow fails.
      d = std::strtod(std::string(start, p_).c_str(), nullptr);
      if (!std::isfinite(d)) {
        fail_at(p_ - 1, "number overflow", EventFailure::Kind::Overflow);
        failure_->token = static_cast<std::size_t>(start - begin_);
        return false;
      }
    } else if (ec != std::errc() || ptr != p_) {
      return fail_at(start, "syntax error: invalid number");
    }
    return handler_.real(d, std::string_view(start, static_cast<std::size_t>(p_ - start))) || refused(start);
  }

  // A string from its opening quote; the view is into the text unless an escape needed
  // decoding.
  bool string(std::string_view& out) {
    ++p_;  // the opening quote
    const char* first = p_;
    bool decoded = false;
    for (;;) {
      const char* run = p_;
      while (p_ != end_ && plain_string_bytes.t[static_cast<unsigned char>(*p_)]) ++p_;
      if (decoded) scratch_.append(run, p_);
      if (p_ == end_) return fail_at(p_, "syntax error: unexpected end of input in a string");
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        out = decoded ? std::string_view(scratch_) : std::string_view(first, static_cast<std::size_t>(p_ - first));
        ++p_;
        return true;
      }
      if (c == '\\') {
        if (!decoded) {
          scratch_.assign(first, p_);
          decoded = true;
        }
        if (!escape()) return false;
        continue;
      }
      if (c < 0x20) return fail_at(p_, "syntax error: control character in a string must be escaped");
      const std::size_t len = utf8::sequence_length(p_, end_);
      if (len == 0) return fail_at(p_, "syntax error: invalid UTF-8 in a string");
      if (decoded) scratch_.append(p_, len);
      p_ += len;
    }
  }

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

  bool escape() {
    ++p_;  // the backslash
    if (p_ == end_) return fail_at(p_, "syntax error: unexpected end of input in an escape");
    const char c = *p_++;
    switch (c) {
      case '"': scratch_.push_back('"'); return true;
      case '\\': scratch_.push_back('\\'); return true;
      case '/': scratch_.push_back('/'); return true;
      case 'b': scratch_.push_back('\b'); return true;
      case 'f': scratch_.push_back('\f'); return true;
      case 'n': scratch_.push_back('\n'); return true;
      case 'r': scratch_.push_back('\r'); return true;
      case 't': scratch_.push_back('\t'); return true;
      case 'u': break;
      default: return fail_at(p_ - 1, "syntax error: invalid escape");
    }
    std::uint32_t cp = 0;
    if (!hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_at(p_ - 1, "syntax error: lone low surrogate escape");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (p_ == end_ || *p_ != '\\') return fail_at(p_, "syntax error: high surrogate escape without its low half");
      ++p_;
      if (p_ == end_ || *p_ != 'u') return fail_at(p_, "syntax error: high surrogate escape without its low half");
      ++p_;
      std::uint32_t low = 0;
      if (!hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF)
        return fail_at(p_ - 1, "syntax error: high surrogate escape without its low half");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(scratch_, cp);
    return true;
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  Handler& handler_;
  std::size_t max_depth_;
  Nesting nesting_;
  std::string scratch_;
  std::optional<EventFailure> failure_;
};

}  // namespace events_detail

// Reads exactly one JSON text, nested at most `max_depth` deep (the outermost container is
// level 1), reporting it to the handler: only JSON whitespace around the value, valid UTF-8, no
// lone surrogate escapes, reals that fit a double (an underflow reads as zero). A byte-order
// mark or a NUL byte is not JSON text; callers that must name them check for them first. The
// reader never goes past a NUL: it fails with a syntax fault on the NUL itself or before it.
// Returns the failure that stopped the reading, if any. Whatever the handler throws passes
// through.
template <class Handler>
std::optional<EventFailure> read_events(std::string_view text, Handler& handler,
                                        std::size_t max_depth = std::numeric_limits<std::size_t>::max()) {
  return events_detail::EventReader<Handler>(text, handler, max_depth).run();
}

}  // namespace vantorra_sdk::json
