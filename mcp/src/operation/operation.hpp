#pragma once
// The operation task: one tool call that the main loop hands off, and the completion notice it
// sends back on a channel of capacity 1.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <nlohmann/json.hpp>

#include "activity/presentation.hpp"
#include "operation/client_slot.hpp"
#include "operation/task_handle.hpp"
#include "protocol/rpc.hpp"
#include "tools/tool_call.hpp"
#include "vantorra_sdk/account/config.hpp"

namespace vantorra_mcp {

inline constexpr std::chrono::seconds operation_timeout{130};

struct Completed {
  ToolResult result;
  nlohmann::json id;
  ClientSlot client;
};

// Capacity 1. Operations send (waiting for room); the loop polls and is woken by each arrival.
// Once closed, a send drops its notice and the client in it.
class CompletionChannel {
 public:
  CompletionChannel(boost::asio::any_io_executor ex, std::shared_ptr<async::Wakeup> receiver)
      : channel_(std::move(ex), 1), receiver_(std::move(receiver)) {}

  boost::asio::awaitable<void> send(Completed completed);
  std::optional<Completed> try_receive();
  void close() { channel_.close(); }

 private:
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code, Completed)> channel_;
  std::shared_ptr<async::Wakeup> receiver_;
};

// Races a body against the token and a deadline: the body's result, or Cancelled (Unknown), or
// Timeout "operation" (Unknown). A body that throws gives Protocol "internal failure". Whichever
// way it ends, the body has stopped when it returns.
boost::asio::awaitable<ToolResult> race_operation(boost::asio::awaitable<ToolResult> body,
                                                  async::CancellationToken token,
                                                  std::chrono::steady_clock::time_point deadline);

// Starts the operation task for one call and returns its handle. It always ends by sending
// exactly one Completed, unless it is aborted first.
async::TaskHandle run_operation(boost::asio::any_io_executor ex, ToolCall call, ClientSlot client,
                                vantorra_sdk::config::Config config, std::string data_root, std::string bot_name,
                                std::shared_ptr<presentation::SharedPresentation> presentation,
                                std::shared_ptr<CompletionChannel> completion, async::CancellationToken token,
                                nlohmann::json id, bool is_run_script, bool is_logout);

}  // namespace vantorra_mcp
