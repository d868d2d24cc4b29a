#include "operation.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <random>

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

asio::awaitable<ToolResult> guarded(asio::awaitable<ToolResult> body) {
  try {
    co_return co_await std::move(body);
  } catch (...) {
    // Exactly one answer per operation, whatever the body does.
    co_return vantorra_sdk::unexpected(Error::Protocol("internal failure"));
  }
}

asio::awaitable<ToolResult> race_operation(asio::awaitable<ToolResult> body, async::CancellationToken token,
                                           std::chrono::steady_clock::duration limit) {
  using namespace asio::experimental::awaitable_operators;
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer deadline(ex, limit);
  // The body comes first in its race against the deadline, so a body that is done when the
  // deadline passes still gives its own result.
  auto bounded = [](asio::awaitable<ToolResult> b, asio::steady_timer& d) -> asio::awaitable<ToolResult> {
    auto expired = d.async_wait(asio::as_tuple(asio::use_awaitable));
    auto raced = co_await (guarded(std::move(b)) || std::move(expired));
    if (raced.index() == 0) co_return std::get<0>(std::move(raced));
    co_return vantorra_sdk::unexpected(Error::Timeout("operation", vantorra_sdk::Effect::Unknown));
  };
  auto limited = bounded(std::move(body), deadline);
  auto cancelled = token.wait();
  // Neither side is favoured when cancellation and the result arrive together.
  static thread_local std::minstd_rand coin(std::random_device{}());
  if (coin() & 1) {
    auto r = co_await (std::move(limited) || std::move(cancelled));
    if (r.index() == 0) co_return std::get<0>(std::move(r));
  } else {
    auto r = co_await (std::move(cancelled) || std::move(limited));
    if (r.index() == 1) co_return std::get<1>(std::move(r));
  }
  co_return vantorra_sdk::unexpected(Error::Cancelled(vantorra_sdk::Effect::Unknown));
}

namespace {

// TEMPORARY until tool execution lands: the body waits, as an attach waits for a game client,
// until the race ends it by cancellation or the time limit.
asio::awaitable<ToolResult> placeholder_body() {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer never(ex, std::chrono::steady_clock::duration::max());
  co_await never.async_wait(asio::as_tuple(asio::use_awaitable));
  co_return vantorra_sdk::unexpected(Error::Cancelled(vantorra_sdk::Effect::Unknown));
}

asio::awaitable<void> operation_task(ClientSlot client, std::shared_ptr<CompletionChannel> completion,
                                     async::CancellationToken token, nlohmann::json id, bool is_run_script,
                                     bool is_logout) {
  auto body = placeholder_body();
  ToolResult result = is_run_script ? co_await guarded(std::move(body))
                                    : co_await race_operation(std::move(body), token, operation_timeout);
  // Aborted by the loop: it is shutting down and reads nothing more.
  if (co_await async::aborted()) co_return;
  if (is_logout && result) client.reset();
  Completed done{std::move(result), std::move(id), std::move(client)};
  co_await completion->send(std::move(done));
}

}  // namespace

async::TaskHandle run_operation(asio::any_io_executor ex, ToolCall, ClientSlot client, vantorra_sdk::config::Config, std::string,
                                std::string, std::shared_ptr<presentation::SharedPresentation>,
                                std::shared_ptr<CompletionChannel> completion, async::CancellationToken token,
                                nlohmann::json id, bool is_run_script, bool is_logout) {
  return async::TaskHandle::spawn(
      std::move(ex), [client = std::move(client), completion = std::move(completion), token = std::move(token),
                      id = std::move(id), is_run_script, is_logout]() mutable {
        return operation_task(std::move(client), std::move(completion), std::move(token), std::move(id),
                              is_run_script, is_logout);
      });
}

}  // namespace vantorra_mcp
