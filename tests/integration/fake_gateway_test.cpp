// The fake gateway is the ground the client's tests stand on: check that it speaks the protocol
// the way the tests rely on, with the library's own socket as its peer.
#include "fake_gateway.hpp"

#include <gtest/gtest.h>

#include "async_runner.hpp"
#include "vantorra_sdk/detail/websocket.hpp"

namespace {

using namespace vantorra_sdk;
using namespace std::chrono_literals;
namespace asio = boost::asio;
using nlohmann::json;
using vantorra_test::AsyncRunner;
using vantorra_test::FakeGateway;
using websocket::Event;
using websocket::Socket;

// Hands async::wait_for the socket's events() together with a poll of poll_event and a deadline of
// now plus limit, then returns the awaited value as it is, so an empty optional means no event
// came before the deadline.
asio::awaitable<std::optional<Event>> next_event(Socket* socket, std::chrono::milliseconds limit) {
  auto poll = [socket] { return socket->poll_event(); };
  auto waiting = async::wait_for<Event>(socket->events(), poll, async::Clock::now() + limit);
  auto waited = co_await std::move(waiting);
  co_return std::move(waited.value);
}

class FakeGatewayTest : public ::testing::Test {
 protected:
  // Runs the socket's opening to completion on the fixture's runner with a 5 second limit; a
  // failed open is recorded as a test failure but still returns a default Socket, so the caller
  // goes on and fails at its own checks.
  Socket open(const FakeGateway& gateway) {
    auto opened = runner.run(Socket::open(gateway.url(), 5s));
    EXPECT_TRUE(opened.has_value());
    return opened ? std::move(*opened) : Socket();
  }
  // Each call blocks the test on the runner for at most 5 seconds.
  std::optional<Event> next(Socket& socket) { return runner.run(next_event(&socket, 5s)); }
  void send(Socket& socket, std::string text) {
    EXPECT_EQ(runner.run(socket.send_text(std::move(text))), websocket::Sent::Done);
  }

  AsyncRunner runner;
};

// Each answer gets a fresh gateway with publishing off, so the only event after the login is the
// answer itself and no state can arrive first.
TEST_F(FakeGatewayTest, AnswersAuthenticationInEachWay) {
  using A = FakeGateway::Answer;
  struct Case {
    A answer;
    Event::Kind kind;
    const char* type;  // of a text answer
  };
  const Case cases[] = {
      {A::Attached, Event::Kind::Text, "sdk_connected"},
      {A::NotAttached, Event::Kind::Text, "sdk_connected"},
      {A::Refused, Event::Kind::Text, "sdk_connected"},
      {A::SdkError, Event::Kind::Text, "sdk_error"},
      {A::Info, Event::Kind::Text, "sdk_info"},
      {A::State, Event::Kind::Text, "sdk_state"},
      {A::Binary, Event::Kind::Binary, nullptr},
      {A::Close, Event::Kind::End, nullptr},
      {A::Drop, Event::Kind::End, nullptr},
  };
  for (const Case& c : cases) {
    // The trace shows the answer as its number, so a failing case is found by its position in the
    // Answer enum.
    SCOPED_TRACE(static_cast<int>(c.answer));
    FakeGateway gateway({.answer = c.answer, .publish = false});
    Socket socket = open(gateway);
    const auto sent =
        runner.run(socket.send_text(R"({"mode":"control","password":"pw","type":"sdk_connect","username":"bot"})"));
    // A gateway that ends the connection on reading the login may do so before the socket has
    // reported the write done; the login reached it all the same (asserted below).
    if (c.kind != Event::Kind::End) {
      EXPECT_EQ(sent, websocket::Sent::Done);
    }
    auto event = next(socket);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->kind, c.kind);
    // Only text answers carry a type; Binary, Close and Drop have nullptr and are checked by kind
    // alone.
    if (c.type) {
      json message = json::parse(event->data);
      EXPECT_EQ(message["type"], c.type);
      if (c.answer == A::Attached) {
        EXPECT_EQ(message, json::parse(R"({"type":"sdk_connected","success":true,"clientAttached":true})"));
      }
      if (c.answer == A::NotAttached) {
        EXPECT_EQ(message["clientAttached"], false);
      }
      if (c.answer == A::Refused) {
        EXPECT_EQ(message["success"], false);
      }
    }
    // Checked for Close and Drop as well, where the send result was not checked: texts() holds
    // what the gateway read, and its first entry must be the login byte for byte.
    EXPECT_EQ(gateway.texts().front(), R"({"mode":"control","password":"pw","type":"sdk_connect","username":"bot"})");
  }
}

// Publishing is left at its setting here, unlike the test above, so states follow the answer every
// 50ms, each stamped 6000 ms behind the gateway's clock.
TEST_F(FakeGatewayTest, PublishesStatesWithTheChosenStampAndAcknowledgesActions) {
  FakeGateway gateway({.interval = 50ms, .stamp_offset_ms = -6000});
  Socket socket = open(gateway);
  send(socket, R"({"type":"sdk_connect"})");
  // The answer to the login is taken and not checked, so the next event is a published state.
  next(socket);  // the answer
  auto event = next(socket);
  ASSERT_TRUE(event);
  json state = json::parse(event->data);
  EXPECT_EQ(state["type"], "sdk_state");
  EXPECT_TRUE(state["state"]["inGame"].get<bool>());
  // A stamp taken at time T is T minus 6000; with W the wall time at this check and T no later
  // than W, the stamp is at most W minus 6000, below the bound of W minus 5000.
  EXPECT_LE(state["stateReceivedAt"].get<std::uint64_t>(), FakeGateway::wall_ms() - 5000);

  using K = FakeGateway::Ack;
  struct Case {
    K ack;
    std::vector<std::pair<std::string, bool>> results;  // actionId and success, in order
  };
  const Case cases[] = {
      {K::OnTime, {{"rust-1", true}}},
      {K::Rejected, {{"rust-2", false}}},
      {K::Twice, {{"rust-3", true}, {"rust-3", true}}},
      {K::WrongId, {{"other-rust-4", true}}},
  };
  // Numbers the actions across all cases, so the ids run rust-1 to rust-4 and each case names its
  // own id; WrongId expects other-rust-4 back in place of rust-4.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.ack));
    gateway.set_ack(c.ack);
    std::string id = "rust-" + std::to_string(++n);
    send(socket, R"({"type":"sdk_action","username":"bot","actionId":")" + id +
                     R"(","actionTimeoutMs":10000,"action":{"type":"closeModal","reason":"Rust agent"}})");
    // Twice lists two results for rust-3, so this loop waits for as many sdk_action_result
    // messages as the case lists.
    for (const auto& [expected_id, success] : c.results) {
      std::optional<Event> result;
      // States keep arriving between results, so events are skipped until one mentions
      // sdk_action_result; an empty event ends the loop and fails the assertion below.
      do {
        result = next(socket);
      } while (result && result->data.find("sdk_action_result") == std::string::npos);
      ASSERT_TRUE(result);
      json message = json::parse(result->data);
      EXPECT_EQ(message["actionId"], expected_id);
      EXPECT_EQ(message["result"]["success"], success);
    }
  }
  // The gateway lists every action id it read, in order, including rust-4 whose answer carried
  // another id.
  EXPECT_EQ(gateway.action_ids(), (std::vector<std::string>{"rust-1", "rust-2", "rust-3", "rust-4"}));
}

}  // namespace
