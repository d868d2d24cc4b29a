// Picking up ground items, using items on objects, NPCs and items, and the options of objects,
// NPCs and inventory items, through a real client against the fake gateway: each case asserts
// the answer and every action the world received.
#include <gtest/gtest.h>

#include "actions_fixture.hpp"
#include "server_process.hpp"

namespace vantorra_test {
namespace {

using nlohmann::json;
using namespace answers;
using vantorra_sdk::Client;

// The default world: inventory slot 0 an axe (options 2 "Wield", 5 "Drop"), slot 1 25 coins,
// slots 2 and 3 logs; slots 4 to 27 empty. On the ground 10 coins at 3223,3219 and bones at
// 3221,3217. A door 1535 at 3224,3218 (option 1), a tree 1276 at 3220,3221 (option 1), the
// banker NPC 12 (options 1 and 3).
class ActionsItems : public ActionsFixture {};

// One message covers both an open modal and an empty source slot. Cases with either condition
// cannot tell which check fired.
const std::string slot_refused = precondition("close modal and supply an occupied inventory slot");

// Opens an interface. The comma operator runs both assignments. Actions that need a free screen
// then fail before sending.
void modal_open(json& s, Policies&) { s["modalOpen"] = true, s["modalInterface"] = 5292; }
// Each option's opIndex is what actions send, not its position in the list. Tests rely on that to
// show a position is refused.
json options(std::initializer_list<std::pair<const char*, int>> entries) {
  json list = json::array();
  for (const auto& [text, op] : entries) list.push_back({{"text", text}, {"opIndex", op}});
  return list;
}

// A pickup needs a ground item with that id on exactly that tile. It is confirmed when the
// inventory total of the id rises, whether onto a stack or into a free slot, and it times out on
// pickup_wait otherwise.
TEST_F(ActionsItems, PickupItem) {
  using namespace std::chrono_literals;
  auto pickup = [](std::int32_t x, std::int32_t z, std::int32_t id) {
    return [=](Client& c) { return c.pickup_item(x, z, id); };
  };
  auto sent_pickup = [](int x, int z, int id) {
    return json{{"type", "pickupItem"}, {"x", x}, {"z", z}, {"itemId", id}};
  };
  const std::string collected = "confirmed: Item collected into inventory";
  const std::string not_observed = precondition("ground item not observed");
  // Acknowledged but never applied, so the inventory never changes.
  const auto ignored = [](json&, Policies& p) { p.ignored_types = {"pickupItem"}; };
  // As the coins land on their stack, as many coins leave it: the total never rises.
  const auto total_stays = [](json&, Policies& p) {
    // After every action the coin stack is reset to 25. The 10 coins picked up never add to the
    // total, so confirmation never comes.
    p.on_action = [](const json&, json& s) { s["inventory"][1]["count"] = 25; };
  };
  const auto never_arrives = timing_out(&vantorra_sdk::Timings::pickup_wait);
  run_cases(default_state(),
            {
                {"onto the stack of its id", {}, pickup(3223, 3219, 995), collected, {sent_pickup(3223, 3219, 995)}},
                {"into a free slot", {}, pickup(3221, 3217, 526), collected, {sent_pickup(3221, 3217, 526)}},
                {"the id on another tile only", {}, pickup(3223, 3218, 995), not_observed, {}},
                {"another id on the tile", {}, pickup(3223, 3219, 526), not_observed, {}},
                {"the total never rises",
                 total_stays,
                 pickup(3223, 3219, 995),
                 timed_out,
                 {sent_pickup(3223, 3219, 995)},
                 Cancel::Never,
                 {},
                 never_arrives},
                {"the item never arrives",
                 ignored,
                 pickup(3223, 3219, 995),
                 timed_out,
                 {sent_pickup(3223, 3219, 995)},
                 Cancel::Never,
                 {},
                 never_arrives},
                {"cancelled while waiting",
                 ignored,
                 pickup(3223, 3219, 995),
                 cancelled,
                 {sent_pickup(3223, 3219, 995)},
                 Cancel::AfterSending},
                {"refused by the game client",
                 [](json&, Policies& p) { p.reject_types = {"pickupItem"}; },
                 pickup(3223, 3219, 995),
                 rejected,
                 {sent_pickup(3223, 3219, 995)}},
            });

  {
    // The inner scope starts a second client for this one case, after run_cases has finished with
    // its own.
    SCOPED_TRACE("shown by the first observation after the acknowledgement");
    // The acknowledgement goes out once the client holds a state that shows the pickup (the
    // 10 coins on its stack of 25), and the wait has no time: only its test of the first
    // observation can confirm.
    vantorra_sdk::Timings no_wait = patient();
    // With no wait time, only the first observation after the acknowledgement can confirm the
    // pickup.
    no_wait.pickup_wait = 0ms;
    Client& bot = start(default_state(), {}, no_wait);
    // The gateway applies actions but does not acknowledge them itself. The test then chooses when
    // the acknowledgement arrives.
    gateway->set_ack(FakeGateway::Ack::Never);
    // The call runs in the background, so the test can watch the state before releasing the
    // acknowledgement.
    auto result = runner.start(bot.pickup_item(3223, 3219, 995));
    // Waits until the client sees more than 25 coins, i.e. the pickup applied while still
    // unacknowledged. Sending the acknowledgement earlier would test the zero wait against a state
    // without the pickup.
    ASSERT_TRUE(eventually(
        [&] {
          auto seen = bot.observe();
          return seen && seen->count(995) > 25;
        },
        30s));
    // Acknowledges the first recorded action as successful. The client then checks the state it
    // already holds, which shows 35 coins.
    gateway->send_text(FakeGateway::action_result(gateway->action_ids().at(0), true));
    EXPECT_EQ(describe(result.get()), collected);
    EXPECT_EQ(sent(), std::vector<json>{sent_pickup(3223, 3219, 995)});
  }
}

// The source slot must be occupied and no modal open. The object must match both id and tile, but
// its reach and options are not checked. Success is never confirmed.
TEST_F(ActionsItems, UseItemOnLoc) {
  auto use = [](std::int32_t slot, std::int32_t x, std::int32_t z, std::int32_t id) {
    return [=](Client& c) { return c.use_item_on_loc(slot, x, z, id); };
  };
  const json on_tree = {{"type", "useItemOnLoc"}, {"itemSlot", 0}, {"x", 3220}, {"z", 3221}, {"locId", 1276}};
  // nearbyLocs[1] is the tree 1276. The use is still sent when it is out of reach and offers
  // nothing.
  const auto tree_out_of_reach = [](json& s, Policies&) {
    s["nearbyLocs"][1]["reachable"] = false, s["nearbyLocs"][1]["distance"] = 40.0;
    s["nearbyLocs"][1]["optionsWithIndex"] = json::array();
  };
  run_cases(
      default_state(),
      {
          {"on an object", {}, use(0, 3220, 3221, 1276), unconfirmed, {on_tree}},
          {"on an object out of reach without options",
           tree_out_of_reach,
           use(0, 3220, 3221, 1276),
           unconfirmed,
           {on_tree}},
          {"the id on another tile", {}, use(0, 3220, 3222, 1276), precondition("target object not observed"), {}},
          {"another id on the tile", {}, use(0, 3220, 3221, 1535), precondition("target object not observed"), {}},
          {"an empty slot", {}, use(4, 3220, 3221, 1276), slot_refused, {}},
          {"a modal open", modal_open, use(0, 3220, 3221, 1276), slot_refused, {}},
      });
}

// The case with a modal open and an unknown NPC gets the slot message, so the modal and slot check
// runs before the NPC lookup.
TEST_F(ActionsItems, UseItemOnNpc) {
  auto use = [](std::int32_t slot, std::int32_t npc) {
    return [=](Client& c) { return c.use_item_on_npc(slot, npc); };
  };
  run_cases(default_state(), {
                                 {"on a known NPC",
                                  {},
                                  use(1, 12),
                                  unconfirmed,
                                  {{{"type", "useItemOnNpc"}, {"itemSlot", 1}, {"npcIndex", 12}}}},
                                 {"an unknown NPC", {}, use(1, 13), precondition("target NPC not observed"), {}},
                                 {"a modal open comes before the NPC", modal_open, use(1, 13), slot_refused, {}},
                                 {"an empty slot", {}, use(27, 12), slot_refused, {}},
                             });
}

// The source is checked first and gets the shared slot message. Only then must the target be
// occupied and differ from the source, otherwise it answers `distinct`.
TEST_F(ActionsItems, UseItemOnItem) {
  auto use = [](std::int32_t source, std::int32_t target) {
    return [=](Client& c) { return c.use_item_on_item(source, target); };
  };
  const std::string distinct = precondition("distinct occupied target slot required");
  run_cases(default_state(), {
                                 {"two occupied slots",
                                  {},
                                  use(0, 2),
                                  unconfirmed,
                                  {{{"type", "useItemOnItem"}, {"sourceSlot", 0}, {"targetSlot", 2}}}},
                                 {"the same occupied slot", {}, use(2, 2), distinct, {}},
                                 {"an empty target", {}, use(2, 5), distinct, {}},
                                 {"an empty source", {}, use(5, 2), slot_refused, {}},
                                 {"a modal open", modal_open, use(0, 2), slot_refused, {}},
                             });
}

// The option is matched by opIndex among all objects with that id on that tile. The first object
// lacking it does not end the search.
TEST_F(ActionsItems, InteractLoc) {
  auto interact = [](std::int32_t x, std::int32_t z, std::int32_t id, std::int32_t option) {
    return [=](Client& c) { return c.interact_loc(x, z, id, option); };
  };
  auto sent_interact = [](int x, int z, int id, int option) {
    return json{{"type", "interactLoc"}, {"x", x}, {"z", z}, {"locId", id}, {"optionIndex", option}};
  };
  const std::string not_observed = precondition("object or option not observed");
  // Gives the tree one option whose opIndex is 3 while its position is 0. Asking for 0 therefore
  // fails.
  const auto single_option_3 = [](json& s, Policies&) {
    s["nearbyLocs"][1]["optionsWithIndex"] = options({{"Chop down", 3}});
  };
  // Two trees on one tile: the first offers only option 2, the second option 4.
  const auto two_trees = [](json& s, Policies&) {
    // Copied before the edit, so the second tree keeps the original id and tile. Only its options
    // differ.
    json second = s["nearbyLocs"][1];
    s["nearbyLocs"][1]["optionsWithIndex"] = options({{"Examine", 2}});
    second["optionsWithIndex"] = options({{"Chop down", 4}});
    // Appended last, so the first tree on the tile offers only option 2 and the match must come
    // from the second.
    s["nearbyLocs"].push_back(second);
  };
  run_cases(
      default_state(),
      {
          {"an option by its opIndex",
           single_option_3,
           interact(3220, 3221, 1276, 3),
           unconfirmed,
           {sent_interact(3220, 3221, 1276, 3)}},
          {"the option's position is no opIndex", single_option_3, interact(3220, 3221, 1276, 0), not_observed, {}},
          {"the second of two objects offers it",
           two_trees,
           interact(3220, 3221, 1276, 4),
           unconfirmed,
           {sent_interact(3220, 3221, 1276, 4)}},
          {"neither of two objects offers it", two_trees, interact(3220, 3221, 1276, 1), not_observed, {}},
          {"the id on another tile", {}, interact(3221, 3221, 1276, 1), not_observed, {}},
          {"a door acknowledged, then gone",
           {},
           interact(3224, 3218, 1535, 1),
           unconfirmed,
           {sent_interact(3224, 3218, 1535, 1)}},
      });
}

// As with objects, options are matched by opIndex. All NPCs with the index are searched, and reach
// is not checked. The banker offers opIndex 1 and 3.
TEST_F(ActionsItems, InteractNpc) {
  auto interact = [](std::int32_t npc, std::int32_t option) {
    return [=](Client& c) { return c.interact_npc(npc, option); };
  };
  auto sent_interact = [](int npc, int option) {
    return json{{"type", "interactNpc"}, {"npcIndex", npc}, {"optionIndex", option}};
  };
  const std::string not_observed = precondition("NPC or option not observed");
  // Another NPC with the banker's index comes first and offers only option 1.
  const auto twin_first = [](json& s, Policies&) {
    // A copy of the banker with the same index, offering only opIndex 1.
    json twin = s["nearbyNpcs"][0];
    twin["optionsWithIndex"] = options({{"Talk-to", 1}});
    // Inserted at the front, so option 3 is found only by looking past the first NPC with index
    // 12.
    s["nearbyNpcs"].insert(s["nearbyNpcs"].begin(), twin);
  };
  // Moves the banker far off and marks it unreachable. The interaction is still sent.
  const auto far_away = [](json& s, Policies&) {
    s["nearbyNpcs"][0]["x"] = 3400, s["nearbyNpcs"][0]["reachable"] = false;
  };
  run_cases(
      default_state(),
      {
          {"an option by its opIndex", {}, interact(12, 3), unconfirmed, {sent_interact(12, 3)}},
          {"the option's position is no opIndex", {}, interact(12, 0), not_observed, {}},
          {"an option the NPC lacks", {}, interact(12, 2), not_observed, {}},
          {"the second NPC of that index offers it", twin_first, interact(12, 3), unconfirmed, {sent_interact(12, 3)}},
          {"far away and unreachable", far_away, interact(12, 1), unconfirmed, {sent_interact(12, 1)}},
          {"an unknown index", {}, interact(13, 1), not_observed, {}},
      });
}

// An empty option sends a drop and needs no published options. A given option must match an
// opIndex of the item. An open modal is reported before an empty slot.
TEST_F(ActionsItems, InventoryAction) {
  auto act = [](std::int32_t slot, std::optional<std::int32_t> option) {
    return [=](Client& c) { return c.inventory_action(slot, option); };
  };
  // Slot 2 holds logs. With no options left, it can still be dropped.
  const auto no_options = [](json& s, Policies&) { s["inventory"][2]["optionsWithIndex"] = json::array(); };
  run_cases(
      default_state(),
      {
          {"an option of the item",
           {},
           act(0, 2),
           unconfirmed,
           {{{"type", "useInventoryItem"}, {"slot", 0}, {"optionIndex", 2}}}},
          {"a drop", {}, act(1, std::nullopt), unconfirmed, {{{"type", "dropItem"}, {"slot", 1}}}},
          {"a drop of an item without options",
           no_options,
           act(2, std::nullopt),
           unconfirmed,
           {{{"type", "dropItem"}, {"slot", 2}}}},
          {"an option the item lacks", {}, act(1, 2), precondition("inventory option not observed"), {}},
          {"the option's position is no opIndex", {}, act(0, 0), precondition("inventory option not observed"), {}},
          {"an empty slot", {}, act(5, 5), precondition("inventory slot empty"), {}},
          {"a modal open and an empty slot",
           modal_open,
           act(5, std::nullopt),
           precondition("close the modal before inventory actions"),
           {}},
          {"cancelled before sending", {}, act(1, std::nullopt), cancelled_unsent, {}, Cancel::BeforeSending},
          {"refused by the game client",
           [](json&, Policies& p) { p.reject_all = true; },
           act(1, std::nullopt),
           rejected,
           {{{"type", "dropItem"}, {"slot", 1}}}},
      });
}

}  // namespace
}  // namespace vantorra_test
