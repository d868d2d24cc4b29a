#pragma once
// Stand-ins for library parts that are still being built beside this server: the gateway client,
// the account configuration and saving a login. Each one is meant to be pointed at the real
// module when it lands; nothing here is the real behaviour.
#include <optional>
#include <string>
#include <string_view>

#include "rpc.hpp"

namespace vantorra_mcp {

// TEMPORARY: becomes vantorra_sdk::Client.
struct PendingClient {};
// The gateway connection held between operations; moved into an operation and back.
using ClientSlot = std::optional<PendingClient>;

// TEMPORARY: becomes vantorra_sdk::config::Config.
struct AccountConfig {};

// TEMPORARY: becomes vantorra_sdk::config::Config::from_root.
vantorra_sdk::Result<AccountConfig> load_account_config(const std::string& data_root, const std::string& bot_name);
// TEMPORARY: becomes vantorra_sdk::registration::save_credentials.
ToolResult save_login(const std::string& data_root, const std::string& bot_name, const std::string& password,
                      const std::string& server_url);
// TEMPORARY: becomes vantorra_sdk::config::validate_name.
vantorra_sdk::Result<void> check_account_name(std::string_view name);

}  // namespace vantorra_mcp
