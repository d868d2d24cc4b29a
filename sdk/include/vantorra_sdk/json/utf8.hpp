#pragma once
// UTF-8 checks shared by the text readers of the library and the server.
#include <cstddef>
#include <string>
#include <string_view>

namespace vantorra_sdk::utf8 {

// Length of the well-formed sequence at p (before end), or 0 when the bytes there are not one:
// no overlong forms, no surrogates, nothing above U+10FFFF. Inline: the JSON reader calls it per
// character.
inline std::size_t sequence_length(const char* p, const char* end) {
  const auto b0 = static_cast<unsigned char>(p[0]);
  if (b0 < 0x80) return 1;
  std::size_t len = 0;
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
  if (static_cast<std::size_t>(end - p) < len) return 0;
  const auto b1 = static_cast<unsigned char>(p[1]);
  if (b1 < lo || b1 > hi) return 0;
  for (std::size_t k = 2; k < len; ++k) {
    const auto b = static_cast<unsigned char>(p[k]);
    if (b < 0x80 || b > 0xBF) return 0;
  }
  return len;
}

// Well-formed UTF-8 throughout.
inline bool valid(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const std::size_t len = sequence_length(p, end);
    if (len == 0) return false;
    p += len;
  }
  return true;
}

// The text with each ill-formed sequence replaced by U+FFFD: a truncated sequence that was well
// formed so far counts as one, any other offending byte as one of its own.
std::string lossy(std::string_view bytes);

// The longest prefix of valid UTF-8 text that holds whole characters and at most max bytes.
std::string_view cut(std::string_view text, std::size_t max);

// Removes leading and trailing characters with the Unicode White_Space property.
// The text must be valid UTF-8.
std::string_view trim(std::string_view text);

}  // namespace vantorra_sdk::utf8
