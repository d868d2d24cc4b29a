// The operation task's contract with the loop: exactly one notice per operation, none after an
// abort, and a notice for a loop that has gone is dropped with its client.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "operation.hpp"
#include "fake_gateway.hpp"
#include "server_process.hpp"
#include "vantorra_sdk/config.hpp"

namespace {

using namespace vantorra_mcp;

vantorra_test::FakeGateway::Options silent_gateway() {
  vantorra_test::FakeGateway::Options o;
  o.port = 7780;
  o.publish = false;  // attached, but no state ever comes: the attach waits
  return o;
}

struct Fixture {
  vantorra_test::FakeGateway gateway{silent_gateway()};
  boost::asio::io_context io;
  std::shared_ptr<async::Wakeup> wakeup = async::Wakeup::make();
  std::shared_ptr<CompletionChannel> channel = std::make_shared<CompletionChannel>(io.get_executor(), wakeup);
  vantorra_test::TempDir root;
  async::CancellationToken token;

  async::TaskHandle start(nlohmann::json id) {
    root.write("runtime/accounts/rustbot.env", "BOT_USERNAME=rustbot\nPASSWORD=pw\nGATEWAY_URL=ws://localhost:7780\n");
    root.write("data/collision.json", R"({"tiles":[],"zones":[],"doors":[]})");
    auto config = vantorra_sdk::config::Config::from_root(root.path(), "rustbot");
    EXPECT_TRUE(config);
    auto presentation = presentation::Presentation::new_(root.path(), "rustbot");
    auto shared = std::make_shared<presentation::SharedPresentation>(std::move(*presentation));
    auto call = ToolCall::from_json(nlohmann::json::parse(R"({"name":"observe","arguments":{}})"));
    return run_operation(io.get_executor(), std::move(*call), std::nullopt, std::move(*config), root.path(),
                         "rustbot", shared, channel, token, std::move(id), false, false);
  }
};

TEST(Operation, CancelledWhileAttachingSendsOneNoticeWithoutAClient) {
  Fixture f;
  auto task = f.start("op-1");
  f.io.poll();
  EXPECT_FALSE(f.channel->try_receive());
  f.token.cancel();
  f.token.cancel();  // twice is harmless
  f.io.run();        // returns once the task has ended
  auto done = f.channel->try_receive();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->id, "op-1");
  ASSERT_FALSE(done->result);
  EXPECT_EQ(done->result.error().message(), "cancelled; outcome Unknown");
  EXPECT_FALSE(done->client.has_value());
  EXPECT_FALSE(f.channel->try_receive());
}

TEST(Operation, AbortedOperationSendsNothing) {
  Fixture f;
  auto task = f.start(7);
  f.io.poll();
  task.abort();
  f.io.run();
  EXPECT_FALSE(f.channel->try_receive());
  EXPECT_FALSE(f.token.is_cancelled());
}

TEST(Operation, NoticeForAClosedChannelIsDropped) {
  Fixture f;
  auto task = f.start(8);
  f.io.poll();
  f.channel->close();
  f.token.cancel();
  f.io.run();
  EXPECT_FALSE(f.channel->try_receive());
}



namespace race {
using namespace std::chrono_literals;
namespace asio = boost::asio;

ToolResult run_race(asio::awaitable<ToolResult> body, async::CancellationToken token, std::chrono::milliseconds limit) {
  asio::io_context io;
  std::optional<ToolResult> out;
  asio::co_spawn(io, race_operation(std::move(body), std::move(token), limit),
                 [&](std::exception_ptr, ToolResult r) { out = std::move(r); });
  io.run();
  return std::move(*out);
}

asio::awaitable<ToolResult> after(std::chrono::milliseconds delay, ToolResult result) {
  asio::steady_timer t(co_await asio::this_coro::executor, delay);
  co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
  co_return result;
}

asio::awaitable<ToolResult> throwing() {
  throw std::runtime_error("stray");
  co_return nlohmann::json(nullptr);
}

std::string text(const ToolResult& r) { return r ? r->dump() : r.error().message(); }

TEST(OperationRace, BodyTokenAndLimit) {
  async::CancellationToken idle;
  EXPECT_EQ(text(run_race(after(0ms, nlohmann::json{{"ok", true}}), idle, 5s)), R"({"ok":true})");
  EXPECT_EQ(text(run_race(after(0ms, vantorra_sdk::unexpected(Error::StaleState())), idle, 5s)),
            "stale state; no recent authoritative observation");
  EXPECT_EQ(text(run_race(after(10s, nlohmann::json(1)), idle, 50ms)), "operation timed out; outcome Unknown");
  async::CancellationToken cancelled;
  cancelled.cancel();
  EXPECT_EQ(text(run_race(after(10s, nlohmann::json(1)), cancelled, 5s)), "cancelled; outcome Unknown");
  auto thrown = run_race(throwing(), idle, 5s);
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().code(), "protocol");
  EXPECT_EQ(thrown.error().message(), "gateway protocol violation: internal failure");
}
}  // namespace race
}  // namespace
