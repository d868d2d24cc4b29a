#pragma once
// UTF-8 helpers shared by the text readers of the library.
#include <string_view>

namespace vantorra_sdk::utf8 {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid(std::string_view text);

// Removes leading and trailing characters with the Unicode White_Space property.
// The text must be valid UTF-8.
std::string_view trim(std::string_view text);

}  // namespace vantorra_sdk::utf8
