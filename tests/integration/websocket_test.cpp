/*
 * Exercises the gateway's WebSocket client against a local test server: parsing URLs into
 * endpoints, the handshake it sends, text in both directions, how incoming frames become events,
 * ping and pong handling, the two ways of closing, failed opens and TLS verification. Each fixture
 * test opens its own server and socket through connect, running the socket's coroutines on the one
 * AsyncRunner, and reads events through next with a time limit. The server side records what it
 * received, so peer-side checks poll that record with wait_until instead of reading it once.
 */
#include "vantorra_sdk/detail/websocket.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "async_runner.hpp"
#include "closed_port.hpp"
#include "server_process.hpp"
#include "test_ca.hpp"
#include "ws_server.hpp"

namespace {

using namespace vantorra_sdk;
namespace asio = boost::asio;
using namespace std::chrono_literals;
using vantorra_test::AsyncRunner;
using vantorra_test::ServerConnection;
using vantorra_test::WsServer;
using websocket::Event;
using websocket::Socket;
using Record = ServerConnection::Record;

// Waits on the socket's event signal, polling for a queued event until the deadline, and hands
// back the wait's value; the tests treat an empty result as no event arriving in time.
asio::awaitable<std::optional<Event>> next_event(Socket* socket, std::chrono::milliseconds limit) {
  auto poll = [socket] { return socket->poll_event(); };
  auto waiting = async::wait_for<Event>(socket->events(), poll, async::Clock::now() + limit);
  auto waited = co_await std::move(waiting);
  co_return std::move(waited.value);
}

// The server is owned here so it lives as long as the socket and the peer connection a test is
// using.
struct Connected {
  std::unique_ptr<WsServer> server;
  Socket socket;
  std::shared_ptr<ServerConnection> peer;
};

class WebSocketTest : public ::testing::Test {
 protected:
  // A failed open is recorded as a test failure but still returns, leaving the socket default and
  // letting the caller's ASSERT on socket or peer stop the test.
  Connected connect(WsServer::Options options = {}) {
    Connected c;
    c.server = std::make_unique<WsServer>(std::move(options));
    auto opened = runner.run(Socket::open(c.server->url(), 5s));
    EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error().message());
    if (opened) c.socket = std::move(*opened);
    // The peer is fetched only after the open returned, so the server has seen the handshake by
    // then.
    c.peer = c.server->connection();
    return c;
  }
  // Five seconds by default: long enough for a loaded machine, short enough that a missing event
  // fails instead of hanging.
  std::optional<Event> next(Socket& socket, std::chrono::milliseconds limit = 5s) {
    return runner.run(next_event(&socket, limit));
  }

  AsyncRunner runner;
};

// Rows with ok false fill only text and ok; the other fields are null and never read because the
// loop continues before them.
TEST(WebSocketUrl, EndpointsOfGatewayAddresses) {
  struct Case {
    const char* text;
    bool ok;
    bool tls;
    const char* host;
    const char* port;
    const char* host_header;
    const char* target;
  };
  const Case cases[] = {
      {"ws://127.0.0.1:7780", true, false, "127.0.0.1", "7780", "127.0.0.1:7780", "/"},
      {"wss://game.example/gateway", true, true, "game.example", "443", "game.example", "/gateway"},
      {"wss://game.example:8443/gateway?x=1#frag", true, true, "game.example", "8443", "game.example:8443",
       "/gateway?x=1"},
      {"ws://[::1]:9000/", true, false, "::1", "9000", "[::1]:9000", "/"},
      {"WSS://h?q", true, true, "h", "443", "h", "/?q"},
      // The URL parser's normal form: lower-case host, default port dropped, an empty port as none.
      {"wss://Game.EXAMPLE:443/gateway", true, true, "game.example", "443", "game.example", "/gateway"},
      {"ws://host:/", true, false, "host", "80", "host", "/"},
      {"http://game.example/", false},
      {"ws://", false},
      {"ws://user@host/", false},
      {"ws://user:secret@host/", false},
      {"ws://host:99999/", false},
      {"ws://[::1/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto endpoint = websocket::endpoint_of(c.text);
    ASSERT_EQ(endpoint.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(endpoint->tls, c.tls);
    EXPECT_EQ(endpoint->host, c.host);
    EXPECT_EQ(endpoint->port, c.port);
    EXPECT_EQ(endpoint->host_header, c.host_header);
    EXPECT_EQ(endpoint->target, c.target);
  }
}

TEST_F(WebSocketTest, OpeningSendsOnlyTheStandardHandshakeAndTextTravelsBothWays) {
  auto c = connect();
  ASSERT_TRUE(c.socket);
  ASSERT_TRUE(c.peer);
  // Header names are lower-cased before comparing, so the check is on the set of names regardless
  // of case, and any header beyond these five fails it.
  std::set<std::string> names;
  std::string host;
  for (const auto& [name, value] : c.peer->record().request_headers) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    names.insert(lower);
    if (lower == "host") host = value;
  }
  EXPECT_EQ(names,
            (std::set<std::string>{"host", "upgrade", "connection", "sec-websocket-key", "sec-websocket-version"}));
  EXPECT_EQ(host, "127.0.0.1:" + std::to_string(c.server->port()));

  EXPECT_EQ(runner.run(c.socket.send_text("{\"type\":\"sdk_connect\"}")), websocket::Sent::Done);
  EXPECT_TRUE(c.peer->wait_until([](const Record& r) { return !r.texts.empty(); }));
  EXPECT_EQ(c.peer->record().texts, std::vector<std::string>{"{\"type\":\"sdk_connect\"}"});

  // Non-ASCII text must arrive byte for byte, with no re-encoding on either side.
  c.peer->send_text("héllo");
  auto event = next(c.socket);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->kind, Event::Kind::Text);
  EXPECT_EQ(event->data, "héllo");
}

TEST_F(WebSocketTest, IncomingFramesBecomeEventsAndOversizeEndsTheStream) {
  // The limit applies to the whole message, not to each frame: the case with two 1 MiB fragments
  // and one byte ends the stream even though every frame is under it.
  const std::size_t max = websocket::max_message_bytes;
  const std::string mib(1024 * 1024, 'm');
  struct Case {
    const char* name;
    std::function<void(ServerConnection&)> send;
    Event::Kind kind;
    // Only checked for non-End events, since an ended stream carries no data.
    std::size_t size;  // of the data, for messages
  };
  const Case cases[] = {
      {"binary holding JSON", [](ServerConnection& p) { p.send_binary("{}"); }, Event::Kind::Binary, 2},
      {"fragmented text",
       [](ServerConnection& p) {
         p.send_fragments({"ab", "cd"});
       },
       Event::Kind::Text, 4},
      {"text of exactly the limit", [&](ServerConnection& p) { p.send_text(std::string(max, 'x')); }, Event::Kind::Text,
       max},
      {"one frame over the limit", [&](ServerConnection& p) { p.send_text(std::string(max + 1, 'x')); },
       Event::Kind::End, 0},
      {"frames within the limit, message over it",
       [&](ServerConnection& p) {
         p.send_fragments({mib, mib, "x"});
       },
       Event::Kind::End, 0},
      {"close frame", [](ServerConnection& p) { p.send_close(1000); }, Event::Kind::End, 0},
      {"connection dropped", [](ServerConnection& p) { p.drop(); }, Event::Kind::End, 0},
      {"frame with a reserved opcode", [](ServerConnection& p) { p.send_raw(std::string("\x83\x00", 2)); },
       Event::Kind::End, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto conn = connect();
    ASSERT_TRUE(conn.peer);
    c.send(*conn.peer);
    auto event = next(conn.socket);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->kind, c.kind);
    if (c.kind != Event::Kind::End) {
      EXPECT_EQ(event->data.size(), c.size);
    }
    // Only the fragmented case matches this, so its two fragments are checked to join in order.
    if (c.kind == Event::Kind::Text && c.size == 4) {
      EXPECT_EQ(event->data, "abcd");
    }
  }
}

TEST_F(WebSocketTest, PingsAreAnsweredWithTheirPayloadAndPongsReportedOnlyWhenAsked) {
  auto c = connect();
  ASSERT_TRUE(c.peer);
  // The ping and the unasked pong are sent before the text, so receiving the text first shows
  // neither became an event.
  c.peer->send_ping("beat-1");
  c.peer->send_pong("unasked");
  c.peer->send_text("after");
  auto event = next(c.socket);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->kind, Event::Kind::Text) << "neither the ping nor an unasked pong is an event";
  EXPECT_TRUE(c.peer->wait_until([](const Record& r) { return !r.pongs.empty(); }));
  EXPECT_EQ(c.peer->record().pongs, std::vector<std::string>{"beat-1"});

  // From here pongs are reported; the pong must come out before the later text, showing events are
  // not reordered.
  c.socket.report_pongs(true);
  c.peer->send_pong("asked");
  c.peer->send_text("later");
  event = next(c.socket);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->kind, Event::Kind::Pong);
  event = next(c.socket);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->data, "later") << "events keep their order";
}

TEST_F(WebSocketTest, CloseFrameHasNoCodeAndDroppingSendsNoCloseFrame) {
  {
    auto c = connect();
    ASSERT_TRUE(c.peer);
    // close sends a close frame with no status code in it.
    runner.run(c.socket.close());
    EXPECT_TRUE(c.peer->wait_until([](const Record& r) { return r.ended; }));
    EXPECT_TRUE(c.peer->record().close_frame);
    EXPECT_EQ(c.peer->record().close_code, std::nullopt);
  }
  {
    auto c = connect();
    ASSERT_TRUE(c.peer);
    // Replacing the socket with a default one drops the connection without a close frame.
    c.socket = Socket();
    EXPECT_TRUE(c.peer->wait_until([](const Record& r) { return r.ended; }));
    EXPECT_FALSE(c.peer->record().close_frame);
  }
}

TEST_F(WebSocketTest, OpenFailsAsDisconnectedOrTimesOut) {
  vantorra_test::ClosedPort closed;
  // Refuse makes the server reject the handshake; Silent accepts the connection and never answers
  // it, the only case that should reach the time limit.
  WsServer refusing({.handshake = WsServer::Handshake::Refuse});
  WsServer silent({.handshake = WsServer::Handshake::Silent});
  // A refusal gets a limit that a loaded machine cannot outlast by accident; only the silent
  // server needs the limit to run out.
  struct Case {
    std::string url;
    bool timeout;
    std::chrono::milliseconds limit;
  };
  const Case cases[] = {
      {closed.url(), false, 20s},
      {refusing.url(), false, 20s},
      {"http://127.0.0.1:1/", false, 20s},
      {silent.url(), true, 1s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto opened = runner.run(Socket::open(c.url, c.limit));
    ASSERT_FALSE(opened.has_value());
    if (c.timeout) {
      EXPECT_EQ(opened.error().kind(), Error::Kind::Timeout);
      EXPECT_EQ(opened.error().message(), "connection timed out; outcome NotDispatched");
    } else {
      EXPECT_EQ(opened.error().kind(), Error::Kind::Disconnected);
    }
  }
  // The server's thread counts the connection once it gets to accepting it, which may come after
  // the client has given up.
  EXPECT_TRUE(vantorra_test::eventually([&] { return silent.accepted() >= 1u; }));
}

TEST_F(WebSocketTest, SecureSocketsVerifyTheServerAgainstTheTrustedRoots) {
  // Two authorities: only ca is made trusted, so anything stranger signs must be rejected.
  vantorra_test::TestCa ca;
  vantorra_test::TestCa stranger;
  auto files = [](const vantorra_test::ServerCertificate& c) {
    return vantorra_test::TlsFiles{c.cert.string(), c.key.string()};
  };
  auto localhost = files(ca.issue("localhost", {"DNS:localhost"}));
  auto other_host = files(ca.issue("other", {"DNS:other.example"}));
  auto untrusted = files(stranger.issue("localhost", {"DNS:localhost"}));
  vantorra_test::TrustCa trust(ca);

  struct Case {
    const char* name;
    vantorra_test::TlsFiles files;
    bool ok;
  };
  const Case cases[] = {
      {"certificate for the host", localhost, true},
      {"certificate for another host", other_host, false},
      {"certificate from an unknown authority", untrusted, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WsServer server({.tls = c.files});
    // The client connects by the name localhost, so only a certificate naming localhost and issued
    // by ca passes; a wrong name and an unknown issuer both fail as Disconnected.
    auto opened = runner.run(Socket::open(server.url("localhost"), 5s));
    ASSERT_EQ(opened.has_value(), c.ok) << (opened ? "" : opened.error().message());
    if (!c.ok) {
      EXPECT_EQ(opened.error().kind(), Error::Kind::Disconnected);
      continue;
    }
    auto peer = server.connection();
    ASSERT_TRUE(peer);
    // A verified connection must still carry text both ways, proving the TLS stream works past the
    // handshake.
    EXPECT_EQ(runner.run(opened->send_text("secure")), websocket::Sent::Done);
    EXPECT_TRUE(peer->wait_until([](const Record& r) { return !r.texts.empty(); }));
    peer->send_text("back");
    auto event = next(*opened);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->data, "back");
  }
}

}  // namespace
