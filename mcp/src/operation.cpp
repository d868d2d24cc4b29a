/*
 * Runs one tool call as a spawned task and hands its answer back to the loop through a completion
 * channel. `run_operation` spawns `operation_task`, which builds the body with `perform_operation`
 * and then sends a `Completed` holding the result, the request id and the client slot. Before
 * that, the body is bounded by `race_operation`, which races it against a deadline and against
 * cancellation; a script run gets only `guarded`. `guarded` turns any exception into a protocol
 * error, so each operation produces an answer.
 */
#include "operation.hpp"

#include "perform.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <random>

namespace vantorra_mcp {

namespace asio = boost::asio;

// The receiver is notified only after a successful send, so a notified receiver finds the value
// with `try_receive`; if the send fails, the completion is dropped without notice.
asio::awaitable<void> CompletionChannel::send(Completed completed) {
  auto [ec] = co_await channel_.async_send(boost::system::error_code{}, std::move(completed),
                                           asio::as_tuple(asio::use_awaitable));
  if (!ec) receiver_->notify();
}

// Does not wait: it gives nothing when no completion is queued, and the handler ignores the error
// code it is passed.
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
  // The deadline is counted from the moment the race is set up.
  asio::steady_timer deadline(ex, limit);
  // The body comes first in its race against the deadline, so a body that is done when the
  // deadline passes still gives its own result.
  auto bounded = [](asio::awaitable<ToolResult> b, asio::steady_timer& d) -> asio::awaitable<ToolResult> {
    auto expired = d.async_wait(asio::as_tuple(asio::use_awaitable));
    // `||` completes with whichever side finishes first and cancels the other; index 0 is the
    // body's result.
    auto raced = co_await (guarded(std::move(b)) || std::move(expired));
    if (raced.index() == 0) co_return std::get<0>(std::move(raced));
    // The timeout carries an unknown effect, since the body was stopped at whatever point it had
    // reached.
    co_return vantorra_sdk::unexpected(Error::Timeout("operation", vantorra_sdk::Effect::Unknown));
  };
  auto limited = bounded(std::move(body), deadline);
  auto cancelled = token.cancelled();
  // Neither side is favoured when cancellation and the result arrive together.
  static thread_local std::minstd_rand coin(std::random_device{}());
  if (coin() & 1) {
    // Both orders map the same way: a result from the limited side is returned, and a cancellation
    // falls through to the Cancelled error below.
    auto r = co_await (std::move(limited) || std::move(cancelled));
    if (r.index() == 0) co_return std::get<0>(std::move(r));
  } else {
    auto r = co_await (std::move(cancelled) || std::move(limited));
    if (r.index() == 1) co_return std::get<1>(std::move(r));
  }
  co_return vantorra_sdk::unexpected(Error::Cancelled(vantorra_sdk::Effect::Unknown));
}

namespace {

// The coroutine owns the call's inputs for as long as the task lives.
asio::awaitable<void> operation_task(ToolCall call, ClientSlot client, vantorra_sdk::config::Config config,
                                     std::string data_root, std::string bot_name,
                                     std::shared_ptr<presentation::SharedPresentation> presentation,
                                     std::shared_ptr<CompletionChannel> completion, async::CancellationToken token,
                                     nlohmann::json id, bool is_run_script, bool is_logout) {
  // The slot lives here, so the body can fill or empty it and whatever it holds goes back.
  auto body = perform_operation(std::move(call), std::move(config), client, std::move(bot_name),
                                std::move(data_root), token, std::move(presentation));
  // A script run is not given the operation deadline or the cancellation race here; it only gets
  // the exception guard.
  ToolResult result = is_run_script ? co_await guarded(std::move(body))
                                    : co_await race_operation(std::move(body), token, operation_timeout);
  // Aborted by the loop: it is shutting down and reads nothing more.
  if (co_await async::aborted()) co_return;
  // A successful logout empties the slot before it goes back, so the loop no longer holds a client
  // afterwards.
  if (is_logout && result) client.reset();
  Completed done{std::move(result), std::move(id), std::move(client)};
  // Suspends until the channel has room; the moved slot returns to the loop together with the
  // result.
  co_await completion->send(std::move(done));
}

}  // namespace

async::TaskHandle run_operation(asio::any_io_executor ex, ToolCall call, ClientSlot client,
                                vantorra_sdk::config::Config config, std::string data_root, std::string bot_name,
                                std::shared_ptr<presentation::SharedPresentation> presentation,
                                std::shared_ptr<CompletionChannel> completion, async::CancellationToken token,
                                nlohmann::json id, bool is_run_script, bool is_logout) {
  // The lambda captures by move and is mutable, so each argument moves once into the coroutine,
  // whose frame then owns it.
  return async::TaskHandle::spawn(
      std::move(ex), [call = std::move(call), client = std::move(client), config = std::move(config),
                      data_root = std::move(data_root), bot_name = std::move(bot_name),
                      presentation = std::move(presentation), completion = std::move(completion),
                      token = std::move(token), id = std::move(id), is_run_script, is_logout]() mutable {
        return operation_task(std::move(call), std::move(client), std::move(config), std::move(data_root),
                              std::move(bot_name), std::move(presentation), std::move(completion),
                              std::move(token), std::move(id), is_run_script, is_logout);
      });
}

}  // namespace vantorra_mcp
