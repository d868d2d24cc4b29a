#pragma once
// An in-process fake of the game gateway, speaking its protocol over a real WebSocket on
// 127.0.0.1. It records every text it receives, answers the authentication message in the way a
// test chooses, publishes world states with chosen receipt stamps about every 500 ms, and
// acknowledges actions on time, late, never, falsely or twice. What it publishes and how actions
// change it come from a GatewayWorld (by default a WorldSim), so a richer world plugs in.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "world_sim.hpp"
#include "ws_server.hpp"

namespace vantorra_test {

// The game behind the gateway: the state to publish and the reaction to actions.
class GatewayWorld {
 public:
  virtual ~GatewayWorld() = default;
  // The "state" member of the next "sdk_state" message.
  virtual nlohmann::json state() = 0;
  // An action object as the client sent it; returns whether the game client accepts it.
  virtual bool apply(const nlohmann::json& action) = 0;
};

// A world backed by a simulator that the test keeps for inspection.
std::shared_ptr<GatewayWorld> world_of(std::shared_ptr<WorldSim> sim);

class FakeGateway {
 public:
  // How the gateway answers the authentication message.
  enum class Answer {
    Attached,           // "sdk_connected", success, a game client attached
    AttachedThenClose,  // the attached answer, then at once a close frame
    NotAttached,        // "sdk_connected", success, no game client attached
    AttachedUnstated,   // "sdk_connected", success, without "clientAttached"
    Refused,            // "sdk_connected" with success false
    SdkError,           // "sdk_error"
    Info,               // "sdk_info" (not an answer)
    State,              // an "sdk_state" (not an answer)
    Invalid,            // a text that is no gateway message
    Binary,             // the attached answer as a binary message
    Close,              // a close frame
    Drop,               // the TCP connection closed
    Pong,               // an unasked pong
    Silence,            // nothing at all
  };
  // How actions are acknowledged.
  enum class Ack {
    OnTime,    // at once (after ack_delay), with the world's verdict
    Late,      // after ack_delay, with the world's verdict
    Never,     // not at all
    Rejected,  // with success false whatever the world says
    Twice,     // twice with the world's verdict
    WrongId,   // with success, but for an id that was never sent
  };

  struct Options {
    Answer answer = Answer::Attached;
    bool ping_first = false;        // a ping with payload "auth-ping" before the answer
    bool read_after_answer = true;  // false: read nothing more (a close frame goes unanswered)
    bool publish = true;            // publish states once a game client is attached
    std::chrono::milliseconds first_state_delay{0};
    std::chrono::milliseconds interval{500};
    std::int64_t stamp_offset_ms = 0;  // added to the wall clock for "stateReceivedAt"
    Ack ack = Ack::OnTime;
    std::chrono::milliseconds ack_delay{0};
    // Members a gateway may add to an "sdk_action_result" beyond those the client reads: written
    // after them, the members of a "result" object into the result (its "success" stays).
    nlohmann::json ack_extra = nlohmann::json::object();
    std::optional<TlsFiles> tls;
    unsigned short port = 0;
    std::shared_ptr<GatewayWorld> world;  // default: a WorldSim of default_state()
    // Whether a game client is attached, asked anew at each authentication and before each
    // state; when set it stands for Answer::Attached and Answer::NotAttached, and a connection
    // that was told "not attached" gets states once it holds.
    std::function<bool()> game_client;
    // Plain HTTP requests on the same origin (a web interface beside the gateway); requests it
    // leaves unanswered go on to the WebSocket handshake.
    std::function<std::optional<HttpReply>(const HttpExchange&)> web;
  };

  FakeGateway();
  explicit FakeGateway(Options options);
  ~FakeGateway();
  FakeGateway(const FakeGateway&) = delete;
  FakeGateway& operator=(const FakeGateway&) = delete;

  unsigned short port() const;
  std::string url(const std::string& host = "127.0.0.1") const;

  // Knobs for a running gateway.
  void set_stamp_offset(std::int64_t ms);
  void set_publishing(bool on);
  void set_ack(Ack ack, std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  void set_ack_extra(nlohmann::json extra);

  // The n-th connection (from 0), waiting for it.
  std::shared_ptr<ServerConnection> connection(std::size_t n = 0) const;
  std::vector<std::shared_ptr<ServerConnection>> connections() const;
  std::size_t accepted() const;
  // Texts received on connection n, in order.
  std::vector<std::string> texts(std::size_t n = 0) const;
  // Waits until connection n has received at least `count` texts.
  bool wait_for_texts(std::size_t count, std::size_t n = 0,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // The "actionId" of every "sdk_action" received on connection n.
  std::vector<std::string> action_ids(std::size_t n = 0) const;

  // Sends to the latest connection.
  void send_text(std::string text);
  void send_state(std::int64_t stamp_offset_ms);  // one state now, with this stamp offset
  void send_oversized();                          // a text of 2 MiB and one byte
  void send_binary(std::string data);
  void ping(std::string payload);
  void close(std::optional<std::uint16_t> code = 1000);
  void drop();

  // The messages the gateway writes.
  static std::string connected(bool success, std::optional<bool> attached);
  static std::string state_message(const nlohmann::json& state, std::uint64_t stamp_ms);
  static std::string action_result(const std::string& action_id, bool success,
                                   const nlohmann::json& extra = nlohmann::json::object());
  static std::uint64_t wall_ms();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace vantorra_test
