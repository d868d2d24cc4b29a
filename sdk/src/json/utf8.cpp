/*
 * Works on UTF-8 text held in string views. trim drops white space at both ends, lossy copies
 * bytes and puts U+FFFD in place of each ill-formed sequence, and cut shortens a view to a byte
 * limit without splitting a character. trim decodes characters itself, while lossy relies on
 * sequence_length, valid_prefix and lead for its checks.
 */
#include "vantorra_sdk/json/utf8.hpp"

#include <algorithm>
#include <cstdint>

namespace vantorra_sdk::utf8 {

namespace {

bool white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// Decodes the character that starts at `at`; `len` receives its byte length.
std::uint32_t decode(std::string_view text, std::size_t at, std::size_t& len) {
  const auto b0 = static_cast<unsigned char>(text[at]);
  std::uint32_t cp;
  if (b0 < 0x80) {
    len = 1;
    return b0;
  }
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F;
  } else {
    len = 4, cp = b0 & 0x07;
  }
  // Stops at the end of the text, so a sequence cut short there yields only the bits read so far.
  for (std::size_t k = 1; k < len && at + k < text.size(); ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
  return cp;
}

}  // namespace

std::string_view trim(std::string_view text) {
  std::size_t len = 0;
  while (!text.empty() && white_space(decode(text, 0, len))) text.remove_prefix(len);
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    if (!white_space(decode(text, start, len))) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

std::string lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const char* p = bytes.data();
  const char* end = p + bytes.size();
  while (p < end) {
    const std::size_t len = sequence_length(p, end);
    if (len != 0) {
      out.append(p, len);
      p += len;
    } else {
      out += "\xEF\xBF\xBD";
      // A beginning that was well formed so far counts as one, any other byte as one of its own.
      p += std::max<std::size_t>(1, valid_prefix(p, end, lead(static_cast<unsigned char>(*p))));
    }
  }
  return out;
}

std::string_view cut(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  std::size_t at = max;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return text.substr(0, at);
}

}  // namespace vantorra_sdk::utf8
