#pragma once
// What the action tests share: a WorldSim behind a fake gateway, a client connected to it, the
// actions the world received, and one line describing a result.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include <nlohmann/json.hpp>

#include "client_fixture.hpp"
#include "vantorra_sdk/client/actions.hpp"
#include "vantorra_sdk/client/client.hpp"
#include "world_sim.hpp"

namespace vantorra_test {

// Answers, as ActionsFixture::describe writes them, that actions of every kind give.
namespace answers {
inline const std::string unconfirmed = "unconfirmed";
inline const std::string timed_out = "error: observation timed out; outcome Unknown";
inline const std::string cancelled = "error: cancelled; outcome Unknown";
inline const std::string cancelled_unsent = "error: cancelled; outcome NotDispatched";
inline const std::string rejected = "error: client rejected action; inspect current game state";
inline std::string precondition(const std::string& text) { return "error: precondition not met: " + text; }
}  // namespace answers

class ActionsFixture : public ClientFixture {
 protected:
  using json = nlohmann::json;

  // Starts the world and connects; `collision_text` replaces the empty collision map.
  vantorra_sdk::Client& start(json state = default_state(), Policies policies = {},
                              vantorra_sdk::Timings timings = patient(), std::string collision_text = {}) {
    if (!collision_text.empty()) std::ofstream(collision, std::ios::trunc) << collision_text;
    sim = std::make_shared<WorldSim>(std::move(state), std::move(policies));
    FakeGateway::Options options;
    options.world = world_of(sim);
    options.interval = std::chrono::milliseconds(100);
    gateway = std::make_unique<FakeGateway>(options);
    auto connected = connect(*gateway, true, timings);
    if (!connected) throw std::runtime_error("connect failed: " + connected.error().message());
    client.emplace(std::move(*connected));
    return *client;
  }

  // Every action the world received, without the reason sent along.
  std::vector<json> sent() const {
    std::vector<json> out;
    for (const auto& entry : sim->log()) {
      json action = entry.action;
      action.erase("reason");
      out.push_back(std::move(action));
    }
    return out;
  }

  // One line for a result: "error: <message>", "confirmed: <message> <data>",
  // "partial <requested>/<moved>" or "unknown <code> <requested>/<moved>".
  static std::string describe(const vantorra_sdk::Result<vantorra_sdk::types::Outcome>& result) {
    using Outcome = vantorra_sdk::types::Outcome;
    if (!result) return "error: " + result.error().message();
    if (const auto* c = result->as<Outcome::Confirmed>())
      return "confirmed: " + c->message + (c->data ? " " + c->data->dump() : "");
    if (const auto* p = result->as<Outcome::Partial>())
      return "partial " + std::to_string(p->requested) + "/" + std::to_string(p->confirmed_moved);
    if (const auto* u = result->as<Outcome::Unknown>())
      return "unknown " + std::string(u->error) + " " + std::to_string(u->requested) + "/" +
             std::to_string(u->confirmed_moved);
    return "unconfirmed";
  }
  static std::string describe(const vantorra_sdk::Result<void>& result) {
    return result ? "ok" : "error: " + result.error().message();
  }

  // One call of a game action on a world prepared for it, with the answer it must give and the
  // actions the world must have received (refused ones included, the reason left out).
  using Setup = std::function<void(json& state, Policies& policies)>;
  using Call =
      std::function<boost::asio::awaitable<vantorra_sdk::Result<vantorra_sdk::types::Outcome>>(vantorra_sdk::Client&)>;
  enum class Cancel {
    Never,
    BeforeSending,  // the token is cancelled before the call starts
    AfterSending,   // the token is cancelled once the world has received an action
  };
  struct ActionCase {
    std::string name;
    Setup setup;  // may be empty
    Call call;
    std::string result;
    std::vector<json> sent;
    Cancel cancel = Cancel::Never;
    std::chrono::milliseconds ack_delay{0};
    std::optional<vantorra_sdk::Timings> timings;  // default: patient()
  };

  // The answer of one case's call, cancelled as the case says.
  std::string answer(vantorra_sdk::Client& bot, const ActionCase& c) {
    using namespace std::chrono_literals;
    vantorra_sdk::CancellationToken token;
    bot.set_cancellation_token(token);
    if (c.cancel == Cancel::BeforeSending) token.cancel();
    auto result = runner.start(c.call(bot));
    if (c.cancel == Cancel::AfterSending) {
      // The cancellation is to meet the confirming wait: it comes once the gateway has written the
      // acknowledgement, and a moment later, for the client to read it. Cancelling the
      // acknowledgement's wait instead gives the same answer.
      auto peer = gateway->connection();
      auto acknowledged = [](const ServerConnection::Record& r) {
        return std::any_of(r.sent.begin(), r.sent.end(),
                           [](const std::string& text) { return text.find("sdk_action_result") != std::string::npos; });
      };
      if (peer) peer->wait_until(acknowledged, 20s);
      std::this_thread::sleep_for(150ms);
      token.cancel();
    }
    return describe(result.get());
  }

  // Runs every case on a fresh world made from `base` and its setup.
  void run_cases(const json& base, const std::vector<ActionCase>& cases) {
    for (const ActionCase& c : cases) {
      SCOPED_TRACE(c.name);
      json state = base;
      Policies policies;
      if (c.setup) c.setup(state, policies);
      vantorra_sdk::Client& bot = start(state, policies, c.timings.value_or(patient()));
      if (c.ack_delay.count() > 0) gateway->set_ack(FakeGateway::Ack::OnTime, c.ack_delay);
      EXPECT_EQ(answer(bot, c), c.result);
      EXPECT_EQ(sent(), c.sent);
    }
  }

  std::shared_ptr<WorldSim> sim;
  std::unique_ptr<FakeGateway> gateway;
  std::optional<vantorra_sdk::Client> client;
};

}  // namespace vantorra_test
