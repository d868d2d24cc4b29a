#pragma once
// Runs coroutines to completion on an io_context served by a few threads, the way the program
// runs its tasks.
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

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
    return start(std::move(coroutine)).get();
  }
  // Starts the coroutine on a strand of its own; the future gives its result.
  template <class T>
  std::future<T> start(asio::awaitable<T> coroutine) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    spawn(deliver(std::move(coroutine), promise));
    return future;
  }

  void stop() {
    if (threads_.empty()) return;
    guard_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

 private:
  // Spawns on a strand of its own; compiled once, in async_runner.cpp, for every result type.
  void spawn(asio::awaitable<void> task);
  template <class T>
  static asio::awaitable<void> deliver(asio::awaitable<T> coroutine, std::shared_ptr<std::promise<T>> promise) {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(coroutine);
        promise->set_value();
      } else {
        T result = co_await std::move(coroutine);
        promise->set_value(std::move(result));
      }
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  }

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
