// Lossy decoding and cutting at a character boundary, the two rules behind every bounded text
// taken from a child's output.
#include <gtest/gtest.h>

#include <string>

#include "vantorra_sdk/json/utf8.hpp"

namespace {

namespace utf8 = vantorra_sdk::utf8;
const std::string fffd = "\xEF\xBF\xBD";

TEST(Utf8Lossy, EachIllFormedSequenceBecomesOneReplacement) {
  const std::pair<std::string, std::string> table[] = {
      {"plain", "plain"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"a\xff"
       "b",
       "a" + fffd + "b"},
      {"\x80\x80", fffd + fffd},  // lone continuation bytes, one each
      {"\xe2\x82"
       "x",
       fffd + "x"},                                     // a truncated sequence counts once
      {"\xf0\x9f\x98", fffd},                           // truncated at the end
      {"\xc0\xaf", fffd + fffd},                        // overlong: no valid beginning
      {"\xed\xa0\x80", fffd + fffd + fffd},             // a surrogate
      {"\xf4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& [in, out] : table) EXPECT_EQ(utf8::lossy(in), out);
}

TEST(Utf8Cut, NeverInsideACharacter) {
  const std::string text = "ab\xc3\xa9\xe2\x82\xac";  // 2 + 2 + 3 bytes
  const std::pair<std::size_t, std::string> table[] = {
      {0, ""}, {2, "ab"}, {3, "ab"}, {4, "ab\xc3\xa9"}, {5, "ab\xc3\xa9"}, {6, "ab\xc3\xa9"}, {7, text}, {100, text},
  };
  for (const auto& [max, out] : table) EXPECT_EQ(utf8::cut(text, max), out) << max;
}

}  // namespace
