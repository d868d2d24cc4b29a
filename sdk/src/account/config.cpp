/*
 * Loads one account's settings from runtime/accounts/<name>.env under a root directory and checks
 * each value before a Config is built. from_root validates the name, reads at most 4096 bytes
 * through files::read_limited, requires valid UTF-8, parses KEY=VALUE lines, and then checks
 * username, password, server and gateway in that order, returning the first failure. The server is
 * normalized by validate_server before check_gateway compares the gateway with it, so the gateway
 * check sees the origin without a trailing slash. login_credentials returns the stored username
 * and password as a JSON object.
 */
#include "vantorra_sdk/account/config.hpp"

#include <cerrno>
#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "vantorra_sdk/account/files.hpp"
#include "vantorra_sdk/json/utf8.hpp"
#include "vantorra_sdk/url/url.hpp"

namespace vantorra_sdk::config {

namespace {

// Read limit for an account file; a larger file is refused rather than truncated.
constexpr std::size_t account_file_limit = 4096;
// Used as the server when SERVER is absent; validate_server accepts it verbatim without URL
// parsing.
constexpr std::string_view local_server = "localhost:8888";
constexpr std::string_view local_gateway = "ws://127.0.0.1:7780";

// Tests ASCII ranges directly, so the result does not depend on the locale as std::isalnum's can.
bool ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The gateway an account may use: its server's TLS origin at /gateway, or the local gateway.
Result<std::string> check_gateway(std::string_view gateway, std::string_view server) {
  constexpr std::string_view https = "https://";
  if (server.starts_with(https)) {
    std::string expected = "wss://";
    expected += server.substr(https.size());
    expected += "/gateway";
    if (gateway == expected) return expected;
  } else if (gateway == "ws://localhost:7780" || gateway == local_gateway) {
    return std::string(local_gateway);
  }
  // Reached for an HTTPS server with any other gateway, or for the local server with a gateway
  // other than the two local forms.
  return unexpected(Error::Configuration("Gateway must use the account server TLS origin"));
}

using Entries = std::map<std::string, std::string, std::less<>>;

// KEY=VALUE lines; blank lines and lines starting with "#" are skipped. The first fault in file
// order wins.
Result<Entries> parse_entries(std::string_view text) {
  Entries entries;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // With no newline left, the whole remainder is consumed, so the last line needs no trailing
    // '\n'.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Strips a CR so CRLF files parse the same as LF files.
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = utf8::trim(line);
    // The "#" test runs after trimming, so indented comment lines are skipped too.
    if (line.empty() || line.front() == '#') continue;
    // Only the first '=' splits, so "PASSWORD=a=b" yields the value "a=b".
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) return unexpected(Error::Configuration("invalid account entry"));
    const auto key = utf8::trim(line.substr(0, eq));
    const auto value = utf8::trim(line.substr(eq + 1));
    // Keys compare case-sensitively after trimming, so " KEY" and "KEY" count as duplicates.
    if (!entries.emplace(std::string(key), std::string(value)).second)
      return unexpected(Error::Configuration("duplicate account entry"));
  }
  return entries;
}

std::optional<std::string_view> entry(const Entries& entries, std::string_view key) {
  // The transparent comparator lets a string_view key be looked up without building a string; the
  // returned view points into the map.
  const auto it = entries.find(key);
  if (it == entries.end()) return std::nullopt;
  return it->second;
}

}  // namespace

Result<void> validate_name(std::string_view name) {
  // Size counts bytes; with the ASCII-only check that equals characters.
  bool ok = !name.empty() && name.size() <= 12;
  for (char c : name) ok = ok && ascii_alnum(c);
  if (!ok) return unexpected(Error::InvalidInput("account name must be 1\u201312 alphanumeric characters"));
  return {};
}

Result<std::string> validate_server(std::string_view server) {
  // The local server is a bare host:port, not a URL, so it skips parsing.
  if (server == local_server) return std::string(server);
  const auto parsed = url::parse(server);
  if (!parsed) return unexpected(Error::Configuration("Invalid game server URL"));
  const bool origin = parsed->scheme == "https" && parsed->host && parsed->username.empty() &&
                      parsed->password.empty() && parsed->pathname() == "/" && !parsed->query && !parsed->fragment;
  if (!origin) return unexpected(Error::Configuration("Game server must be an HTTPS origin"));
  std::string normalized = parsed->href();
  while (normalized.ends_with('/')) normalized.pop_back();
  return normalized;
}

Result<Config> Config::from_root(const std::filesystem::path& root, std::string_view name) {
  // The name is checked before it becomes part of a path, so it cannot lead elsewhere.
  if (auto ok = validate_name(name); !ok) return unexpected(ok.error());
  const auto path = root / "runtime/accounts" / (std::string(name) + ".env");

  auto read = files::read_limited(path, account_file_limit);
  if (!read) return unexpected(read.error());
  // Checked first because the bytes of an over-limit file are incomplete.
  if (read->over_limit) return unexpected(Error::Configuration("account file exceeds 4 KiB"));
  if (!utf8::valid(read->bytes)) return unexpected(Error::Io(std::error_code(EILSEQ, std::system_category())));

  auto entries = parse_entries(read->bytes);
  if (!entries) return unexpected(entries.error());

  const auto username = entry(*entries, "BOT_USERNAME");
  if (!username) return unexpected(Error::Configuration("missing BOT_USERNAME"));
  if (auto ok = validate_name(*username); !ok) return unexpected(ok.error());
  // The file must name its own account: "a1.env" containing BOT_USERNAME=b2 is refused.
  if (*username != name) return unexpected(Error::Configuration("account name does not match its directory"));

  const auto password = entry(*entries, "PASSWORD");
  if (!password) {
    return unexpected(Error::Configuration(
        "Missing PASSWORD. Save this character's username and password locally; agent tokens are no "
        "longer supported."));
  }
  // Length is counted in bytes, so a multi-byte UTF-8 password reaches 128 sooner than 128
  // characters.
  if (password->empty() || password->size() > 128)
    return unexpected(Error::Configuration("password length must be 1\u2013128 bytes"));

  const auto gateway = entry(*entries, "GATEWAY_URL");
  if (!gateway) return unexpected(Error::Configuration("missing GATEWAY_URL"));

  // A missing SERVER falls back to the local server, which then pairs only with the local gateway.
  auto server = validate_server(entry(*entries, "SERVER").value_or(local_server));
  if (!server) return unexpected(server.error());

  auto gateway_url = check_gateway(*gateway, *server);
  if (!gateway_url) return unexpected(gateway_url.error());

  Config config;
  config.username_ = std::string(*username);
  config.password_ = std::string(*password);
  config.gateway_url_ = std::move(*gateway_url);
  // Derived from the root, not read from the account file.
  config.collision_path_ = root / "data/collision.json";
  config.server_ = std::move(*server);
  return config;
}

nlohmann::json Config::login_credentials() const {
  return nlohmann::json::object({{"username", username_}, {"password", password_}});
}

}  // namespace vantorra_sdk::config
