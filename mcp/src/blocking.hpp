#pragma once
// Runs a blocking call (an HTTP transfer) on a thread of its own and awaits its result without
// holding an executor thread. When the wait is cancelled or the awaiting coroutine is destroyed
// first, the call is told to give up through its abort flag, its result is dropped and the wait
// gives none.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vantorra_mcp {

template <class T, class F>
boost::asio::awaitable<std::optional<T>> run_blocking(boost::asio::any_io_executor ex, F fn) {
  struct Shared {
    explicit Shared(boost::asio::any_io_executor ex) : done(ex, 1) {}
    std::mutex mutex;
    std::optional<T> result;
    std::atomic<bool> abort{false};
    // Holds the wake-up even when nobody waits yet.
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> done;
  };
  auto shared = std::make_shared<Shared>(ex);
  // Told to stop when this frame goes away before the call has finished.
  struct AbortOnExit {
    Shared* s;
    ~AbortOnExit() { s->abort = true; }
  } guard{shared.get()};
  std::thread([shared, fn = std::move(fn)]() mutable {
    T value = fn(&shared->abort);
    {
      std::lock_guard lock(shared->mutex);
      shared->result.emplace(std::move(value));
    }
    shared->done.try_send(boost::system::error_code{});
  }).detach();
  // The result is stored before the wake-up is sent, so it is there once the wake-up arrives.
  auto [ec] = co_await shared->done.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
  if (ec) co_return std::nullopt;
  std::lock_guard lock(shared->mutex);
  co_return std::move(shared->result);
}

}  // namespace vantorra_mcp
