#pragma once
// What the action tests share: a WorldSim behind a fake gateway, a client connected to it with
// short limits, the actions the world received, and one line describing a result.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "client_fixture.hpp"
#include "vantorra_sdk/client/actions.hpp"
#include "vantorra_sdk/client/client.hpp"
#include "world_sim.hpp"

namespace vantorra_test {

class ActionsFixture : public ClientFixture {
 protected:
  using json = nlohmann::json;

  // Limits of a second or so: enough for a few states at the gateway's short interval.
  static vantorra_sdk::Timings quick() {
    using namespace std::chrono_literals;
    vantorra_sdk::Timings t = fast();
    t.segment_wait = 1200ms;
    t.route = 30s;
    t.door_wait = 1200ms;
    t.dialog_wait = 1200ms;
    t.transfer_wait = 1200ms;
    t.modal_wait = 1200ms;
    t.logs_wait = 1200ms;
    t.bank_wait = 1200ms;
    return t;
  }

  // Starts the world and connects; `collision_text` replaces the empty collision map.
  vantorra_sdk::Client& start(json state = default_state(), Policies policies = {},
                              vantorra_sdk::Timings timings = quick(), std::string collision_text = {}) {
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

  std::shared_ptr<WorldSim> sim;
  std::unique_ptr<FakeGateway> gateway;
  std::optional<vantorra_sdk::Client> client;
};

}  // namespace vantorra_test
