// Lossless parse and compact writer: any input must parse or fail cleanly, and whatever parses
// must write out to a text that parses back to the same tree and writes the same bytes again.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vantorra_sdk/json/json.hpp"

namespace json = vantorra_sdk::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto first = json::parse(text);
  if (!first) {
    (void)first.error().message();
    return 0;
  }
  std::string once;
  json::write(once, *first);
  auto second = json::parse(once);
  if (!second) std::abort();
  std::string twice;
  json::write(twice, *second);
  if (once != twice) std::abort();
  // The dynamic value drops duplicate keys and sorts, but must write valid JSON too.
  std::string dynamic = json::write(json::to_dynamic(*first));
  if (!json::parse(dynamic)) std::abort();
  return 0;
}
