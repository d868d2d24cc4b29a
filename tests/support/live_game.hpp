#pragma once
// The server binary in front of a simulated world: the fake gateway on the local gateway address
// with a WorldSim behind it, and a data root whose account file for the default bot points there.
// Header-only: the binary's path is known to the test executables alone.
#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "fake_gateway.hpp"
#include "rpc_lines.hpp"
#include "server_process.hpp"
#include "world_sim.hpp"

namespace vantorra_test {

// A data root with the default bot's account file for ws://127.0.0.1:7780 and an empty collision map.
class GameRoot : public TempDir {
 public:
  GameRoot() {
    write("runtime/accounts/rustbot.env",
          "BOT_USERNAME=rustbot\nPASSWORD=correct-horse1\nGATEWAY_URL=ws://127.0.0.1:7780\n");
    write("data/collision.json", R"({"tiles":[],"zones":[],"doors":[]})");
  }
};

// The world, its gateway on port 7780, the data root and the server, whose session is initialized.
class LiveGame {
 public:
  explicit LiveGame(nlohmann::json state = default_state())
      : sim(std::make_shared<WorldSim>(std::move(state))),
        gateway(local_gateway(sim)),
        server(ServerEnv{root.path(), std::nullopt, {}}) {
    server.send_line(rpc::request("1", "initialize"));
    if (!server.read_line()) ADD_FAILURE() << "no answer to initialize";
  }

  // The last action the world received, as sent; null before the first.
  nlohmann::json last_action() const {
    const auto log = sim->log();
    return log.empty() ? nlohmann::json() : log.back().action;
  }

  std::shared_ptr<WorldSim> sim;
  FakeGateway gateway;
  GameRoot root;
  ServerProcess server;

 private:
  static FakeGateway::Options local_gateway(std::shared_ptr<WorldSim> sim) {
    FakeGateway::Options options;
    options.port = 7780;
    options.world = world_of(std::move(sim));
    return options;
  }
};

}  // namespace vantorra_test
