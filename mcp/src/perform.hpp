#pragma once
// The body of every operation: a client attached (or the login roads), the operation's token
// installed, then the tool.
#include <string>

#include <boost/asio/awaitable.hpp>

#include "client_slot.hpp"
#include "presentation.hpp"
#include "rpc.hpp"
#include "tool_call.hpp"
#include "vantorra_sdk/async.hpp"
#include "vantorra_sdk/config.hpp"

namespace vantorra_mcp {

boost::asio::awaitable<ToolResult> perform_operation(ToolCall call, vantorra_sdk::config::Config config,
                                                     ClientSlot& slot, std::string bot_name, std::string data_root,
                                                     vantorra_sdk::async::CancellationToken token,
                                                     std::shared_ptr<presentation::SharedPresentation> presentation);

}  // namespace vantorra_mcp
