#pragma once
// The main loop: one MCP session over standard input and output.
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "vantorra_sdk/expected.hpp"

namespace vantorra_mcp {

// Success at end of input; otherwise the fatal error's text.
using LoopResult = vantorra_sdk::expected<void, std::string>;

// Reads VANTORRA_ROOT and VANTORRA_BOT, then serves standard input and output.
boost::asio::awaitable<LoopResult> main_loop();

struct SessionSettings {
  std::optional<std::string> data_root;  // none: VANTORRA_ROOT was not set
  std::string bot_name = "rustbot";
  int in_fd = 0;
  int out_fd = 1;
};
boost::asio::awaitable<LoopResult> serve(SessionSettings settings);

}  // namespace vantorra_mcp
