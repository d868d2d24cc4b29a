#pragma once
// Absolute URLs parsed the way browsers parse them (the WHATWG URL standard, without a base URL).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorra_sdk::url {

struct Url {
  std::string scheme;    // lower case, without ":"
  std::string username;  // percent-encoded
  std::string password;  // percent-encoded
  // Serialized host: a domain in ASCII, a dotted IPv4 address, "[...]" for IPv6, an opaque
  // host of a non-special scheme, or empty (file URLs, "sc://"). Absent for "sc:x" and "sc:/x".
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;  // absent also when it was the scheme's default
  // Either a list of segments or, for URLs such as "mailto:x", one opaque text.
  std::vector<std::string> segments;
  std::optional<std::string> opaque_path;
  std::optional<std::string> query;     // without "?"; present and empty for a lone "?"
  std::optional<std::string> fragment;  // without "#"; present and empty for a lone "#"

  // http, https, ws, wss, ftp or file.
  bool special() const;
  // The path as serialized: "/a/b", "/", "" or the opaque text.
  std::string pathname() const;
  // The whole normalized URL.
  std::string href() const;
};

// Parses an absolute URL; nothing when the text is not one (a relative reference included).
// The text must be UTF-8; anything else does not parse.
std::optional<Url> parse(std::string_view input);

}  // namespace vantorra_sdk::url
