// The tree and bank tools through the real binary: every answer asserted as the exact line the
// host receives, and every action as the world received it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "live_game.hpp"
#include "rpc_lines.hpp"

namespace {

using namespace vantorra_test::rpc;
using nlohmann::json;
using vantorra_test::ServerProcess;

// Opens the bank at the booth, deposits all coins, takes part of them back, asks for more than the
// bank holds, meets a refused deposit, and chops the tree: the confirmed, partial and unknown
// transfer forms each with their error flag.
TEST(TreeBankE2E, OpenBankTransferAndChop) {
  json start = vantorra_test::default_state();
  start["bank"]["isOpen"] = false;
  vantorra_test::LiveGame live(start);
  ServerProcess& server = live.server;
  // The last action the world received, without the reason sent along.
  auto last_action = [&] {
    json action = live.last_action();
    if (action.is_object()) action.erase("reason");
    return action;
  };
  const auto confirmed = [](std::string_view data, std::string_view message) {
    return R"({"data":)" + std::string(data) + R"(,"message":")" + std::string(message) +
           R"(","outcome":"confirmed","phase":"completion","success":true})";
  };

  server.send_line(call("2", "open_bank"));
  EXPECT_EQ(server.read_line(), tool_result("2", confirmed("null", "Bank opened"), false));
  EXPECT_EQ(last_action(), json::parse(R"({"type":"interactLoc","x":3222,"z":3214,"locId":10583,"optionIndex":2})"));

  server.send_line(call("3", "open_bank"));
  EXPECT_EQ(server.read_line(), tool_result("3", confirmed("null", "Bank already open"), false));
  EXPECT_EQ(live.sim->log().size(), 1u) << "nothing sent for a bank already open";

  server.send_line(call("4", "deposit", R"({"item_id":995,"amount":-1})"));
  EXPECT_EQ(server.read_line(),
            tool_result("4", confirmed(R"({"confirmedMoved":25,"requested":25})", "Transfer completed"), false));
  EXPECT_EQ(last_action(), json::parse(R"({"type":"bankDeposit","slot":1,"amount":25})"));

  server.send_line(call("5", "withdraw", R"({"item_id":995,"amount":10})"));
  EXPECT_EQ(server.read_line(),
            tool_result("5", confirmed(R"({"confirmedMoved":10,"requested":10})", "Transfer completed"), false));
  EXPECT_EQ(last_action(), json::parse(R"({"type":"bankWithdraw","slot":0,"amount":10})"));
  const json state = live.sim->state();
  std::int64_t carried = 0;
  for (const auto& item : state["inventory"])
    if (item["id"] == 995) carried += item["count"].get<std::int64_t>();
  EXPECT_EQ(carried, 10);
  EXPECT_EQ(state["bank"]["items"][0]["count"], 1015);

  server.send_line(call("6", "withdraw", R"({"item_id":995,"amount":2000})"));
  EXPECT_EQ(server.read_line(),
            tool_result("6",
                        R"({"data":{"confirmedMoved":1015,"requested":2000},"outcome":"partial","phase":"completion",)"
                        R"("success":false})",
                        true));
  EXPECT_EQ(last_action(), json::parse(R"({"type":"bankWithdraw","slot":0,"amount":1015})"));

  live.sim->edit_policies([](vantorra_test::Policies& p) { p.reject_types = {"bankDeposit"}; });
  server.send_line(call("7", "deposit", R"({"item_id":995,"amount":5})"));
  EXPECT_EQ(server.read_line(),
            tool_result("7",
                        R"({"data":{"confirmedMoved":0,"requested":5},"error":"rejected","outcome":"unknown",)"
                        R"("phase":"observation","success":false})",
                        true));
  EXPECT_EQ(last_action(), json::parse(R"({"type":"bankDeposit","slot":1,"amount":5})"));

  server.send_line(call("8", "chop_tree"));
  json skills = vantorra_test::default_state()["skills"];
  skills[2]["experience"] = 25;
  const json data = {{"logsAdded", 1}, {"skills", skills}};
  EXPECT_EQ(server.read_line(), tool_result("8", confirmed(data.dump(), "Logs arrived in inventory"), false));
  EXPECT_EQ(last_action(), json::parse(R"({"type":"interactLoc","x":3220,"z":3221,"locId":1276,"optionIndex":1})"));
  EXPECT_EQ(live.sim->state()["inventory"].size(), 5u) << "the new logs take a slot of their own";

  server.close_stdin();
  EXPECT_EQ(server.wait(), 0);
  EXPECT_EQ(server.stderr_text(), "");
}

}  // namespace
