#include "operation.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

namespace vantorra_mcp {

namespace asio = boost::asio;

asio::awaitable<void> CompletionChannel::send(Completed completed) {
  auto [ec] = co_await channel_.async_send(boost::system::error_code{}, std::move(completed),
                                           asio::as_tuple(asio::use_awaitable));
  if (!ec) receiver_->notify();
}

std::optional<Completed> CompletionChannel::try_receive() {
  std::optional<Completed> out;
  channel_.try_receive([&](boost::system::error_code, Completed c) { out.emplace(std::move(c)); });
  return out;
}

namespace {

// TEMPORARY until tool execution lands: no game tool can run yet, so the operation only waits,
// as an attach would wait for a game client, until it is cancelled or its time is up, and then
// answers that error. It keeps the shape the real task must have: the race against the token and
// the time limit, the hand-back of the client and exactly one notice.
asio::awaitable<void> placeholder_operation(ClientSlot client, std::shared_ptr<CompletionChannel> completion,
                                            async::CancellationToken token, nlohmann::json id) {
  using namespace asio::experimental::awaitable_operators;
  ToolResult result = vantorra_sdk::unexpected(Error::Cancelled(vantorra_sdk::Effect::Unknown));
  try {
    auto ex = co_await asio::this_coro::executor;
    asio::steady_timer limit(ex, operation_timeout);
    auto cancelled = token.wait();
    auto expired = limit.async_wait(asio::as_tuple(asio::use_awaitable));
    auto first = co_await (std::move(cancelled) || std::move(expired));
    if (co_await async::aborted()) co_return;
    if (first.index() == 1) result = vantorra_sdk::unexpected(Error::Timeout("operation", vantorra_sdk::Effect::Unknown));
  } catch (...) {
    // An abort met at a wait; nothing is sent then.
    co_return;
  }
  Completed done{std::move(result), std::move(id), std::move(client)};
  co_await completion->send(std::move(done));
}

}  // namespace

async::TaskHandle run_operation(asio::any_io_executor ex, ToolCall, ClientSlot client, vantorra_sdk::config::Config, std::string,
                                std::string, std::shared_ptr<presentation::SharedPresentation>,
                                std::shared_ptr<CompletionChannel> completion, async::CancellationToken token,
                                nlohmann::json id, bool, bool) {
  return async::TaskHandle::spawn(
      std::move(ex), [client = std::move(client), completion = std::move(completion), token = std::move(token),
                      id = std::move(id)]() mutable {
        return placeholder_operation(std::move(client), std::move(completion), std::move(token), std::move(id));
      });
}

}  // namespace vantorra_mcp
