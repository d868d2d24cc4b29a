#pragma once
// An abortable task of the server: the main loop holds one per operation and one for the activity
// sync.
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

namespace vantorra_mcp {

// A spawned task on a strand of its own. abort() ends it at its current or next wait: the wait
// completes with operation_aborted and the task's cancellation state reads terminal.
class TaskHandle {
 public:
  TaskHandle() = default;

  // make() returns the task's awaitable; it runs inside the task's strand.
  template <class Make>
  static TaskHandle spawn(boost::asio::any_io_executor ex, Make make) {
    auto state = std::make_shared<State>(boost::asio::make_strand(ex));
    auto slot = state->signal.slot();
    boost::asio::co_spawn(
        state->strand,
        [state, make = std::move(make)]() mutable -> boost::asio::awaitable<void> {
          auto body = make();
          co_await std::move(body);
        },
        boost::asio::bind_cancellation_slot(slot, boost::asio::detached));
    TaskHandle handle;
    handle.state_ = std::move(state);
    return handle;
  }

  void abort() {
    if (!state_) return;
    boost::asio::post(state_->strand,
                      [state = state_] { state->signal.emit(boost::asio::cancellation_type::terminal); });
  }

 private:
  struct State {
    explicit State(boost::asio::strand<boost::asio::any_io_executor> s) : strand(std::move(s)) {}
    boost::asio::strand<boost::asio::any_io_executor> strand;
    boost::asio::cancellation_signal signal;
  };
  std::shared_ptr<State> state_;
};

// Whether the running task has been aborted through its handle.
inline boost::asio::awaitable<bool> task_aborted() {
  auto state = co_await boost::asio::this_coro::cancellation_state;
  co_return state.cancelled() != boost::asio::cancellation_type::none;
}

}  // namespace vantorra_mcp
