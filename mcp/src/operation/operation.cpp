/*
 * Runs one tool call as a task of its own and hands its answer back to the main loop.
 * run_operation spawns operation_task, which runs perform_operation in one of two ways: a script
 * run is guarded only against throws, and any other call is raced against the cancellation token
 * and a deadline operation_timeout from its start. Unless the task was aborted, a successful
 * logout empties the client slot. The result, the request id and the slot then travel together in
 * one Completed through the shared CompletionChannel.
 */
#include "operation/operation.hpp"

#include <random>

#include "operation/perform.hpp"
#include "operation/race.hpp"

namespace vantorra_mcp {

namespace asio = boost::asio;

// Waits for room in the capacity-1 channel. The receiver is woken only when the send succeeded; on
// a closed channel ec is set and the notice, with its client, is dropped without a wake-up.
asio::awaitable<void> CompletionChannel::send(Completed completed) {
  auto [ec] = co_await channel_.async_send(boost::system::error_code{}, std::move(completed),
                                           asio::as_tuple(asio::use_awaitable));
  if (!ec) receiver_->notify();
}

// Never waits: the optional is filled only when a notice is already queued. The error code given
// to the handler is not looked at.
std::optional<Completed> CompletionChannel::try_receive() {
  std::optional<Completed> out;
  channel_.try_receive([&](boost::system::error_code, Completed c) { out.emplace(std::move(c)); });
  return out;
}

// Used for script runs, which are not raced, so this adds no deadline or cancellation check; it
// only turns a throw into an answer.
asio::awaitable<ToolResult> guarded(asio::awaitable<ToolResult> body) {
  try {
    co_return co_await std::move(body);
  } catch (...) {
    // Exactly one answer per operation, whatever the body does.
    co_return vantorra_sdk::unexpected(Error::Protocol("internal failure"));
  }
}

asio::awaitable<ToolResult> race_operation(asio::awaitable<ToolResult> body, async::CancellationToken token,
                                           std::chrono::steady_clock::time_point deadline) {
  // One generator per thread, seeded once; only its low bit is used, as the coin below.
  static thread_local std::minstd_rand coin(std::random_device{}());
  // The cancellation and the bounded body are looked at in a fresh random order on every
  // wake-up; the body comes before its deadline, so a body done when the deadline passes still
  // gives its own result.
  auto decide = [token, deadline](async::Stoppable<ToolResult>& running) -> std::optional<ToolResult> {
    // Example: the token is cancelled and the body has ended by the same wake-up. A coin of 1
    // gives Cancelled, and a coin of 0 gives the body's own result.
    const bool cancellation_first = (coin() & 1) != 0;
    const auto cancelled = [&] { return token.is_cancelled(); };
    if (cancellation_first && cancelled())
      return vantorra_sdk::unexpected(Error::Cancelled(vantorra_sdk::Effect::Unknown));
    if (running.ended()) return running.take();
    if (std::chrono::steady_clock::now() >= deadline)
      return vantorra_sdk::unexpected(Error::Timeout("operation", vantorra_sdk::Effect::Unknown));
    if (!cancellation_first && cancelled())
      return vantorra_sdk::unexpected(Error::Cancelled(vantorra_sdk::Effect::Unknown));
    return std::nullopt;
  };
  // The failure value is what a throwing body ends with. The token's notifier makes a cancellation
  // wake the race as well.
  auto racing = async::race<ToolResult>(std::move(body), vantorra_sdk::unexpected(Error::Protocol("internal failure")),
                                        token.notifier(), deadline, decide);
  auto outcome = co_await std::move(racing);
  // Aborted: the operation task sends nothing, whatever this gives.
  if (!outcome) co_return vantorra_sdk::unexpected(Error::Cancelled(vantorra_sdk::Effect::Unknown));
  co_return std::move(*outcome);
}

namespace {

asio::awaitable<void> operation_task(ToolCall call, ClientSlot client, vantorra_sdk::config::Config config,
                                     std::string data_root, std::string bot_name,
                                     std::shared_ptr<presentation::SharedPresentation> presentation,
                                     std::shared_ptr<CompletionChannel> completion, async::CancellationToken token,
                                     nlohmann::json id, bool is_run_script, bool is_logout) {
  // The slot lives here, so the body can fill or empty it and whatever it holds goes back.
  auto body = perform_operation(std::move(call), std::move(config), client, std::move(bot_name), std::move(data_root),
                                token, std::move(presentation));
  ToolResult result = vantorra_sdk::unexpected(Error::Cancelled(vantorra_sdk::Effect::Unknown));
  // Script runs skip the deadline because the run watches the token and the script's own limit
  // itself.
  if (is_run_script) {
    auto running = guarded(std::move(body));
    result = co_await std::move(running);
  } else {
    // The deadline counts from when this task gets here, not from when run_operation was called.
    auto racing = race_operation(std::move(body), token, std::chrono::steady_clock::now() + operation_timeout);
    result = co_await std::move(racing);
  }
  // Aborted by the loop: it is shutting down and reads nothing more.
  if (co_await async::aborted()) co_return;
  // Only a logout that succeeded drops the client, so the Completed then carries an empty slot.
  if (is_logout && result) client.reset();
  // The slot goes back with the result, holding whatever the body attached, kept or emptied.
  Completed done{std::move(result), std::move(id), std::move(client)};
  auto sending = completion->send(std::move(done));
  co_await std::move(sending);
}

}  // namespace

async::TaskHandle run_operation(asio::any_io_executor ex, ToolCall call, ClientSlot client,
                                vantorra_sdk::config::Config config, std::string data_root, std::string bot_name,
                                std::shared_ptr<presentation::SharedPresentation> presentation,
                                std::shared_ptr<CompletionChannel> completion, async::CancellationToken token,
                                nlohmann::json id, bool is_run_script, bool is_logout) {
  // The lambda only forwards its captures into operation_task, whose by-value parameters live in
  // its own frame. This keeps them alive for the task's whole life, after run_operation has
  // returned.
  return async::TaskHandle::spawn(
      std::move(ex),
      [call = std::move(call), client = std::move(client), config = std::move(config), data_root = std::move(data_root),
       bot_name = std::move(bot_name), presentation = std::move(presentation), completion = std::move(completion),
       token = std::move(token), id = std::move(id), is_run_script, is_logout]() mutable {
        return operation_task(std::move(call), std::move(client), std::move(config), std::move(data_root),
                              std::move(bot_name), std::move(presentation), std::move(completion), std::move(token),
                              std::move(id), is_run_script, is_logout);
      });
}

}  // namespace vantorra_mcp
