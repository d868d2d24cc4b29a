#pragma once
// Racing a body against other sources: the body runs as a task of its own beside the racing
// coroutine, which looks at everything in turn at each wake-up and stops the body where it waits
// when something else wins.
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "operation/task_handle.hpp"

namespace vantorra_mcp::async {

template <class T>
class Stoppable {
 public:
  // Starts the body on `ex` (the caller's strand). `wake` is raised when it ends; a body that
  // throws ends with `on_failure`.
  static std::shared_ptr<Stoppable> start(boost::asio::any_io_executor ex, boost::asio::awaitable<T> body,
                                          std::shared_ptr<Wakeup> wake, T on_failure) {
    auto self = std::shared_ptr<Stoppable>(new Stoppable(std::move(wake)));
    boost::asio::co_spawn(
        ex,
        [self, body = std::move(body), on_failure = std::move(on_failure)]() mutable -> boost::asio::awaitable<void> {
          std::optional<T> result;
          try {
            auto running = std::move(body);
            result.emplace(co_await std::move(running));
          } catch (...) {
            result.emplace(std::move(on_failure));
          }
          self->result_ = std::move(result);
          self->ended_ = true;
          self->wake_->notify();
        },
        boost::asio::bind_cancellation_slot(self->stop_.slot(), boost::asio::detached));
    return self;
  }

  bool ended() const { return ended_; }
  // The body's result once it has ended; taken once.
  std::optional<T> take() { return std::exchange(result_, std::nullopt); }

  // Stops the body where it waits and waits until it has ended, so everything it held has been
  // released when this returns. Its result is dropped.
  boost::asio::awaitable<void> stop() {
    if (!ended_) stop_.emit(boost::asio::cancellation_type::terminal);
    while (!ended_) {
      auto sleeping = wake_->wait(std::nullopt);
      co_await std::move(sleeping);
    }
    result_.reset();
  }

 private:
  explicit Stoppable(std::shared_ptr<Wakeup> wake) : wake_(std::move(wake)) {}
  std::shared_ptr<Wakeup> wake_;
  boost::asio::cancellation_signal stop_;
  std::optional<T> result_;
  bool ended_ = false;
};

// Lets every handler already queued on this strand run first: what the same wake-up made ready
// gets its turn before a race looks.
inline boost::asio::awaitable<void> yield() {
  auto ex = co_await boost::asio::this_coro::executor;
  auto posting = boost::asio::post(ex, boost::asio::use_awaitable);
  co_await std::move(posting);
}

// Starts the body and, at every wake-up (the body's end, a change of `watched`, the deadline),
// asks `decide` (given the running body) for the outcome. Whatever decides, the body has ended
// when this returns: stopped where it waited unless it had ended by itself. None when the
// awaiting task itself was aborted; then later waits of that task no longer throw, so it can
// end quietly.
template <class T, class Decide>
boost::asio::awaitable<std::optional<T>> race(boost::asio::awaitable<T> body, T on_failure,
                                              std::shared_ptr<vantorra_sdk::async::Notifier> watched,
                                              vantorra_sdk::async::Deadline deadline, Decide decide) {
  namespace asio = boost::asio;
  using vantorra_sdk::async::Wake;
  // An abandoned wait below must not throw: the body is stopped and waited for either way.
  co_await asio::this_coro::throw_if_cancelled(false);
  auto wake = Wakeup::make();
  auto ex = co_await asio::this_coro::executor;
  auto running = Stoppable<T>::start(ex, std::move(body), wake, std::move(on_failure));
  auto watching = vantorra_sdk::async::Notifier::subscribe(std::move(watched), wake);
  std::optional<T> outcome;
  bool aborted = false;
  for (;;) {
    // An abort that came while the race was not sleeping is seen here.
    auto cancellation = co_await asio::this_coro::cancellation_state;
    if (cancellation.cancelled() != asio::cancellation_type::none) {
      aborted = true;
      break;
    }
    outcome = decide(*running);
    if (outcome) break;
    auto sleeping = wake->wait(deadline);
    const Wake why = co_await std::move(sleeping);
    if (why == Wake::Aborted) {
      aborted = true;
      break;
    }
    auto yielding = yield();
    co_await std::move(yielding);
  }
  auto stopping = running->stop();
  co_await std::move(stopping);
  if (aborted) co_return std::nullopt;
  co_await asio::this_coro::throw_if_cancelled(true);
  co_return outcome;
}

}  // namespace vantorra_mcp::async
