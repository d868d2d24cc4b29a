#pragma once
// Saving the login of a character that its human owner created on an HTTPS game server.
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "vantorra_sdk/world/error.hpp"

namespace vantorra_sdk::registration {

// Writes runtime/accounts/<name>.env below `root` for an HTTPS game server, keeping any previous
// file under a backup name. Returns {"instruction", "saved": true, "username"}; on failure the
// account file is as it was.
Result<nlohmann::json> save_credentials(const std::filesystem::path& root, std::string_view name,
                                        std::string_view password, std::string_view server_url);

// Characters are created by their owners on the game server's site, never here: always a
// precondition failure that says where to go.
Result<nlohmann::json> create_account();

}  // namespace vantorra_sdk::registration
