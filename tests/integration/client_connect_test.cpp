// Connecting to a fake gateway: authentication answers, the stages and their limits, and what a
// failed connect leaves behind.
#include <gtest/gtest.h>

#include "client_fixture.hpp"
#include "closed_port.hpp"

namespace {

using namespace vantorra_sdk;
using namespace std::chrono_literals;
using nlohmann::json;
using vantorra_test::FakeGateway;
using vantorra_test::ServerConnection;
using vantorra_test::WorldSim;
using A = FakeGateway::Answer;

// A null pointer marks a case that must succeed: the loop compares `c.error` with `ok` by pointer,
// so any message string, even an empty one, means a failure is expected.
const char* const ok = nullptr;
// The message shared by every ending with no usable answer: a binary or close-frame answer, a
// dropped link, an unasked pong, a close right after the answer, and refused connections.
const char* const disconnected = "disconnected; outcome unknown; reconnect and observe before retrying";
// Expected when a state does arrive but is out of limits or is stamped too far ahead.
const char* const malformed = "gateway protocol violation: malformed or invalid gateway message";

// Starts from `default_state`, lets the caller change the JSON, and wraps the result in a
// `WorldSim` so that it can go into a gateway's `world` option.
std::shared_ptr<vantorra_test::GatewayWorld> world_with(const std::function<void(json&)>& edit) {
  json state = vantorra_test::default_state();
  edit(state);
  return vantorra_test::world_of(std::make_shared<WorldSim>(state));
}

// Adds nothing of its own; `runner`, `target`, `connect`, `patient`, `fast`, `timing_out`, `dir`
// and `collision` all come from `ClientFixture`.
class ClientConnect : public vantorra_test::ClientFixture {};

TEST_F(ClientConnect, SendsTheLoginAndSucceedsOnceAnInGameStateArrives) {
  FakeGateway gateway;
  auto result = runner.run(Client::connect_to(target(gateway.url(), "se\"cret\\"), false, patient()));
  ASSERT_TRUE(result.has_value()) << result.error().message();
  // `at(0)` throws if no text arrived, so a login that never went out fails here instead of
  // reading past the end.
  EXPECT_EQ(gateway.texts().at(0),
            R"({"mode":"control","password":"se\"cret\\","type":"sdk_connect","username":"bot"})");
  // The test name says the connect succeeds only once an in-game state has arrived, so the very
  // first `observe` must already show a player.
  auto observed = result->observe();
  ASSERT_TRUE(observed.has_value());
  EXPECT_TRUE(observed->in_game);
  ASSERT_TRUE(observed->player.has_value());
}

TEST_F(ClientConnect, EachAuthenticationAnswerAndObservationStage) {
  auto not_in_game = world_with([](json& s) {
    s["inGame"] = false;
    s["player"] = nullptr;
  });
  // 29 inventory entries; the "state out of limits" case expects this to end as `malformed`.
  auto too_many_items = world_with([](json& s) {
    json items = json::array();
    for (int i = 0; i < 29; ++i) items.push_back({{"slot", i}, {"id", 995}, {"name", "Coins"}, {"count", 1}});
    s["inventory"] = items;
  });
  // `wait_for_client` decides whether a not-attached answer fails at once or waits for a state;
  // `timings` defaults to `patient`, and each time-out case passes `timing_out` with the stage
  // whose time-out message it expects.
  struct Case {
    const char* name;
    FakeGateway::Options gateway;
    bool wait_for_client;
    const char* error;  // message, or ok
    Timings timings = patient();
  };
  // The same not-attached answer fails with the login hint when `wait_for_client` is false but
  // succeeds when it is true and a state follows 300 ms later. Stamps work the same way: 1000 ms
  // ahead is accepted, 60000 ms ahead is malformed, and 6000 ms old is stale.
  const Case cases[] = {
      {"attached", {.answer = A::Attached}, false, ok},
      {"attachment unstated counts as attached", {.answer = A::AttachedUnstated}, false, ok},
      {"no game client, not waiting",
       {.answer = A::NotAttached},
       false,
       "No game client is attached; call login to open the browser"},
      {"no game client, close frame never answered",
       {.answer = A::NotAttached, .read_after_answer = false, .publish = false},
       false,
       "No game client is attached; call login to open the browser"},
      {"no game client, then one attaches", {.answer = A::NotAttached, .first_state_delay = 300ms}, true, ok},
      {"refused", {.answer = A::Refused}, true, "gateway authentication failed"},
      {"sdk_error", {.answer = A::SdkError}, true, "gateway authentication failed"},
      {"sdk_info first",
       {.answer = A::Info},
       true,
       "gateway protocol violation: unexpected message before authentication"},
      {"sdk_state first",
       {.answer = A::State},
       true,
       "gateway protocol violation: unexpected message before authentication"},
      {"not a gateway message",
       {.answer = A::Invalid},
       true,
       "gateway protocol violation: invalid authentication message"},
      {"binary answer", {.answer = A::Binary}, true, disconnected},
      {"close frame", {.answer = A::Close}, true, disconnected},
      {"connection dropped", {.answer = A::Drop}, true, disconnected},
      {"unasked pong", {.answer = A::Pong}, true, disconnected},
      {"no answer",
       {.answer = A::Silence},
       true,
       "authentication timed out; outcome NotDispatched",
       timing_out(&Timings::authentication)},
      {"ping before the answer", {.answer = A::Attached, .ping_first = true}, true, ok},
      {"closed right after the answer", {.answer = A::AttachedThenClose}, true, disconnected},
      {"no state at all",
       {.publish = false},
       true,
       "first observation timed out; outcome NotDispatched",
       timing_out(&Timings::first_observation)},
      {"never in game",
       {.world = not_in_game},
       true,
       "observation timed out; outcome Unknown",
       timing_out(&Timings::in_game)},
      {"first state 6 s old", {.stamp_offset_ms = -6000}, true, "stale state; no recent authoritative observation"},
      {"stamped 1000 ms ahead", {.stamp_offset_ms = 1000}, true, ok},
      // Far enough ahead to stay over the tolerance however long the state takes to arrive.
      {"stamped well over a second ahead", {.stamp_offset_ms = 60000}, true, malformed},
      {"state out of limits", {.world = too_many_items}, true, malformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own gateway, so no connection, text or pong carries over from one case to
    // the next.
    FakeGateway gateway(c.gateway);
    auto result = connect(gateway, c.wait_for_client, c.timings);
    if (c.error == ok) {
      // gtest evaluates the streamed message only when the check fails, so `error()` is read only
      // on a failed result.
      EXPECT_TRUE(result.has_value()) << result.error().message();
    } else {
      // `ASSERT_FALSE` returns from the whole test body, so a case that wrongly succeeds also
      // skips every case after it.
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message(), c.error);
    }
    // With `ping_first` the gateway pings before it answers; the client must reply with a pong
    // carrying the same "auth-ping" payload. `wait_until` is needed because that pong can be
    // recorded after `connect` has returned.
    if (c.gateway.ping_first) {
      auto peer = gateway.connection();
      EXPECT_TRUE(peer->wait_until([](const ServerConnection::Record& r) { return !r.pongs.empty(); }));
      EXPECT_EQ(peer->record().pongs.at(0), "auth-ping");
    }
  }
}

TEST_F(ClientConnect, NoGameClientClosesWithAFrameWithoutCode) {
  FakeGateway gateway({.answer = A::NotAttached});
  auto result = connect(gateway, false);
  ASSERT_FALSE(result.has_value());
  auto peer = gateway.connection();
  ASSERT_TRUE(peer);
  // The socket can end after `connect` returns, so the test waits for the end before checking the
  // close frame; a close frame with no status code leaves `close_code` empty.
  EXPECT_TRUE(peer->wait_until([](const ServerConnection::Record& r) { return r.ended; }));
  EXPECT_TRUE(peer->record().close_frame);
  EXPECT_EQ(peer->record().close_code, std::nullopt);
}

TEST_F(ClientConnect, FailuresBeforeAuthentication) {
  FakeGateway gateway;
  vantorra_test::ClosedPort closed;
  vantorra_test::WsServer silent({.handshake = vantorra_test::WsServer::Handshake::Silent});
  Timings short_connect = fast();
  short_connect.connect = 300ms;

  // A collision file that cannot be loaded fails the connect before any traffic.
  std::ofstream(dir / "broken.json") << "{\"tiles\":[";
  for (const char* file : {"missing.json", "broken.json"}) {
    SCOPED_TRACE(file);
    ConnectTarget no_map = target(gateway.url());
    no_map.collision_path = dir / file;
    auto result = runner.run(Client::connect_to(no_map, true, fast()));
    ASSERT_FALSE(result.has_value());
    // Only the missing file is checked for `Io`; for the unparsable file the test requires just a
    // failure.
    if (std::string(file) == "missing.json") {
      EXPECT_EQ(result.error().kind(), Error::Kind::Io);
    }
  }
  // Zero accepted connections shows that both collision failures stopped the connect before it
  // reached the gateway.
  EXPECT_EQ(gateway.accepted(), 0u);

  // Refusals get a long limit, which a loaded machine cannot outlast by accident; only the
  // silent server needs the limit to run out.
  struct Case {
    std::string url;
    const char* error;
    Timings timings;
  };
  // Both the closed port and port 0 refuse at once and end as `disconnected`. The silent server
  // accepts the connection but never completes the handshake, so only its 300 ms `connect` limit
  // can run out.
  const Case cases[] = {
      {closed.url(), disconnected, patient()},
      {"ws://127.0.0.1:0/", disconnected, patient()},
      {silent.url(), "connection timed out; outcome NotDispatched", short_connect},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto failed = runner.run(Client::connect_to(target(c.url), true, c.timings));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), c.error);
  }
}

// An account whose game server is an HTTPS origin reaches its gateway over TLS.
TEST_F(ClientConnect, AccountSettingsOverTls) {
  vantorra_test::TestCa ca;
  // The certificate names localhost, which matches the host in both `SERVER` and `GATEWAY_URL`
  // below.
  auto cert = ca.issue("localhost", {"DNS:localhost"});
  vantorra_test::TrustCa trust(ca);
  FakeGateway gateway({.tls = vantorra_test::TlsFiles{cert.cert.string(), cert.key.string()}});

  const std::string origin = "https://localhost:" + std::to_string(gateway.port());
  // `from_root(dir, "bot")` reads `runtime/accounts/bot.env` and needs the collision map under
  // `data/`, so both are laid out before the config is loaded.
  std::filesystem::create_directories(dir / "runtime/accounts");
  std::filesystem::create_directories(dir / "data");
  std::filesystem::copy_file(collision, dir / "data/collision.json");
  std::ofstream(dir / "runtime/accounts/bot.env") << "BOT_USERNAME=bot\nPASSWORD=pw\nSERVER=" << origin
                                                  << "\nGATEWAY_URL=wss://localhost:" << gateway.port() << "/gateway\n";
  auto config = config::Config::from_root(dir, "bot");
  ASSERT_TRUE(config.has_value()) << config.error().message();
  auto result = runner.run(Client::connect_mode(*config, false, patient()));
  ASSERT_TRUE(result.has_value()) << result.error().message();
  // The login carries the user and password from the env file, which shows that the TLS connection
  // was authenticated and not just opened.
  EXPECT_EQ(gateway.texts().at(0), R"({"mode":"control","password":"pw","type":"sdk_connect","username":"bot"})");
}

}  // namespace
