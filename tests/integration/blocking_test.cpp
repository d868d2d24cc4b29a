// A blocking call run off the event loop: its result comes back, an abandoned wait tells it to
// stop, and a call that outlives the runtime leaves the runtime's remains alone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "os/blocking.hpp"
#include "server_process.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(RunBlocking, TheResultComesBackAndAnAbandonedWaitStopsTheCall) {
  for (bool abandon : {false, true}) {
    SCOPED_TRACE(abandon ? "abandoned" : "waited for");
    asio::io_context io;
    std::atomic<bool> started{false};
    std::atomic<bool> told_to_stop{false};
    std::optional<std::optional<int>> got;
    asio::cancellation_signal stop;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto waiting = vantorra_mcp::run_blocking<int>(io.get_executor(), [&](const std::atomic<bool>* abort) {
            started = true;
            // Runs until told to stop, or gives 7 at once.
            while (abandon && !abort->load()) std::this_thread::sleep_for(1ms);
            told_to_stop = abort->load();
            return 7;
          });
          auto r = co_await std::move(waiting);
          got = r;
        },
        asio::bind_cancellation_slot(stop.slot(), asio::detached));
    // run_for returns between handlers: once the call runs, the coroutine is waiting for it.
    ASSERT_TRUE(vantorra_test::eventually(
        [&] {
          io.run_for(1ms);
          return started.load();
        },
        20s));
    if (abandon) {
      stop.emit(asio::cancellation_type::terminal);
    } else {
      io.run();
    }
    if (abandon) {
      // The frame is gone either way; the call heard about it.
      EXPECT_TRUE(vantorra_test::eventually(
          [&] {
            io.run_for(1ms);
            return told_to_stop.load();
          },
          20s));
    } else {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, 7);
      EXPECT_FALSE(told_to_stop);
    }
  }
}

// The address sanitizer is the judge here: the call must not touch what the runtime owned.
TEST(RunBlocking, ACallThatOutlivesTheRuntimeLeavesItAlone) {
  std::atomic<bool> started{false};
  std::atomic<bool> runtime_gone{false};
  {
    asio::io_context io;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto waiting = vantorra_mcp::run_blocking<int>(io.get_executor(), [&](const std::atomic<bool>*) {
            started = true;
            // Slow to notice: it hands its result over after the runtime is gone.
            while (!runtime_gone) std::this_thread::sleep_for(1ms);
            return 1;
          });
          co_await std::move(waiting);
        },
        asio::detached);
    while (!started) io.run_for(1ms);
  }
  runtime_gone = true;
  // The call ends and hands over its result.
  EXPECT_TRUE(vantorra_test::eventually([] { return vantorra_mcp::blocking_calls_settled(); }));
}

struct Pause : asio::execution_context::service {
  static inline asio::execution_context::id id;
  explicit Pause(asio::execution_context& c) : service(c) {}
  std::atomic<bool> shutting{false};
  // Holds the shutdown until the call's thread has handed over its result and ended.
  void shutdown() override {
    shutting = true;
    for (int i = 0; i < 10000 && !vantorra_mcp::blocking_calls_settled(); ++i) std::this_thread::sleep_for(1ms);
  }
};

// A runtime's shutdown first abandons the channels' waiting receivers and destroys the frames that
// own the channels only later. A service older than the channels holds the shutdown in between
// until the call has handed over its result: the hand-over must not touch the abandoned channel.
TEST(RunBlocking, ACallThatEndsDuringTheRuntimesShutdownLeavesItAlone) {
  std::atomic<bool> started{false};
  std::atomic<bool> returned{false};
  {
    asio::io_context io;
    auto& pause = asio::use_service<Pause>(io);
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto waiting = vantorra_mcp::run_blocking<int>(io.get_executor(), [&](const std::atomic<bool>*) {
            started = true;
            while (!pause.shutting) std::this_thread::sleep_for(1ms);
            returned = true;
            return 1;
          });
          co_await std::move(waiting);
        },
        asio::detached);
    while (!started) io.run_for(1ms);
  }
  EXPECT_TRUE(returned);
}

}  // namespace
