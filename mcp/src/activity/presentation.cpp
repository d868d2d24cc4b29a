#include "activity/presentation.hpp"

#include "vantorra_sdk/account/config.hpp"

namespace vantorra_mcp::presentation {

vantorra_sdk::Result<Presentation> Presentation::create(std::string data_root, std::string bot_name) {
  if (auto named = vantorra_sdk::config::validate_name(bot_name); !named)
    return vantorra_sdk::unexpected(named.error());
  return Presentation(std::move(data_root), std::move(bot_name));
}

void Presentation::started(std::string_view, const nlohmann::json&) {}

void Presentation::completed(const ToolResult&) {}

}  // namespace vantorra_mcp::presentation
