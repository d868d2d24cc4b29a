#pragma once
// The one road from the server into the game: one decoded tool call on a connected client.
#include <boost/asio/awaitable.hpp>

#include "protocol/rpc.hpp"
#include "tools/tool_call.hpp"
#include "vantorra_sdk/client/client.hpp"

namespace vantorra_mcp {

// Performs a game tool call and gives its JSON value or its error. Holds nothing that needs
// undoing, so it may be abandoned at any wait.
boost::asio::awaitable<ToolResult> execute(vantorra_sdk::Client& client, ToolCall call);

}  // namespace vantorra_mcp
