// A connected client against a fake gateway: how the connection ends and what each end
// publishes, commands and their acknowledgements, cancellation, and dropping the client.
#include <gtest/gtest.h>

#include <algorithm>

#include "client_fixture.hpp"
#include "vantorra_sdk/detail/transport.hpp"

namespace {

using namespace vantorra_sdk;
using namespace vantorra_sdk::detail;
using namespace std::chrono_literals;
using nlohmann::json;
using vantorra_test::FakeGateway;
using vantorra_test::ServerConnection;
using K = FakeGateway::Ack;

const char* const disconnected = "disconnected; outcome unknown; reconnect and observe before retrying";
const char* const malformed = "gateway protocol violation: malformed or invalid gateway message";

bool never(const types::State&) { return false; }

protocol::Action walk() { return protocol::Action::WalkTo{3222, 3218, false}; }

class ClientTransport : public vantorra_test::ClientFixture {
 protected:
  Client connected(FakeGateway& gateway, Timings timings = patient()) {
    auto result = connect(gateway, true, timings);
    if (!result) {
      ADD_FAILURE() << result.error().message();
      std::abort();
    }
    return std::move(*result);
  }
  Result<void> dispatch(Client& client, protocol::Action action = walk()) {
    return runner.run(client.dispatch(std::move(action)));
  }
  // How the client's watch of the connection ends within the limit.
  std::string watch_ends(Client& client, Clock::duration limit = 10s) {
    auto waited = runner.run(client.wait(limit, never));
    return waited ? "still waiting" : waited.error().message();
  }
};

TEST_F(ClientTransport, EachEndingCauseAndWhatItPublishes) {
  const std::string state_29_items = [] {
    json s = vantorra_test::default_state();
    json items = json::array();
    for (int i = 0; i < 29; ++i) items.push_back({{"slot", i}, {"id", 995}, {"name", "Coins"}, {"count", 1}});
    s["inventory"] = items;
    return FakeGateway::state_message(s, FakeGateway::wall_ms());
  }();
  struct Case {
    const char* name;
    std::function<void(FakeGateway&)> act;
    std::string end;  // how watching ends afterwards
  };
  const Case cases[] = {
      {"sdk_error", [](FakeGateway& g) { g.send_text(R"({"type":"sdk_error","message":"x"})"); }, disconnected},
      {"binary holding valid JSON", [](FakeGateway& g) { g.send_binary(R"({"type":"sdk_info"})"); }, disconnected},
      {"close frame", [](FakeGateway& g) { g.close(); }, disconnected},
      {"connection dropped", [](FakeGateway& g) { g.drop(); }, disconnected},
      {"oversized message", [](FakeGateway& g) { g.send_oversized(); }, disconnected},
      {"not JSON", [](FakeGateway& g) { g.send_text("{"); }, malformed},
      {"empty object", [](FakeGateway& g) { g.send_text("{}"); }, malformed},
      {"second sdk_connected", [](FakeGateway& g) { g.send_text(FakeGateway::connected(true, true)); }, malformed},
      {"state out of limits", [&](FakeGateway& g) { g.send_text(state_29_items); }, malformed},
      // Far enough ahead to stay over the tolerance however long the state takes to arrive.
      {"state stamped well over a second ahead", [](FakeGateway& g) { g.send_state(60000); }, malformed},
      {"state 6 s old", [](FakeGateway& g) { g.send_state(-6000); },
       "stale state; no recent authoritative observation"},
      {"sdk_info with extra members", [](FakeGateway& g) { g.send_text(R"({"type":"sdk_info","x":[1,{}]})"); },
       "still waiting"},
      {"ping", [](FakeGateway& g) { g.ping("heartbeat"); }, "still waiting"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One state at the start and no more, so that nothing refreshes what a case sends.
    FakeGateway gateway({.interval = 60s});
    Client client = connected(gateway);
    c.act(gateway);
    if (c.end == "still waiting") {
      EXPECT_EQ(runner.run(client.wait(1200ms, never)).error().message(), "observation timed out; outcome Unknown");
      EXPECT_TRUE(client.observe().has_value());
    } else {
      EXPECT_EQ(watch_ends(client), c.end);
      // A finished connection stays finished; a stale one recovers with the next state.
      if (c.end != "stale state; no recent authoritative observation") {
        auto observed = client.observe();
        ASSERT_FALSE(observed.has_value());
        EXPECT_EQ(observed.error().message(), c.end);
        EXPECT_EQ(dispatch(client).error().message(), c.end);
      }
    }
    if (std::string(c.name) == "ping") {
      auto peer = gateway.connection();
      EXPECT_TRUE(peer->wait_until([](const ServerConnection::Record& r) { return !r.pongs.empty(); }));
      EXPECT_EQ(peer->record().pongs, std::vector<std::string>{"heartbeat"});
    }
  }
}

TEST_F(ClientTransport, CommandsCarryAFreshIdPerConnectionInTheirFixedForm) {
  FakeGateway gateway;
  {
    Client client = connected(gateway);
    ASSERT_TRUE(dispatch(client).has_value());
    ASSERT_TRUE(dispatch(client, protocol::Action::CloseModal{}).has_value());
    EXPECT_EQ(gateway.texts().at(1),
              R"({"type":"sdk_action","username":"bot","actionId":"rust-1","actionTimeoutMs":10000,)"
              R"("action":{"type":"walkTo","x":3222,"z":3218,"running":false,"reason":"Rust agent"}})");
    EXPECT_EQ(gateway.action_ids(0), (std::vector<std::string>{"rust-1", "rust-2"}));
  }
  Client again = connected(gateway);
  ASSERT_TRUE(dispatch(again).has_value());
  EXPECT_EQ(gateway.action_ids(1), std::vector<std::string>{"rust-1"});
}

TEST_F(ClientTransport, EachWayOfAcknowledging) {
  const std::string timed_out = "dispatch acknowledgement timed out; outcome Unknown";
  struct Case {
    const char* name;
    K ack;
    std::chrono::milliseconds delay;
    std::string result;
  };
  const Case cases[] = {
      {"on time", K::OnTime, 0ms, "ok"},
      {"rejected", K::Rejected, 0ms, "client rejected action; inspect current game state"},
      {"never", K::Never, 0ms, timed_out},
      {"late", K::Late, 2500ms, timed_out},
      {"twice", K::Twice, 0ms, "ok"},
      {"for another id", K::WrongId, 0ms, timed_out},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only a case that expects the time-out gets a short limit; the client keeps one limit for all
    // its commands, so even that one is seconds long for the next command's acknowledgement.
    Timings timings = patient();
    if (c.result == timed_out) timings.acknowledgement = 2s;
    FakeGateway gateway;
    Client client = connected(gateway, timings);
    gateway.set_ack(c.ack, c.delay);
    auto first = dispatch(client);
    EXPECT_EQ(first ? "ok" : first.error().message(), c.result);
    // Whatever came late or twice is ignored: the connection goes on and the next command
    // gets the next number.
    gateway.set_ack(K::OnTime);
    if (c.ack == K::Late) {
      // The late answer has gone out before the next command does.
      const std::string late = FakeGateway::action_result("rust-1", true);
      auto written = [&](const vantorra_test::ServerConnection::Record& r) {
        return std::find(r.sent.begin(), r.sent.end(), late) != r.sent.end();
      };
      EXPECT_TRUE(gateway.connection()->wait_until(written, 30s));
    }
    auto second = dispatch(client);
    EXPECT_TRUE(second.has_value()) << second.error().message();
    EXPECT_EQ(gateway.action_ids(), (std::vector<std::string>{"rust-1", "rust-2"}));
  }
}

TEST_F(ClientTransport, RawGivesTheUnconfirmedOutcome) {
  FakeGateway gateway;
  Client client = connected(gateway);
  auto outcome = runner.run(client.raw(protocol::Action::DropItem{3}));
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->to_json(),
            json::parse(R"({"message":"Client dispatched the action; game effect is not confirmed",)"
                        R"("outcome":"unconfirmed","phase":"dispatch","success":true})"));
}

TEST_F(ClientTransport, CancellationBeforeAndDuringADispatch) {
  FakeGateway gateway({.ack = K::Never});
  Client client = connected(gateway);

  CancellationToken cancelled;
  cancelled.cancel();
  client.set_cancellation_token(cancelled);
  auto before = dispatch(client);
  ASSERT_FALSE(before.has_value());
  EXPECT_EQ(before.error().message(), "cancelled; outcome NotDispatched");

  // A fresh token lets the next dispatch go; cancelling it while the acknowledgement is awaited
  // leaves the outcome unknown.
  CancellationToken token;
  client.set_cancellation_token(token);
  EXPECT_TRUE(client.cancellation_token().same_as(token));
  auto during = runner.start(client.dispatch(walk()));
  ASSERT_TRUE(gateway.wait_for_texts(2));
  token.cancel();
  auto result = during.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "cancelled; outcome Unknown");
  EXPECT_EQ(gateway.action_ids(), std::vector<std::string>{"rust-1"}) << "nothing went out while cancelled";
}

TEST_F(ClientTransport, ConnectionLostWhileTwoCommandsAwaitAcknowledgement) {
  FakeGateway gateway({.ack = K::Never});
  Client client = connected(gateway);
  auto first = runner.start(client.dispatch(walk()));
  ASSERT_TRUE(gateway.wait_for_texts(2));
  auto second = runner.start(client.dispatch(protocol::Action::CloseModal{}));
  ASSERT_TRUE(gateway.wait_for_texts(3));
  gateway.drop();
  EXPECT_EQ(first.get().error().message(), disconnected);
  EXPECT_EQ(second.get().error().message(), disconnected);
  EXPECT_EQ(client.observe().error().message(), disconnected);
}

TEST_F(ClientTransport, DroppingTheClientClosesTheSocketWithoutAClosingHandshake) {
  FakeGateway gateway;
  { Client client = connected(gateway); }
  auto peer = gateway.connection();
  ASSERT_TRUE(peer);
  EXPECT_TRUE(peer->wait_until([](const ServerConnection::Record& r) { return r.ended; }));
  EXPECT_FALSE(peer->record().close_frame);
}

// The transport task on its own, with the test holding the other ends of its queue and cell.
class TransportTask : public vantorra_test::ClientFixture {
 protected:
  struct Running {
    async::QueueSender<Command> commands;
    async::WatchReceiver<ConnectionState> state;
    CancellationToken abort;
  };
  Running start(FakeGateway& gateway) {
    auto opened = runner.run(websocket::Socket::open(gateway.url(), 10s));
    EXPECT_TRUE(opened.has_value());
    websocket::Socket socket = std::move(*opened);
    EXPECT_EQ(runner.run(socket.send_text("{}")), websocket::Sent::Done);
    EXPECT_EQ(runner.run(authenticate(socket)).value_or(false), true);
    auto [commands_tx, commands_rx] = async::make_queue<Command>();
    auto [state_tx, state_rx] = async::make_watch(ConnectionState{ConnectionState::Waiting{}});
    Running r{std::move(commands_tx), std::move(state_rx), CancellationToken()};
    // A command whose dispatcher gave up while it was queued.
    auto [abandoned_tx, abandoned_rx] = async::make_oneshot<Reply>();
    abandoned_rx.close();
    r.commands.try_send(Command{walk(), std::move(abandoned_tx)});
    runner.start(run_transport(std::move(socket), "bot", std::move(commands_rx), std::move(state_tx), r.abort));
    return r;
  }
  static bool is(const async::WatchReceiver<ConnectionState>& cell, std::size_t index) {
    return cell.look([&](const ConnectionState& s) { return s.value.index() == index; });
  }
};

TEST_F(TransportTask, AbandonedCommandsAreNotSentAndAbortingPublishesNothing) {
  FakeGateway gateway({.ack = K::Never});
  Running t = start(gateway);
  // Once the task has taken (and dropped) the abandoned command, the next one goes out as the
  // first: the abandoned one took no number.
  std::optional<async::OneShotReceiver<Reply>> waiting;
  for (int i = 0; i < 2000 && !waiting; ++i) {
    auto [reply_tx, reply_rx] = async::make_oneshot<Reply>();
    if (t.commands.try_send(Command{walk(), std::move(reply_tx)}) == async::TrySend::Sent)
      waiting.emplace(std::move(reply_rx));
    else
      std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(waiting);
  auto& reply_rx = *waiting;
  ASSERT_TRUE(gateway.wait_for_texts(2));
  EXPECT_EQ(gateway.action_ids(), std::vector<std::string>{"rust-1"});
  ASSERT_TRUE(runner.run(t.state.changed(Clock::now() + 10s)).value.has_value());

  // Aborting: the socket goes without a close frame, the cell keeps its last state and only
  // loses its writer, and the waiting reply finds its slot dropped without a value.
  t.abort.cancel();
  auto reply = runner.run(reply_rx.receive(Clock::now() + 10s));
  ASSERT_TRUE(reply.value.has_value());
  EXPECT_TRUE(reply.value->closed);
  EXPECT_FALSE(reply.value->value.has_value());
  for (;;) {
    auto change = runner.run(t.state.changed(Clock::now() + 10s));
    ASSERT_TRUE(change.value.has_value());
    if (*change.value == async::WatchChange::Closed) break;
  }
  EXPECT_TRUE(is(t.state, 1)) << "still Ready: nothing final was published";
  auto peer = gateway.connection();
  EXPECT_TRUE(peer->wait_until([](const ServerConnection::Record& r) { return r.ended; }));
  EXPECT_FALSE(peer->record().close_frame);
}

}  // namespace
