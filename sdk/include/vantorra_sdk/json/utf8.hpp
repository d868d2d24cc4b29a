#pragma once
// UTF-8 checks shared by the text readers of the library and the server.
#include <cstddef>
#include <string>
#include <string_view>

namespace vantorra_sdk::utf8 {

// What a lead byte asks of its sequence: the length (0 for a byte that leads none) and the range
// of the second byte, which excludes overlong forms, surrogates and values above U+10FFFF.
struct Lead {
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
};
inline Lead lead(unsigned char b0) {
  Lead l;
  if (b0 < 0x80) {
    l.length = 1;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    l.length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    l.length = 3;
    if (b0 == 0xE0) l.low = 0xA0;
    if (b0 == 0xED) l.high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    l.length = 4;
    if (b0 == 0xF0) l.low = 0x90;
    if (b0 == 0xF4) l.high = 0x8F;
  }
  return l;
}

// How many bytes at p (before end) are well formed so far: the whole sequence when it is
// complete, else the length of its valid beginning (0 for a byte that leads none).
inline std::size_t valid_prefix(const char* p, const char* end, const Lead& l) {
  std::size_t k = 1;
  while (k < l.length && p + k < end) {
    const auto b = static_cast<unsigned char>(p[k]);
    if (k == 1 ? (b < l.low || b > l.high) : (b < 0x80 || b > 0xBF)) break;
    ++k;
  }
  return l.length == 0 ? 0 : k;
}

// Length of the well-formed sequence at p (before end), or 0 when the bytes there are not one:
// no overlong forms, no surrogates, nothing above U+10FFFF. Inline: the JSON reader calls it per
// character.
inline std::size_t sequence_length(const char* p, const char* end) {
  const auto b0 = static_cast<unsigned char>(p[0]);
  if (b0 < 0x80) return 1;
  const Lead l = lead(b0);
  return valid_prefix(p, end, l) == l.length && l.length != 0 ? l.length : 0;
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
