#pragma once
// The body of every operation: a client attached (or the login roads), the operation's token
// installed, then the tool.
#include <string>

#include <boost/asio/awaitable.hpp>

#include "activity/presentation.hpp"
#include "operation/client_slot.hpp"
#include "protocol/rpc.hpp"
#include "tools/tool_call.hpp"
#include "vantorra_sdk/account/config.hpp"
#include "vantorra_sdk/client/async.hpp"

namespace vantorra_mcp {

boost::asio::awaitable<ToolResult> perform_operation(ToolCall call, vantorra_sdk::config::Config config,
                                                     ClientSlot& slot, std::string bot_name, std::string data_root,
                                                     vantorra_sdk::async::CancellationToken token,
                                                     std::shared_ptr<presentation::SharedPresentation> presentation);

}  // namespace vantorra_mcp
