#pragma once
// Pieces of the URL parser shared by its two source files.
#include <optional>
#include <string>
#include <string_view>

#include "vantorra_sdk/json/ascii.hpp"

namespace vantorra_sdk::url::detail {

constexpr int eof = -1;

inline bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
inline int hex_value(int c) {
  if (is_digit(c)) return c - '0';
  return ascii::to_lower(static_cast<char>(c)) - 'a' + 10;
}

// Percent-encode sets; bytes of non-ASCII characters are always in them.
inline bool c0_control_set(unsigned char c) { return c < 0x20 || c > 0x7E; }
using EncodeSet = bool (*)(unsigned char);

inline void percent_encode(std::string& out, char byte, EncodeSet set) {
  const auto c = static_cast<unsigned char>(byte);
  if (!set(c)) {
    out += byte;
    return;
  }
  static constexpr char digits[] = "0123456789ABCDEF";
  out += '%';
  out += digits[c >> 4];
  out += digits[c & 0xF];
}

// The serialized host, or nothing when the text is no valid host. Special schemes get domains
// (percent-decoded, mapped to ASCII, possibly an IPv4 address); the others opaque hosts. Both
// accept "[IPv6]".
std::optional<std::string> parse_host(std::string_view in, bool not_special);

}  // namespace vantorra_sdk::url::detail
