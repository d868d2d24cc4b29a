#pragma once
// A body run as a task of its own beside the coroutine that started it, so that a race can look
// at it between its own waits and stop it where it waits.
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

}  // namespace vantorra_mcp::async
