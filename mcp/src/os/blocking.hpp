#pragma once
// Runs a blocking call (an HTTP transfer) on a thread of its own and awaits its result without
// holding an executor thread. When the wait is cancelled or the awaiting coroutine is destroyed
// first, the call is told to give up through its abort flag, its result is dropped and the wait
// gives none.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vantorra_mcp {

namespace detail {
// Marks the runtime's shutdown for the calls still running. A runtime shuts its services down
// newest first, so this one, added after the first wake-up channel, goes before the channels: they
// abandon their waiting receivers there and are left in a state that a send must not touch,
// although the frames that own them are destroyed only later.
class BlockingCalls : public boost::asio::execution_context::service {
 public:
  struct State {
    std::mutex mutex;
    bool down = false;
  };
  static inline boost::asio::execution_context::id id;
  explicit BlockingCalls(boost::asio::execution_context& context)
      : service(context), state_(std::make_shared<State>()) {}
  std::shared_ptr<State> state() const { return state_; }

 private:
  void shutdown() override {
    std::lock_guard lock(state_->mutex);
    state_->down = true;
  }
  std::shared_ptr<State> state_;
};

// Starts `body` on a thread of its own that the process keeps track of until it has ended.
void start_blocking_thread(std::function<void()> body);
}  // namespace detail

// At exit: joins the threads of blocking calls that have ended and tells whether none is still
// running. A call still inside a library (an HTTP transfer given up on) would race the process's
// exit handlers, which tear that library's global state down; the caller then ends the process
// without running them.
bool blocking_calls_settled();

template <class T, class F>
boost::asio::awaitable<std::optional<T>> run_blocking(boost::asio::any_io_executor ex, F fn) {
  using Done = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  struct Shared {
    std::mutex mutex;
    std::optional<T> result;
    std::atomic<bool> abort{false};
    // The frame's wake-up channel while the frame lives. The channel belongs to the runtime, so
    // a call that outlives the frame (or the whole runtime, at exit) must never touch it.
    Done* done = nullptr;
  };
  // Holds the wake-up even when nobody waits yet.
  Done done(ex, 1);
  auto shared = std::make_shared<Shared>();
  shared->done = &done;
  // Told to stop, and cut off from the channel, when this frame goes away first.
  struct Detach {
    Shared* s;
    ~Detach() {
      std::lock_guard lock(s->mutex);
      s->done = nullptr;
      s->abort = true;
    }
  } guard{shared.get()};
  // Looked up after `done` exists, so that it shuts down before the channels do.
  auto runtime =
      boost::asio::use_service<detail::BlockingCalls>(boost::asio::query(ex, boost::asio::execution::context)).state();
  detail::start_blocking_thread([shared, runtime, fn = std::move(fn)]() mutable {
    T value = fn(&shared->abort);
    std::lock_guard down(runtime->mutex);
    std::lock_guard lock(shared->mutex);
    shared->result.emplace(std::move(value));
    if (shared->done != nullptr && !runtime->down) shared->done->try_send(boost::system::error_code{});
  });
  // The result is stored before the wake-up is sent, so it is there once the wake-up arrives.
  auto receiving = done.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
  auto [ec] = co_await std::move(receiving);
  if (ec) co_return std::nullopt;
  std::optional<T> out;
  {
    std::lock_guard lock(shared->mutex);
    out = std::move(shared->result);
  }
  co_return out;
}

}  // namespace vantorra_mcp
