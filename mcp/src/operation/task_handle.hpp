#pragma once
// Small asynchronous primitives of the server: the loop's wake-up and the cancellation token (both
// the library's), and an abortable task handle.
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "vantorra_sdk/client/async.hpp"

namespace vantorra_mcp::async {

namespace asio = boost::asio;

// The loop's one sleeping place, raised from any thread (the line reader, operation tasks). A
// raise while nobody sleeps is kept, once, so a loop that polls and then sleeps misses nothing.
using Wakeup = vantorra_sdk::async::Wakeup;

// One operation's cancellation, shared by the loop, the operation task and the client.
using CancellationToken = vantorra_sdk::async::CancellationToken;

// A spawned task on a strand of its own. abort() ends it at its current or next wait: the wait
// completes with operation_aborted and the task's cancellation state reads terminal.
class TaskHandle {
 public:
  TaskHandle() = default;

  // make() returns the task's awaitable; it runs inside the task's strand.
  template <class Make>
  static TaskHandle spawn(asio::any_io_executor ex, Make make) {
    auto state = std::make_shared<State>(asio::make_strand(ex));
    auto slot = state->signal.slot();
    asio::co_spawn(
        state->strand,
        [state, make = std::move(make)]() mutable -> asio::awaitable<void> {
          auto body = make();
          co_await std::move(body);
        },
        asio::bind_cancellation_slot(slot, asio::detached));
    TaskHandle handle;
    handle.state_ = std::move(state);
    return handle;
  }

  void abort() {
    if (!state_) return;
    asio::post(state_->strand, [state = state_] { state->signal.emit(asio::cancellation_type::terminal); });
  }

 private:
  struct State {
    explicit State(asio::strand<asio::any_io_executor> s) : strand(std::move(s)) {}
    asio::strand<asio::any_io_executor> strand;
    asio::cancellation_signal signal;
  };
  std::shared_ptr<State> state_;
};

// Whether the running task has been aborted through its handle.
inline asio::awaitable<bool> aborted() {
  auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace vantorra_mcp::async
