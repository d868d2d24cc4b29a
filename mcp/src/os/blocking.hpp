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
  std::thread([shared, fn = std::move(fn)]() mutable {
    T value = fn(&shared->abort);
    std::lock_guard lock(shared->mutex);
    shared->result.emplace(std::move(value));
    if (shared->done != nullptr) shared->done->try_send(boost::system::error_code{});
  }).detach();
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
