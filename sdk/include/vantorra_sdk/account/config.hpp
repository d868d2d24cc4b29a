#pragma once
// One bot account's settings, read afresh from its account file below the data root.
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "vantorra_sdk/world/error.hpp"

namespace vantorra_sdk::config {

// Deliberately without any printed form: the password must not reach a log or a message.
class Config {
 public:
  // Reads and checks runtime/accounts/<name>.env below `root`.
  static Result<Config> from_root(const std::filesystem::path& root, std::string_view name);

  const std::string& username() const { return username_; }
  const std::string& gateway_url() const { return gateway_url_; }
  const std::filesystem::path& collision_path() const { return collision_path_; }
  // "localhost:8888" or an "https://" origin without a trailing "/".
  const std::string& server() const { return server_; }

  // {"password", "username"}: the only way out for the password.
  nlohmann::json login_credentials() const;

 private:
  Config() = default;

  std::string username_;
  std::string password_;
  std::string gateway_url_;
  std::filesystem::path collision_path_;
  std::string server_;
};

// Account names: 1 to 12 ASCII letters or digits.
Result<void> validate_name(std::string_view name);

// "localhost:8888" as it is, or a bare HTTPS origin normalized without its trailing "/".
Result<std::string> validate_server(std::string_view server);

}  // namespace vantorra_sdk::config
