#pragma once
// Runs coroutines to completion on an io_context served by a few threads, the way the program
// runs its tasks.
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

namespace vantorra_test {

namespace asio = boost::asio;

class AsyncRunner {
 public:
  explicit AsyncRunner(int threads = 3) : guard_(io_.get_executor()) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~AsyncRunner() { stop(); }
  AsyncRunner(const AsyncRunner&) = delete;
  AsyncRunner& operator=(const AsyncRunner&) = delete;

  asio::io_context& io() { return io_; }
  asio::strand<asio::io_context::executor_type> strand() { return asio::make_strand(io_); }

  // Runs the coroutine on a strand of its own and returns its result.
  template <class T>
  T run(asio::awaitable<T> coroutine) {
    auto future = asio::co_spawn(strand(), std::move(coroutine), asio::use_future);
    return future.get();
  }
  // Starts the coroutine on a strand of its own; the future gives its result.
  template <class T>
  std::future<T> start(asio::awaitable<T> coroutine) {
    return asio::co_spawn(strand(), std::move(coroutine), asio::use_future);
  }

  void stop() {
    if (threads_.empty()) return;
    guard_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

// A coroutine-friendly pause.
inline asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  auto op = timer.async_wait(asio::use_awaitable);
  co_await std::move(op);
}

}  // namespace vantorra_test
