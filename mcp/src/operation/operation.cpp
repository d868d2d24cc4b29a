#include "operation/operation.hpp"

#include "operation/perform.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

namespace vantorra_mcp {

namespace asio = boost::asio;
using vantorra_sdk::async::CancellationToken;
using vantorra_sdk::async::Wakeup;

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

namespace {

// Lets every handler already queued on this strand run first: what the same wake-up made ready
// gets its turn before the race looks.
asio::awaitable<void> yield() {
  auto ex = co_await asio::this_coro::executor;
  auto posting = asio::post(ex, asio::use_awaitable);
  co_await std::move(posting);
}

}  // namespace

asio::awaitable<ToolResult> race_operation(asio::awaitable<ToolResult> body, CancellationToken token,
                                           std::chrono::steady_clock::time_point deadline) {
  using vantorra_sdk::async::Wake;
  // An abandoned wait below must not throw: the body is stopped and waited for either way, and
  // the operation task tells an abort by its cancellation state.
  co_await asio::this_coro::throw_if_cancelled(false);

  // The body runs as a task of its own on this strand, so the race can look at it between waits
  // and stop it where it waits.
  struct Body {
    std::optional<ToolResult> result;
    std::shared_ptr<Wakeup> wake = Wakeup::make();
    asio::cancellation_signal stop;
  };
  auto state = std::make_shared<Body>();
  auto ex = co_await asio::this_coro::executor;
  asio::co_spawn(
      ex,
      [state, body = std::move(body)]() mutable -> asio::awaitable<void> {
        auto running = guarded(std::move(body));
        ToolResult r = co_await std::move(running);
        state->result.emplace(std::move(r));
        state->wake->notify();
      },
      asio::bind_cancellation_slot(state->stop.slot(), asio::detached));
  auto watching = vantorra_sdk::async::Notifier::subscribe(token.notifier(), state->wake);

  std::optional<ToolResult> outcome;
  bool aborted = false;
  for (;;) {
    // An abort that came while the race was not sleeping is seen here.
    auto cancellation = co_await asio::this_coro::cancellation_state;
    if (cancellation.cancelled() != asio::cancellation_type::none) {
      aborted = true;
      break;
    }
    // The cancellation and the bounded body are looked at in a fresh random order on every
    // wake-up; the body comes before its deadline, so a body done when the deadline passes
    // still gives its own result. A cancellation leaves the outcome empty.
    enum class Ending { Cancelled, Finished };
    const auto ended = vantorra_sdk::async::poll_random<Ending>(
        [&]() -> std::optional<Ending> {
          if (!token.is_cancelled()) return std::nullopt;
          return Ending::Cancelled;
        },
        [&]() -> std::optional<Ending> {
          if (state->result)
            outcome = std::move(state->result);
          else if (std::chrono::steady_clock::now() >= deadline)
            outcome = vantorra_sdk::unexpected(Error::Timeout("operation", vantorra_sdk::Effect::Unknown));
          else
            return std::nullopt;
          return Ending::Finished;
        });
    if (ended) break;
    auto sleeping = state->wake->wait(deadline);
    const Wake why = co_await std::move(sleeping);
    if (why == Wake::Aborted) {
      aborted = true;
      break;
    }
    auto yielding = yield();
    co_await std::move(yielding);
  }
  if (!state->result) {
    // Abandoned: stop the body where it waits and wait until it has really ended.
    state->stop.emit(asio::cancellation_type::terminal);
    while (!state->result) {
      auto sleeping = state->wake->wait(std::nullopt);
      co_await std::move(sleeping);
    }
  }
  if (!aborted) co_await asio::this_coro::throw_if_cancelled(true);
  if (outcome) co_return std::move(*outcome);
  co_return vantorra_sdk::unexpected(Error::Cancelled(vantorra_sdk::Effect::Unknown));
}

namespace {

asio::awaitable<void> operation_task(ToolCall call, ClientSlot client, vantorra_sdk::config::Config config,
                                     std::string data_root, std::string bot_name,
                                     std::shared_ptr<presentation::SharedPresentation> presentation,
                                     std::shared_ptr<CompletionChannel> completion, CancellationToken token,
                                     nlohmann::json id, bool is_run_script, bool is_logout) {
  // The slot lives here, so the body can fill or empty it and whatever it holds goes back.
  auto body = perform_operation(std::move(call), std::move(config), client, std::move(bot_name), std::move(data_root),
                                token, std::move(presentation));
  ToolResult result = vantorra_sdk::unexpected(Error::Cancelled(vantorra_sdk::Effect::Unknown));
  if (is_run_script) {
    auto running = guarded(std::move(body));
    result = co_await std::move(running);
  } else {
    auto racing = race_operation(std::move(body), token, std::chrono::steady_clock::now() + operation_timeout);
    result = co_await std::move(racing);
  }
  // Aborted by the loop: it is shutting down and reads nothing more.
  if (co_await task_aborted()) co_return;
  if (is_logout && result) client.reset();
  Completed done{std::move(result), std::move(id), std::move(client)};
  auto sending = completion->send(std::move(done));
  co_await std::move(sending);
}

}  // namespace

TaskHandle run_operation(asio::any_io_executor ex, ToolCall call, ClientSlot client,
                         vantorra_sdk::config::Config config, std::string data_root, std::string bot_name,
                         std::shared_ptr<presentation::SharedPresentation> presentation,
                         std::shared_ptr<CompletionChannel> completion, CancellationToken token, nlohmann::json id,
                         bool is_run_script, bool is_logout) {
  return TaskHandle::spawn(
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
