// The client's real time limits, end to end against the fake gateway.
#include <gtest/gtest.h>

#include "client_fixture.hpp"

namespace {

using namespace vantorra_sdk;
using vantorra_test::FakeGateway;
using vantorra_test::WsServer;
using A = FakeGateway::Answer;

class ClientLimits : public vantorra_test::ClientFixture {};

TEST_F(ClientLimits, ConnectingStagesAndAcknowledgementWithTheirDefaultLimits) {
  // A server that never completes the WebSocket handshake makes the connect stage run out under
  // the default Timings, and since nothing was sent the outcome is NotDispatched.
  WsServer silent({.handshake = WsServer::Handshake::Silent});
  auto failed = runner.run(Client::connect_to(target(silent.url()), true, Timings{}));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "connection timed out; outcome NotDispatched");

  struct Case {
    FakeGateway::Options gateway;
    const char* error;
  };
  // Each case gets a gateway of its own and connects without waiting for a game client; the first
  // never answers authentication, and the second answers that no client is attached, which is
  // passed on as its own error rather than as a time-out.
  const Case cases[] = {
      {{.answer = A::Silence}, "authentication timed out; outcome NotDispatched"},
      {{.answer = A::NotAttached, .read_after_answer = false, .publish = false},
       "No game client is attached; call login to open the browser"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    FakeGateway gateway(c.gateway);
    auto result = runner.run(Client::connect_to(target(gateway.url()), false, Timings{}));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), c.error);
  }

  // This gateway lets connecting succeed but never acknowledges a dispatch, so the acknowledgement
  // wait runs out, and the outcome is Unknown rather than the connect stages' NotDispatched.
  FakeGateway gateway({.ack = FakeGateway::Ack::Never});
  auto client = runner.run(Client::connect_to(target(gateway.url()), true, Timings{}));
  ASSERT_TRUE(client.has_value()) << client.error().message();
  auto sent = runner.run(client->dispatch(protocol::Action::CloseModal{}));
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().message(), "dispatch acknowledgement timed out; outcome Unknown");
}

}  // namespace
