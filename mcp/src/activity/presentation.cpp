#include "activity/presentation.hpp"

#include "vantorra_sdk/account/config.hpp"

namespace vantorra_mcp::presentation {

vantorra_sdk::Result<Presentation> Presentation::new_(std::string data_root, std::string bot_name) {
  if (auto named = vantorra_sdk::config::validate_name(bot_name); !named)
    return vantorra_sdk::unexpected(named.error());
  return Presentation(std::move(data_root), std::move(bot_name));
}

void Presentation::started(std::string_view, const nlohmann::json&) {}

void Presentation::completed(const ToolResult&) {}

async::TaskHandle sync_remote(boost::asio::any_io_executor ex, std::string, std::string) {
  return async::TaskHandle::spawn(std::move(ex), []() -> boost::asio::awaitable<void> { co_return; });
}

}  // namespace vantorra_mcp::presentation
