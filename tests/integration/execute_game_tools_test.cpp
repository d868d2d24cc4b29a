// The interface, item, object and NPC tools, logout and the tutorial check through `execute`: each
// decoded call reaches the client's action with its record's fields in their places, and its
// answer comes back as the outcome's JSON or the action's error unchanged.
#include <gtest/gtest.h>

#include "actions_fixture.hpp"
#include "server_process.hpp"
#include "tools/execute.hpp"

namespace vantorra_test {
namespace {

using nlohmann::json;

// The cases use `start(world)` for a client on a simulated world, and `sent()` for the actions
// that reached it.
class ExecuteGameTools : public ActionsFixture {};

// The answer expected from tools whose effect is only dispatched, not observed.
const json dispatched = json::parse(
    R"({"message":"Client dispatched the action; game effect is not confirmed","outcome":"unconfirmed","phase":"dispatch","success":true})");
// The answer shape for a confirmed completion; `data` is always null here and only `message`
// varies.
json confirmed(const std::string& message) {
  return {
      {"data", nullptr}, {"message", message}, {"outcome", "confirmed"}, {"phase", "completion"}, {"success", true}};
}
// Builds an error into the same JSON shape as a success, so a single `EXPECT_EQ` can compare
// either kind of answer.
json failed(const std::string& code, const std::string& message) { return {{"error", code}, {"message", message}}; }
// The default world with the player standing on this tile.
json standing_at(int x, int z) {
  // Used by the tutorial cases to put the player on and just past each bound.
  json world = default_state();
  world["player"]["worldX"] = x;
  world["player"]["worldZ"] = z;
  return world;
}

TEST_F(ExecuteGameTools, EachToolReachesItsAction) {
  struct Case {
    std::string tool;
    std::string arguments;
    json world;
    json answer;
    // The actions expected at the client, in order; an empty list means the tool answered without
    // sending anything.
    std::vector<json> sent;
  };
  const json world = default_state();
  // The character-design tools run against `designer_state`, which offers the choices that the
  // design is checked against.
  const json designer = designer_state();
  const json outside_tutorial = confirmed("Outside the tutorial area; no tutorial action performed");
  const json in_tutorial = failed("precondition",
                                  "precondition not met: Tutorial skipping is disabled in the normal gameplay profile; "
                                  "complete the tutorial through normal interactions");
  // A component call with `option_index` and `slot` becomes `clickComponentWithOption`, while one
  // with only `component_id` becomes `clickComponent`. `remove_equipment` maps `index` to `slot`
  // with `optionIndex` fixed at 1, `drop:true` turns `inventory_action` into `dropItem`, and
  // `logout` sends the same click on 2458. A design outside the observed choices, or an empty
  // equipment slot, fails before anything is sent.
  const Case cases[] = {
      {"set_tab", R"({"index":6})", world, confirmed("Active tab observed"), {{{"type", "setTab"}, {"tabIndex", 6}}}},
      {"component",
       R"({"component_id":5382,"option_index":2,"slot":3})",
       world,
       dispatched,
       {{{"type", "clickComponentWithOption"}, {"componentId", 5382}, {"optionIndex", 2}, {"slot", 3}}}},
      {"component",
       R"({"component_id":2458})",
       world,
       dispatched,
       {{{"type", "clickComponent"}, {"componentId", 2458}}}},
      {"design_character",
       R"({"male":false,"body":[45,56,61,67,70,79,82],"colors":[1,2,3,4,5]})",
       designer,
       confirmed("Character design observed"),
       {{{"type", "setCharacterDesign"},
         {"male", false},
         {"body", {45, 56, 61, 67, 70, 79, 82}},
         {"colors", {1, 2, 3, 4, 5}}}}},
      {"design_character",
       R"({"male":true,"body":[0,10,18,26,33,36,42],"colors":[0,0,0,0,8]})",
       designer,
       failed("invalid_input", "invalid input: Design not in observed choices"),
       {}},
      {"accept_design", "{}", designer, confirmed("Character design accepted"), {{{"type", "acceptCharacterDesign"}}}},
      {"spell_on_npc",
       R"({"npc_index":12,"spell_component":1154})",
       world,
       dispatched,
       {{{"type", "spellOnNpc"}, {"npcIndex", 12}, {"spellComponent", 1154}}}},
      {"remove_equipment",
       R"({"index":3})",
       world,
       dispatched,
       {{{"type", "useEquipmentItem"}, {"slot", 3}, {"optionIndex", 1}}}},
      {"remove_equipment",
       R"({"index":0})",
       world,
       failed("precondition", "precondition not met: Equipment slot empty"),
       {}},
      {"pickup_item",
       R"({"x":3221,"z":3217,"item_id":526})",
       world,
       confirmed("Item collected into inventory"),
       {{{"type", "pickupItem"}, {"x", 3221}, {"z", 3217}, {"itemId", 526}}}},
      {"use_item_on_loc",
       R"({"item_slot":3,"x":3220,"z":3221,"loc_id":1276})",
       world,
       dispatched,
       {{{"type", "useItemOnLoc"}, {"itemSlot", 3}, {"x", 3220}, {"z", 3221}, {"locId", 1276}}}},
      {"use_item_on_npc",
       R"({"item_slot":2,"npc_index":12})",
       world,
       dispatched,
       {{{"type", "useItemOnNpc"}, {"itemSlot", 2}, {"npcIndex", 12}}}},
      {"use_item_on_item",
       R"({"source_slot":3,"target_slot":0})",
       world,
       dispatched,
       {{{"type", "useItemOnItem"}, {"sourceSlot", 3}, {"targetSlot", 0}}}},
      {"interact_loc",
       R"({"x":3222,"z":3214,"loc_id":10583,"option_index":2})",
       world,
       dispatched,
       {{{"type", "interactLoc"}, {"x", 3222}, {"z", 3214}, {"locId", 10583}, {"optionIndex", 2}}}},
      {"interact_npc",
       R"({"npc_index":12,"option_index":3})",
       world,
       dispatched,
       {{{"type", "interactNpc"}, {"npcIndex", 12}, {"optionIndex", 3}}}},
      {"inventory_action",
       R"({"slot":0,"option_index":2})",
       world,
       dispatched,
       {{{"type", "useInventoryItem"}, {"slot", 0}, {"optionIndex", 2}}}},
      {"inventory_action", R"({"slot":3,"drop":true})", world, dispatched, {{{"type", "dropItem"}, {"slot", 3}}}},
      {"logout", "{}", world, dispatched, {{{"type", "clickComponent"}, {"componentId", 2458}}}},
      // The tutorial area is 3050 to 3150 in both coordinates, bounds included; nothing is ever sent.
      {"skip_tutorial", "{}", world, outside_tutorial, {}},
      {"skip_tutorial", "{}", standing_at(3050, 3150), in_tutorial, {}},
      {"skip_tutorial", "{}", standing_at(3150, 3050), in_tutorial, {}},
      {"skip_tutorial", "{}", standing_at(3049, 3100), outside_tutorial, {}},
      {"skip_tutorial", "{}", standing_at(3151, 3100), outside_tutorial, {}},
      {"skip_tutorial", "{}", standing_at(3100, 3049), outside_tutorial, {}},
      {"skip_tutorial", "{}", standing_at(3100, 3151), outside_tutorial, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.arguments);
    // Each case is decoded as a host call and must pass `validate`, so a failure later in the case
    // comes from `execute`, not from decoding.
    auto call = vantorra_mcp::ToolCall::from_json({{"name", c.tool}, {"arguments", json::parse(c.arguments)}},
                                                  vantorra_mcp::ToolCall::From::host);
    ASSERT_TRUE(call) << call.error();
    ASSERT_TRUE(call->validate());
    vantorra_sdk::Client& bot = start(c.world);
    vantorra_mcp::ToolResult result = runner.run(vantorra_mcp::execute(bot, *call));
    // An error is folded into `{error, message}`, so the error code and the text must both match
    // the case's answer.
    EXPECT_EQ(result ? *result : failed(std::string(result.error().code()), result.error().message()), c.answer);
    // `sent()` must equal the whole expected list, so any extra action, or any action sent by a
    // refusing tool, fails the case.
    EXPECT_EQ(sent(), c.sent);
  }
}

TEST_F(ExecuteGameTools, SkipTutorialWithoutAPlayerIsNotInGame) {
  vantorra_sdk::Client& bot = start();
  // The world changes after the client has connected; `eventually` waits until the client has seen
  // the change, because otherwise `skip_tutorial` could still read the earlier state that has a
  // player.
  sim->edit([](json& s) {
    s["inGame"] = false;
    s["player"] = nullptr;
  });
  ASSERT_TRUE(eventually([&] {
    auto seen = bot.observe();
    return seen && !seen->player;
  }));
  auto call = vantorra_mcp::ToolCall::from_json({{"name", "skip_tutorial"}, {"arguments", json::object()}},
                                                vantorra_mcp::ToolCall::From::host);
  ASSERT_TRUE(call) << call.error();
  vantorra_mcp::ToolResult result = runner.run(vantorra_mcp::execute(bot, *call));
  ASSERT_FALSE(result);
  // With no player there are no coordinates to test against the tutorial area, so the tool fails
  // on its in-game check and sends nothing.
  EXPECT_EQ(result.error().message(), "precondition not met: not in game");
  EXPECT_TRUE(sent().empty());
}

}  // namespace
}  // namespace vantorra_test
