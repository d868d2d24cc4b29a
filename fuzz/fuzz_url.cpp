// The URL parser on arbitrary bytes: it must not crash, and what it writes must read back as
// itself.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vantorra_sdk/url/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto parsed = vantorra_sdk::url::parse(input);
  if (!parsed) return 0;
  const auto href = parsed->href();
  const auto again = vantorra_sdk::url::parse(href);
  if (!again || again->href() != href) std::abort();
  return 0;
}
