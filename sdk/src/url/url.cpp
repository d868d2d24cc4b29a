/*
 * Parses an absolute URL string into a Url and writes a Url back out as text. parse rejects
 * invalid UTF-8, trims leading and trailing bytes up to 0x20 and drops tab, CR and LF bytes. It
 * then walks the bytes once through a State machine. A state consumes the byte at p, or steps p
 * back so that the next state rereads it, while buffer collects the current component until its
 * terminator. Hosts go to parse_host, paths are split into segments with dot-segment handling, and
 * userinfo, path, query and fragment are percent-encoded with the sets below. href and pathname
 * rebuild the text from the fields parse filled.
 */
#include "vantorra_sdk/url/url.hpp"

#include "url_parts.hpp"
#include "vantorra_sdk/json/utf8.hpp"

namespace vantorra_sdk::url {

using namespace detail;

namespace {

// Percent-encode sets of the components.
bool fragment_set(unsigned char c) {
  return c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool query_set(unsigned char c) {
  return c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool special_query_set(unsigned char c) { return query_set(c) || c == '\''; }
// The sets nest: query_set plus '?', '`', '{' and '}' is path_set, and userinfo_set adds more on
// top of path_set.
bool path_set(unsigned char c) { return query_set(c) || c == '?' || c == '`' || c == '{' || c == '}'; }
bool userinfo_set(unsigned char c) {
  // The range '[' to '^' covers '[', '\\', ']' and '^'.
  return path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') || c == '|';
}

bool special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// A port equal to the scheme's default is dropped while parsing; "file" and non-special schemes
// have no default.
std::optional<std::uint16_t> default_port(std::string_view s) {
  if (s == "http" || s == "ws") return 80;
  if (s == "https" || s == "wss") return 443;
  if (s == "ftp") return 21;
  return std::nullopt;
}

// "%2e" is an encoded '.', matched ignoring case so "%2E" counts as well.
bool single_dot(std::string_view s) { return s == "." || ascii::equals_ignoring_case(s, "%2e"); }
bool double_dot(std::string_view s) {
  return s == ".." || ascii::equals_ignoring_case(s, ".%2e") || ascii::equals_ignoring_case(s, "%2e.") ||
         ascii::equals_ignoring_case(s, "%2e%2e");
}
// '|' is accepted as well, and the Path state rewrites it to ':' when the drive letter is the
// first segment of a file URL.
bool windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool normalized_windows_drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && s[1] == ':'; }

void shorten_path(Url& url) {
  if (url.scheme == "file" && url.segments.size() == 1 && normalized_windows_drive_letter(url.segments[0])) return;
  if (!url.segments.empty()) url.segments.pop_back();
}

enum class State {
  SchemeStart,
  Scheme,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  PathOrAuthority,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

bool c0_or_space(char ch) { return static_cast<unsigned char>(ch) <= 0x20; }

}  // namespace

bool Url::special() const { return special_scheme(scheme); }

// Each segment gets a leading '/': segments {"a","b"} give "/a/b", and no segments give "".
std::string Url::pathname() const {
  if (opaque_path) return *opaque_path;
  std::string out;
  for (const auto& segment : segments) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += '@';
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (!opaque_path && segments.size() > 1 && segments[0].empty()) {
    out += "/.";
  }
  out += pathname();
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<Url> parse(std::string_view raw) {
  if (!utf8::valid(raw)) return std::nullopt;
  while (!raw.empty() && c0_or_space(raw.front())) raw.remove_prefix(1);
  while (!raw.empty() && c0_or_space(raw.back())) raw.remove_suffix(1);
  std::string in;
  in.reserve(raw.size());
  for (char ch : raw)
    if (ch != '\t' && ch != '\n' && ch != '\r') in += ch;

  Url url;
  State state = State::SchemeStart;
  std::string buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  const auto size = static_cast<std::ptrdiff_t>(in.size());
  // at returns eof for any position outside the string, so states can look ahead at p + 1 or read
  // the end position without bounds checks.
  auto at = [&](std::ptrdiff_t i) -> int {
    return i >= 0 && i < size ? static_cast<unsigned char>(in[static_cast<std::size_t>(i)]) : eof;
  };
  auto remaining_starts_with = [&](std::ptrdiff_t p, char ch) { return at(p + 1) == ch; };

  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = at(p);
    // This is recomputed on every step because the scheme is only known after the Scheme state
    // finishes.
    const bool special = url.special();
    const bool slash = c == '/' || (special && c == '\\');
    switch (state) {
      case State::SchemeStart:
        if (is_alpha(c)) {
          buffer += ascii::to_lower(static_cast<char>(c));
          state = State::Scheme;
        } else {
          return std::nullopt;  // without a base there is nothing to resolve against
        }
        break;
      case State::Scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += ascii::to_lower(static_cast<char>(c));
        } else if (c == ':') {
          url.scheme = std::move(buffer);
          buffer.clear();
          // "file" is tested before special() because it is special but has its own states.
          if (url.scheme == "file") {
            state = State::File;
          } else if (url.special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining_starts_with(p, '/')) {
            state = State::PathOrAuthority;
            ++p;
          } else {
            // Anything else gets an opaque path, so "mailto:a@b" keeps "a@b" as one string.
            url.opaque_path = "";
            state = State::OpaquePath;
          }
        } else {
          return std::nullopt;
        }
        break;
      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        // Any run of '/' and '\\' is then skipped by the next state, so "http:\\\\h" and "http:h"
        // both reach Authority at 'h'.
        if (c == '/' && remaining_starts_with(p, '/')) {
          ++p;
        } else {
          --p;
        }
        break;
      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;
      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;
      case State::Authority:
        if (c == '@') {
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char ch : buffer) {
            // Only the first ':' seen across all flushes splits username from password; later
            // colons are encoded into the password.
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            percent_encode(password_token_seen ? url.password : url.username, ch, userinfo_set);
          }
          buffer.clear();
        } else if (c == eof || slash || c == '?' || c == '#') {
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer += static_cast<char>(c);
        }
        break;
      case State::Host:
        // A colon between '[' and ']' belongs to an IPv6 address, not to a port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, !special);
          if (!host) return std::nullopt;
          url.host = std::move(*host);
          buffer.clear();
          state = State::Port;
        } else if (c == eof || slash || c == '?' || c == '#') {
          --p;
          if (special && buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, !special);
          if (!host) return std::nullopt;
          url.host = std::move(*host);
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;
      case State::Port:
        if (is_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == eof || slash || c == '?' || c == '#') {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char ch : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(ch - '0');
              // The limit is checked after each digit, so a long digit string fails early; "080"
              // gives 80, which an http URL then drops as its default.
              if (port > 65535) return std::nullopt;
            }
            const auto value = static_cast<std::uint16_t>(port);
            if (default_port(url.scheme) == value) {
              url.port.reset();
            } else {
              url.port = value;
            }
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          return std::nullopt;
        }
        break;
      case State::File:
        // A file URL always has a host, which is empty unless FileHost stores one.
        url.host = "";
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else {
          state = State::Path;
          --p;
        }
        break;
      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          state = State::Path;
          --p;
        }
        break;
      case State::FileHost:
        if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          // buffer is not cleared in this branch, so the Path state pushes the drive letter as the
          // first segment.
          if (windows_drive_letter(buffer)) {
            // "file://C:/x": the drive letter is the first path segment, not a host.
            state = State::Path;
          } else if (buffer.empty()) {
            url.host = "";
            state = State::PathStart;
          } else {
            auto host = parse_host(buffer, false);
            if (!host) return std::nullopt;
            // The host "localhost" is stored as the empty host.
            if (*host == "localhost") host->clear();
            url.host = std::move(*host);
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;
      case State::PathStart:
        // For special schemes a leading '/' or '\\' is consumed here, and any other byte is reread
        // by Path.
        if (special) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query = "";
          state = State::Query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (c != eof) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;
      case State::Path:
        if (c == eof || slash || c == '?' || c == '#') {
          // ".." removes the last segment; when it is the final segment, an empty one is added, so
          // "/a/b/.." becomes "/a/" and "/a/." also becomes "/a/".
          if (double_dot(buffer)) {
            shorten_path(url);
            if (!slash) url.segments.emplace_back();
          } else if (single_dot(buffer) && !slash) {
            url.segments.emplace_back();
          } else if (!single_dot(buffer)) {
            if (url.scheme == "file" && url.segments.empty() && windows_drive_letter(buffer)) buffer[1] = ':';
            url.segments.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url.query = "";
            state = State::Query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          }
        } else {
          // Bytes are encoded as they arrive; '%' is never encoded, so an input "%2e" stays
          // literal, which is why the dot tests above accept it.
          percent_encode(buffer, static_cast<char>(c), path_set);
        }
        break;
      case State::OpaquePath:
        if (c == '?') {
          url.query = "";
          state = State::Query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (c != eof) {
          // An opaque path encodes only control and non-ASCII bytes.
          percent_encode(*url.opaque_path, static_cast<char>(c), c0_control_set);
        }
        break;
      case State::Query:
        // The query is collected raw and encoded once at '#' or at the end; special schemes also
        // encode '\''.
        if (c == '#' || c == eof) {
          const EncodeSet set = special ? special_query_set : query_set;
          for (char ch : buffer) percent_encode(*url.query, ch, set);
          buffer.clear();
          if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;
      case State::Fragment:
        if (c != eof) percent_encode(*url.fragment, static_cast<char>(c), fragment_set);
        break;
    }
    // A state that stepped back at the end runs once more on the same position.
    if (p >= size) break;
  }
  return url;
}

}  // namespace vantorra_sdk::url
