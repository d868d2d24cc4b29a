// The operation task's contract with the loop: exactly one notice per operation, none after an
// abort, and a notice for a loop that has gone is dropped with its client.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <set>

#include "fake_gateway.hpp"
#include "operation/operation.hpp"
#include "server_process.hpp"
#include "vantorra_sdk/account/config.hpp"

namespace {

using namespace vantorra_mcp;
using vantorra_sdk::async::CancellationToken;
using vantorra_sdk::async::Wakeup;

// Uses the fixed port 7780, matching GATEWAY_URL in the account file that Fixture::start writes.
vantorra_test::FakeGateway::Options silent_gateway() {
  vantorra_test::FakeGateway::Options o;
  o.port = 7780;
  o.publish = false;  // attached, but no state ever comes: the attach waits
  return o;
}

// Owns a gateway, the io_context the operation runs on, and the channel it reports to; start
// writes an account and collision data into a temporary root, builds a config and presentation
// from them, and launches an observe call, returning the task's handle. The tests drive io
// themselves with poll and run.
struct Fixture {
  vantorra_test::FakeGateway gateway{silent_gateway()};
  boost::asio::io_context io;
  std::shared_ptr<Wakeup> wakeup = Wakeup::make();
  std::shared_ptr<CompletionChannel> channel = std::make_shared<CompletionChannel>(io.get_executor(), wakeup);
  vantorra_test::TempDir root;
  CancellationToken token;

  TaskHandle start(nlohmann::json id) {
    root.write("runtime/accounts/rustbot.env", "BOT_USERNAME=rustbot\nPASSWORD=pw\nGATEWAY_URL=ws://localhost:7780\n");
    root.write("data/collision.json", R"({"tiles":[],"zones":[],"doors":[]})");
    auto config = vantorra_sdk::config::Config::from_root(root.path(), "rustbot");
    EXPECT_TRUE(config);
    auto presentation = presentation::Presentation::create(root.path(), "rustbot");
    auto shared = std::make_shared<presentation::SharedPresentation>(std::move(*presentation));
    auto call =
        ToolCall::from_json(nlohmann::json::parse(R"({"name":"observe","arguments":{}})"), ToolCall::From::host);
    return run_operation(io.get_executor(), std::move(*call), std::nullopt, std::move(*config), root.path(), "rustbot",
                         shared, channel, token, std::move(id), false, false);
  }
};

TEST(Operation, CancelledWhileAttachingSendsOneNoticeWithoutAClient) {
  Fixture f;
  auto task = f.start("op-1");
  f.io.poll();
  // poll runs the task until it waits for a state the silent gateway never sends, so no notice
  // exists yet.
  EXPECT_FALSE(f.channel->try_receive());
  f.token.cancel();
  f.token.cancel();  // twice is harmless
  f.io.run();        // returns once the task has ended
  auto done = f.channel->try_receive();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->id, "op-1");
  ASSERT_FALSE(done->result);
  EXPECT_EQ(done->result.error().message(), "cancelled; outcome Unknown");
  // The task ended while still attaching, so its notice carries no client.
  EXPECT_FALSE(done->client.has_value());
  // One notice only, although cancel was called twice.
  EXPECT_FALSE(f.channel->try_receive());
}

TEST(Operation, AbortedOperationSendsNothing) {
  Fixture f;
  auto task = f.start(7);
  f.io.poll();
  // Aborting ends the task without any notice and leaves the shared token uncancelled.
  task.abort();
  f.io.run();
  EXPECT_FALSE(f.channel->try_receive());
  EXPECT_FALSE(f.token.is_cancelled());
}

TEST(Operation, NoticeForAClosedChannelIsDropped) {
  Fixture f;
  auto task = f.start(8);
  f.io.poll();
  // The channel is closed before the cancellation ends the task, so the notice sent then is
  // dropped and nothing can be received.
  f.channel->close();
  f.token.cancel();
  f.io.run();
  EXPECT_FALSE(f.channel->try_receive());
}

namespace race {
using namespace std::chrono_literals;
namespace asio = boost::asio;

using Clock = std::chrono::steady_clock;

// Runs race_operation on its own io_context and stores the result in the completion handler; the
// exception pointer is not looked at, and out is dereferenced after run, so every race must finish
// with a result.
ToolResult run_race(asio::awaitable<ToolResult> body, CancellationToken token, Clock::time_point deadline) {
  asio::io_context io;
  std::optional<ToolResult> out;
  asio::co_spawn(io, race_operation(std::move(body), std::move(token), deadline),
                 [&](std::exception_ptr, ToolResult r) { out = std::move(r); });
  io.run();
  return std::move(*out);
}
ToolResult run_race(asio::awaitable<ToolResult> body, CancellationToken token, std::chrono::milliseconds limit) {
  return run_race(std::move(body), std::move(token), Clock::now() + limit);
}

// as_tuple returns a failed wait as a value instead of throwing, so the body still returns result
// even if its timer is cancelled.
asio::awaitable<ToolResult> after(std::chrono::milliseconds delay, ToolResult result) {
  asio::steady_timer t(co_await asio::this_coro::executor, delay);
  co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
  co_return result;
}

// Throws before its first suspension; the co_return is never reached and only makes the function a
// coroutine.
asio::awaitable<ToolResult> throwing() {
  throw std::runtime_error("stray");
  co_return nlohmann::json(nullptr);
}

// A body that watches the token itself, as the client's waits do, and gives its own error.
asio::awaitable<ToolResult> stopping_on(CancellationToken token) {
  // Finishes only once the token is cancelled, then gives its own Cancelled error with
  // NotDispatched, whose text differs from the race's Unknown.
  auto waiting = token.cancelled();
  co_await std::move(waiting);
  co_return vantorra_sdk::unexpected(Error::Cancelled(vantorra_sdk::Effect::NotDispatched));
}

// A body that would run on and records whether it was stopped where it waited.
asio::awaitable<ToolResult> long_running(std::shared_ptr<bool> stopped) {
  // The destructor sets the flag when the coroutine frame is destroyed; the one-hour timer never
  // fires in the test, so only a stopped wait leads there.
  struct Mark {
    std::shared_ptr<bool> s;
    ~Mark() { *s = true; }
  } mark{stopped};
  asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::hours(1));
  co_await t.async_wait(asio::use_awaitable);
  co_return nlohmann::json(1);
}

std::string text(const ToolResult& r) { return r ? r->dump() : r.error().message(); }

// With an idle token and a 30s limit, a body that finishes at once returns its value or its own
// error unchanged; a 10s body against 50ms times out, a token cancelled beforehand wins over a 1h
// body, and a throw becomes a protocol error.
TEST(OperationRace, BodyTokenAndLimit) {
  CancellationToken idle;
  EXPECT_EQ(text(run_race(after(0ms, nlohmann::json{{"ok", true}}), idle, 30s)), R"({"ok":true})");
  EXPECT_EQ(text(run_race(after(0ms, vantorra_sdk::unexpected(Error::StaleState())), idle, 30s)),
            "stale state; no recent authoritative observation");
  EXPECT_EQ(text(run_race(after(10s, nlohmann::json(1)), idle, 50ms)), "operation timed out; outcome Unknown");
  CancellationToken cancelled;
  cancelled.cancel();
  EXPECT_EQ(text(run_race(after(1h, nlohmann::json(1)), cancelled, 30s)), "cancelled; outcome Unknown");
  auto thrown = run_race(throwing(), idle, 30s);
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().code(), "protocol");
  EXPECT_EQ(thrown.error().message(), "gateway protocol violation: internal failure");
}

// When the cancellation also wakes the body, neither side is favoured: over many races both the
// race's own cancellation and the body's error come out.
TEST(OperationRace, CancellationAndABodyWatchingTheTokenComeOutEitherWay) {
  std::set<std::string> seen;
  // Up to 64 rounds, ending early once both texts have been seen.
  for (int i = 0; i < 64 && seen.size() < 2; ++i) {
    asio::io_context io;
    CancellationToken token;
    std::optional<ToolResult> out;
    asio::co_spawn(io, race_operation(stopping_on(token), token, Clock::now() + 30s),
                   [&](std::exception_ptr, ToolResult r) { out = std::move(r); });
    io.poll();  // both wait on the token now
    token.cancel();
    io.run();
    ASSERT_TRUE(out);
    seen.insert(text(*out));
  }
  // Both texts must appear: Unknown from the race's own cancellation, NotDispatched from the body.
  EXPECT_EQ(seen, (std::set<std::string>{"cancelled; outcome Unknown", "cancelled; outcome NotDispatched"}));
}

// Cancellation and the deadline stop the body where it waits before the race answers.
TEST(OperationRace, AnAbandonedBodyHasStoppedWhenTheRaceAnswers) {
  for (bool by_token : {true, false}) {
    SCOPED_TRACE(by_token ? "cancelled" : "deadline");
    asio::io_context io;
    CancellationToken token;
    auto stopped = std::make_shared<bool>(false);
    std::optional<ToolResult> out;
    bool stopped_at_answer = false;
    // The token case gets a 1h deadline, so only the cancel can end it; the deadline case gets
    // 10ms.
    asio::co_spawn(io, race_operation(long_running(stopped), token, Clock::now() + (by_token ? 1h : 10ms)),
                   [&](std::exception_ptr, ToolResult r) {
                     out = std::move(r);
                     // Read inside the handler, so the body must already have been destroyed when
                     // the race delivers its answer.
                     stopped_at_answer = *stopped;
                   });
    io.poll();
    if (by_token) token.cancel();
    io.run();
    ASSERT_TRUE(out);
    EXPECT_EQ(text(*out), by_token ? "cancelled; outcome Unknown" : "operation timed out; outcome Unknown");
    EXPECT_TRUE(stopped_at_answer);
  }
}
}  // namespace race
}  // namespace
