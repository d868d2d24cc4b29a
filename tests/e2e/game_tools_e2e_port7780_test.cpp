// Game tools of the real binary over the local gateway address: a confirmed pickup, an
// unconfirmed object interaction whose acknowledgement carries more than the client reads, and a
// failed check that sends nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "live_game.hpp"
#include "rpc_lines.hpp"

namespace {

using namespace vantorra_test::rpc;
using nlohmann::json;

TEST(GameToolsE2E, PickupConfirmsAndInteractLocIsDispatched) {
  vantorra_test::LiveGame live;
  vantorra_test::ServerProcess& server = live.server;

  // Ten coins lie at 3223,3219; the inventory's 25 coins become 35.
  server.send_line(call("2", "pickup_item", R"({"x":3223,"z":3219,"item_id":995})"));
  EXPECT_EQ(
      server.read_line(),
      tool_result(
          "2",
          R"({"data":null,"message":"Item collected into inventory","outcome":"confirmed","phase":"completion","success":true})",
          false));
  EXPECT_EQ(live.last_action(),
            json::parse(R"({"type":"pickupItem","x":3223,"z":3219,"itemId":995,"reason":"Rust agent"})"));
  EXPECT_EQ(live.sim->state()["inventory"][1]["count"], 35);

  live.gateway.set_ack_extra(
      json::parse(R"({"message":"queued","tick":101,"result":{"message":"ok","detail":{"x":1}}})"));
  server.send_line(call("3", "interact_loc", R"({"x":3224,"z":3218,"loc_id":1535,"option_index":1})"));
  EXPECT_EQ(
      server.read_line(),
      tool_result(
          "3",
          R"({"message":"Client dispatched the action; game effect is not confirmed","outcome":"unconfirmed","phase":"dispatch","success":true})",
          false));
  EXPECT_EQ(
      live.last_action(),
      json::parse(R"({"type":"interactLoc","x":3224,"z":3218,"locId":1535,"optionIndex":1,"reason":"Rust agent"})"));

  // The tree's one option has opIndex 1: asking for its position fails the check and sends nothing.
  server.send_line(call("4", "interact_loc", R"({"x":3220,"z":3221,"loc_id":1276,"option_index":0})"));
  EXPECT_EQ(server.read_line(), tool_error("4", "precondition", "precondition not met: object or option not observed"));
  EXPECT_EQ(live.sim->log().size(), 2u);

  server.close_stdin();
  EXPECT_EQ(server.wait(), 0) << server.stderr_text();
  EXPECT_EQ(server.stderr_text(), "");
}

}  // namespace
