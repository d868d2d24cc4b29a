#pragma once
// Case folding of ASCII letters alone: every other byte, UTF-8 included, stays as it is.
#include <algorithm>
#include <string>
#include <string_view>

namespace vantorra_sdk::ascii {

constexpr char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string to_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = to_lower(c);
  return out;
}

// Whole-text comparison in which only ASCII letters ignore case.
constexpr bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) { return to_lower(x) == to_lower(y); });
}

}  // namespace vantorra_sdk::ascii
