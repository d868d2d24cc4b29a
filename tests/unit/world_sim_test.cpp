#include "world_sim.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {
using nlohmann::json;
using vantorra_test::Policies;
using vantorra_test::WorldSim;

// nlohmann::json objects iterate keys in sorted order, so the expected key lists below are
// alphabetical.
std::vector<std::string> keys_of(const json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// Builds an item record with the same keys as the default state's inventory entries. Options
// default to an empty array.
json item(int slot, int id, const std::string& name, std::int64_t count, json options = json::array()) {
  return {{"slot", slot}, {"id", id}, {"name", name}, {"count", count}, {"optionsWithIndex", std::move(options)}};
}
// The single option logs and bones are expected to carry once they reach the inventory.
const json drop = json::array({{{"text", "Drop"}, {"opIndex", 5}}});

TEST(WorldSimDefault, RecordsCarryEveryGatewayKey) {
  const json state = vantorra_test::default_state();
  struct Case {
    std::string pointer;
    std::vector<std::string> keys;
  };
  // The empty pointer selects the whole state.
  const Case cases[] = {
      {"",
       {"bank", "controls", "dialog", "equipment", "gameMessages", "groundItems", "inGame", "inventory",
        "modalInterface", "modalOpen", "nearbyLocs", "nearbyNpcs", "nearbyPlayers", "player", "recentDialogs",
        "revision", "skills", "tick"}},
      {"/player", {"hp", "isDead", "level", "lifeId", "maxHp", "name", "worldX", "worldZ"}},
      {"/skills/0", {"baseLevel", "experience", "level", "name"}},
      {"/inventory/0", {"count", "id", "name", "optionsWithIndex", "slot"}},
      {"/inventory/0/optionsWithIndex/0", {"opIndex", "text"}},
      {"/bank", {"isOpen", "items", "noteMode"}},
      {"/bank/items/0", {"count", "id", "name", "optionsWithIndex", "slot"}},
      {"/nearbyLocs/0", {"distance", "id", "level", "name", "optionsWithIndex", "reachable", "x", "z"}},
      {"/nearbyNpcs/0", {"index", "name", "optionsWithIndex", "reachable", "x", "z"}},
      {"/dialog", {"isOpen", "isWaiting", "options", "pageId", "text"}},
      {"/controls", {"activeTab", "components", "design", "tabs", "text"}},
      {"/controls/tabs/0", {"index", "interfaceId"}},
      {"/controls/components/4", {"button", "id", "label", "options", "slots"}},
      {"/controls/components/4/options/0", {"index", "text"}},
      {"/equipment/0", {"count", "id", "name", "optionsWithIndex", "slot"}},
      {"/groundItems/0", {"count", "id", "name", "x", "z"}},
  };
  // at throws on a missing path, so an absent record fails the test through the exception rather
  // than a mismatch.
  for (const auto& c : cases) EXPECT_EQ(keys_of(state.at(json::json_pointer(c.pointer))), c.keys) << c.pointer;
  EXPECT_EQ(keys_of(vantorra_test::character_designer()),
            (std::vector<std::string>{"body", "colorCounts", "colors", "kits", "male"}));
  // Distances are reals on the wire ("2.0"), never integers.
  for (const auto& loc : state["nearbyLocs"]) EXPECT_TRUE(loc["distance"].is_number_float());
  EXPECT_EQ(state["nearbyLocs"][0]["name"], "Door");
}

// One action on the default world: the state afterwards must equal the state before with exactly
// the listed changes (and the tick one further when the action was accepted).
TEST(WorldSim, ActionsChangeTheWorldByPolicy) {
  using Setup = std::function<void(Policies&, json&)>;
  using Change = std::function<void(json&)>;
  struct Case {
    std::string name;
    Setup setup;
    json action;
    bool accepted;
    Change change;
  };
  const Setup none = [](Policies&, json&) {};
  const Change nothing = [](json&) {};
  const json walk = {{"type", "walkTo"}, {"x", 3230}, {"z", 3225}, {"running", true}, {"reason", "Rust agent"}};
  const json open_door = {{"type", "interactLoc"}, {"x", 3224}, {"z", 3218}, {"locId", 1535}, {"optionIndex", 1}};
  auto with = [](Setup s) { return s; };
  // Returns a change that moves the expected player to (x, z); the comma operator runs both
  // assignments.
  auto at = [](int x, int z) { return [=](json& s) { s["player"]["worldX"] = x, s["player"]["worldZ"] = z; }; };
  auto bank = [](const char* type, int slot, std::int64_t amount) {
    return json{{"type", type}, {"slot", slot}, {"amount", amount}, {"reason", "Rust agent"}};
  };
  // Returns a setup that picks a bank-move policy and its extra amount, which defaults to 1.
  auto move = [](Policies::BankMove m, std::int64_t extra = 1) {
    return [=](Policies& p, json&) { p.bank_move = m, p.bank_extra = extra; };
  };
  auto pickup = [](int id, int x, int z) { return json{{"type", "pickupItem"}, {"x", x}, {"z", z}, {"itemId", id}}; };
  const Setup designer = [](Policies&, json& s) { s = vantorra_test::designer_state(); };
  const json chop = {{"type", "interactLoc"}, {"x", 3220}, {"z", 3221}, {"locId", 1276}, {"optionIndex", 1}};
  // Sets, rather than adds, the skill at index 2 to 25 experience per log.
  auto chopped = [](json& s, int logs) { s["skills"][2]["experience"] = 25 * logs; };
  // Appends logs at the given slot with the Drop option.
  auto logs_slot = [](json& s, int slot) { s["inventory"].push_back(item(slot, 1511, "Logs", 1, drop)); };
  auto use_booth = [](int option) {
    return json{{"type", "interactLoc"}, {"x", 3222}, {"z", 3214}, {"locId", 10583}, {"optionIndex", option}};
  };
  auto banker = [](int option) { return json{{"type", "interactNpc"}, {"npcIndex", 12}, {"optionIndex", option}}; };
  const Setup bank_closed = [](Policies&, json& s) { s["bank"]["isOpen"] = false; };
  const json design_action = {{"type", "setCharacterDesign"},
                              {"male", false},
                              {"body", {45, 56, 61, 67, 70, 79, 82}},
                              {"colors", {1, 2, 3, 4, 5}}};

  const std::vector<Case> cases = {
      // Walking.
      {"walk exact", none, walk, true, at(3230, 3225)},
      {"walk offset", with([](Policies& p, json&) { p.walk = Policies::Walk::Offset, p.walk_offset_z = -2; }), walk,
       true, at(3231, 3223)},
      {"walk to another plane",
       with([](Policies& p, json& s) { p.walk = Policies::Walk::OtherPlane, s["player"]["level"] = 3; }), walk, true,
       [&](json& s) { at(3230, 3225)(s), s["player"]["level"] = 0; }},
      {"walk with a new life", with([](Policies& p, json&) { p.walk = Policies::Walk::NewLife; }), walk, true,
       [&](json& s) { at(3230, 3225)(s), s["player"]["lifeId"] = 2; }},
      {"walk and die", with([](Policies& p, json&) { p.walk = Policies::Walk::Dies; }), walk, true,
       [](json& s) { s["player"]["isDead"] = true, s["player"]["hp"] = 0; }},
      {"walk stays", with([](Policies& p, json&) { p.walk = Policies::Walk::Stay; }), walk, true, nothing},
      // Doors and other locs.
      {"door vanishes", none, open_door, true, [](json& s) { s["nearbyLocs"].erase(0); }},
      {"door changes id", with([](Policies& p, json&) { p.door = Policies::Door::ChangeId; }), open_door, true,
       [](json& s) { s["nearbyLocs"][0]["id"] = 1536; }},
      {"door changes options", with([](Policies& p, json&) { p.door = Policies::Door::ChangeOptions; }), open_door,
       true,
       [](json& s) {
         s["nearbyLocs"][0]["optionsWithIndex"] = json::array({{{"text", "Close"}, {"opIndex", 1}}});
       }},
      {"door stuck", with([](Policies& p, json&) { p.door = Policies::Door::Stuck; }), open_door, true, nothing},
      {"door option in capitals",
       with([](Policies&, json& s) { s["nearbyLocs"][0]["optionsWithIndex"][0]["text"] = "OPEN"; }), open_door, true,
       [](json& s) { s["nearbyLocs"].erase(0); }},
      {"door option that only begins with open",
       with([](Policies&, json& s) { s["nearbyLocs"][0]["optionsWithIndex"][0]["text"] = "Open gate"; }), open_door,
       true, nothing},
      {"door at another tile", none,
       json{{"type", "interactLoc"}, {"x", 3225}, {"z", 3218}, {"locId", 1535}, {"optionIndex", 1}}, true, nothing},
      // Trees give logs and woodcutting experience; booths and bankers open the bank.
      {"tree chopped: logs in a slot of their own", none, chop, true, [&](json& s) { chopped(s, 1), logs_slot(s, 4); }},
      {"two logs, two slots", with([](Policies& p, json&) { p.logs_per_chop = 2; }), chop, true,
       [&](json& s) { chopped(s, 2), logs_slot(s, 4), logs_slot(s, 5); }},
      {"tree 3033 gives 2511, onto its stack",
       with([](Policies&, json& s) {
         s["nearbyLocs"][1]["id"] = 3033;
         s["inventory"].push_back(item(4, 2511, "Logs", 3, drop));
       }),
       json{{"type", "interactLoc"}, {"x", 3220}, {"z", 3221}, {"locId", 3033}, {"optionIndex", 1}}, true,
       [&](json& s) { chopped(s, 1), s["inventory"][4]["count"] = 4; }},
      {"logs of another id", with([](Policies& p, json&) { p.logs_id = 2511; }), chop, true,
       [&](json& s) { chopped(s, 1), s["inventory"].push_back(item(4, 2511, "Logs", 1, drop)); }},
      {"no room, no logs and no experience", with([](Policies&, json& s) {
         // Slots 4..27 filled leave no room, so the chop gives neither logs nor experience.
         for (int slot = 4; slot < 28; ++slot) s["inventory"].push_back(item(slot, 1205, "Bronze dagger", 1));
       }),
       chop, true, nothing},
      {"a tree chopped by another option", none,
       json{{"type", "interactLoc"}, {"x", 3220}, {"z", 3221}, {"locId", 1276}, {"optionIndex", 2}}, true, nothing},
      {"booth used quickly", bank_closed, use_booth(2), true, [](json& s) { s["bank"]["isOpen"] = true; }},
      {"booth option Bank in capitals",
       with([](Policies&, json& s) {
         s["bank"]["isOpen"] = false;
         s["nearbyLocs"][2]["optionsWithIndex"][0]["text"] = "BANK";
       }),
       use_booth(1), true, [](json& s) { s["bank"]["isOpen"] = true; }},
      {"booth option Use", bank_closed, use_booth(1), true, nothing},
      {"banker's Bank", bank_closed, banker(3), true, [](json& s) { s["bank"]["isOpen"] = true; }},
      {"banker's Talk-to", bank_closed, banker(1), true, nothing},
      {"bank stays closed",
       with([](Policies& p, json& s) { p.bank_stays_closed = true, s["bank"]["isOpen"] = false; }), banker(3), true,
       nothing},
      // Modal.
      {"modal closes", with([](Policies&, json& s) { s["modalOpen"] = true, s["modalInterface"] = 3559; }),
       json{{"type", "closeModal"}}, true, [](json& s) { s["modalOpen"] = false, s["modalInterface"] = -1; }},
      {"modal stays open", with([](Policies& p, json& s) { p.modal_stays_open = true, s["modalOpen"] = true; }),
       json{{"type", "closeModal"}}, true, nothing},
      // Bank: stackable coins join a stack; logs and oak logs take one inventory slot per item.
      {"deposit a whole stack", none, bank("bankDeposit", 1, 25), true,
       [](json& s) { s["inventory"].erase(1), s["bank"]["items"][0]["count"] = 1025; }},
      {"deposit an item new to the bank", none, bank("bankDeposit", 2, 1), true,
       [](json& s) {
         // The bank has no logs yet, so a new entry is appended at bank slot 2.
         s["inventory"].erase(2);
         s["bank"]["items"].push_back(item(2, 1511, "Logs", 1, drop));
       }},
      {"withdraw unstackables one slot each", none, bank("bankWithdraw", 1, 3), true,
       [](json& s) {
         // Three oak logs leave the bank stack (40 to 37) and take inventory slots 4, 5 and 6, one
         // each.
         s["bank"]["items"][1]["count"] = 37;
         for (int slot : {4, 5, 6}) s["inventory"].push_back(item(slot, 1521, "Oak logs", 1));
       }},
      {"withdraw onto a stack", none, bank("bankWithdraw", 0, 100), true,
       [](json& s) { s["bank"]["items"][0]["count"] = 900, s["inventory"][1]["count"] = 125; }},
      {"withdraw into the first free slot",
       with([](Policies&, json& s) { s["inventory"].erase(1), s["inventory"][0]["slot"] = 1; }),
       bank("bankWithdraw", 0, 7), true,
       [](json& s) { s["bank"]["items"][0]["count"] = 993, s["inventory"].push_back(item(0, 995, "Coins", 7)); }},
      {"withdraw unstackables into the room left", with([](Policies&, json& s) {
         // Filling slots 4..25 leaves only 26 and 27, so just two of the five requested move, and
         // the bank goes from 40 to 38.
         for (int slot = 4; slot < 26; ++slot) s["inventory"].push_back(item(slot, 1205, "Bronze dagger", 1));
       }),
       bank("bankWithdraw", 1, 5), true,
       [](json& s) {
         s["bank"]["items"][1]["count"] = 38;
         for (int slot : {26, 27}) s["inventory"].push_back(item(slot, 1521, "Oak logs", 1));
       }},
      {"withdraw a new stackable into a full inventory", with([](Policies&, json& s) {
         for (int slot = 4; slot < 28; ++slot) s["inventory"].push_back(item(slot, 1205, "Bronze dagger", 1));
         // Runes are stackable but have no inventory stack to join and no free slot, so nothing
         // moves.
         s["bank"]["items"].push_back(item(2, 561, "Nature rune", 50));
       }),
       bank("bankWithdraw", 2, 5), true, nothing},
      {"at most one per batch", move(Policies::BankMove::One), bank("bankWithdraw", 0, 100), true,
       [](json& s) { s["bank"]["items"][0]["count"] = 999, s["inventory"][1]["count"] = 26; }},
      {"more moved than asked, from the next stack", move(Policies::BankMove::TooMany), bank("bankDeposit", 2, 1), true,
       [](json& s) {
         // TooMany with extra 1 moves two logs, one from slot 2 and one from the next entry.
         // Erasing index 2 twice removes both.
         s["inventory"].erase(2), s["inventory"].erase(2);
         s["bank"]["items"].push_back(item(2, 1511, "Logs", 2, drop));
       }},
      {"more moved than the source holds", move(Policies::BankMove::TooMany, 5), bank("bankDeposit", 1, 25), true,
       [](json& s) { s["inventory"].erase(1), s["bank"]["items"][0]["count"] = 1025; }},
      {"lists out of step", move(Policies::BankMove::OutOfStep, 30), bank("bankWithdraw", 0, 100), true,
       [](json& s) { s["bank"]["items"][0]["count"] = 900, s["inventory"][1]["count"] = 95; }},
      {"nothing moves", move(Policies::BankMove::Nothing), bank("bankWithdraw", 0, 100), true, nothing},
      {"closed bank moves nothing", with([](Policies&, json& s) { s["bank"]["isOpen"] = false; }),
       bank("bankDeposit", 1, 25), true, nothing},
      {"empty slot moves nothing", none, bank("bankWithdraw", 7, 1), true, nothing},
      {"bank closes after the batch", with([](Policies& p, json&) { p.bank_closes_after = 1; }),
       bank("bankWithdraw", 0, 100), true,
       [](json& s) {
         // The batch completes normally and then the bank closes.
         s["bank"]["items"][0]["count"] = 900, s["inventory"][1]["count"] = 125, s["bank"]["isOpen"] = false;
       }},
      // Interface controls and the character designer.
      {"tab shown", none, json{{"type", "setTab"}, {"tabIndex", 6}}, true,
       [](json& s) { s["controls"]["activeTab"] = 6; }},
      {"tab not published", none, json{{"type", "setTab"}, {"tabIndex", 9}}, true, nothing},
      {"design shown", designer, design_action, true,
       [&](json& s) {
         // Only male, body and colors are copied into the shown design; other design keys are
         // unchanged.
         for (const char* key : {"male", "body", "colors"}) s["controls"]["design"][key] = design_action[key];
       }},
      {"design without a designer", none, design_action, true, nothing},
      {"design accepted", designer, json{{"type", "acceptCharacterDesign"}}, true,
       [](json& s) { s["modalOpen"] = false, s["modalInterface"] = -1, s["controls"]["design"] = nullptr; }},
      {"accepting without a designer", none, json{{"type", "acceptCharacterDesign"}}, true, nothing},
      // Ground items and equipment move into the inventory: onto a stack of the id, else a free slot.
      {"pickup onto a stack", none, pickup(995, 3223, 3219), true,
       [](json& s) { s["groundItems"].erase(0), s["inventory"][1]["count"] = 35; }},
      {"pickup into a free slot", none, pickup(526, 3221, 3217), true,
       [](json& s) { s["groundItems"].erase(1), s["inventory"].push_back(item(4, 526, "Bones", 1, drop)); }},
      {"pickup of unstackables, one slot each",
       with([](Policies&, json& s) { s["groundItems"][1] = {{"id", 1511}, {"name", "Logs"}, {"count", 2},
                                                            {"x", 3221}, {"z", 3217}}; }),
       pickup(1511, 3221, 3217), true,
       [](json& s) {
         s["groundItems"].erase(1);
         for (int slot : {4, 5}) s["inventory"].push_back(item(slot, 1511, "Logs", 1, drop));
       }},
      {"pickup on another tile", none, pickup(526, 3221, 3218), true, nothing},
      {"pickup into a full inventory", with([](Policies&, json& s) {
         for (int slot = 4; slot < 28; ++slot) s["inventory"].push_back(item(slot, 1205, "Bronze dagger", 1));
       }),
       pickup(526, 3221, 3217), true, nothing},
      {"pickup ignored", with([](Policies& p, json&) { p.ignored_types = {"pickupItem"}; }), pickup(995, 3223, 3219),
       true, nothing},
      {"worn item removed", none, json{{"type", "useEquipmentItem"}, {"slot", 3}, {"optionIndex", 1}}, true,
       [](json& s) { s["equipment"].erase(0), s["inventory"].push_back(item(4, 1277, "Bronze sword", 1, drop)); }},
      {"worn item given another option", none, json{{"type", "useEquipmentItem"}, {"slot", 3}, {"optionIndex", 2}},
       true, nothing},
      // Everything else is accepted and changes only the tick; refusals change nothing.
      {"other actions", none, json{{"type", "dropItem"}, {"slot", 0}}, true, nothing},
      {"reject everything", with([](Policies& p, json&) { p.reject_all = true; }), walk, false, nothing},
      {"reject one type", with([](Policies& p, json&) { p.reject_types = {"bankDeposit"}; }),
       bank("bankDeposit", 1, 25), false, nothing},
      {"other types still pass", with([](Policies& p, json&) { p.reject_types = {"bankDeposit"}; }),
       bank("bankWithdraw", 0, 100), true,
       [](json& s) { s["bank"]["items"][0]["count"] = 900, s["inventory"][1]["count"] = 125; }},
      {"no type", none, json{{"x", 1}}, false, nothing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Policies policies;
    json state = vantorra_test::default_state();
    c.setup(policies, state);
    // Expected is copied after setup, so only the action's effects count as changes.
    json expected = state;
    c.change(expected);
    if (c.accepted) expected["tick"] = expected["tick"].get<std::int64_t>() + 1;
    // The sim is built after setup so that it sees the adjusted state and policies.
    WorldSim sim(state, policies);
    EXPECT_EQ(sim.apply(c.action), c.accepted);
    EXPECT_EQ(sim.state(), expected);
    // Refused actions are logged too, so there is always exactly one entry.
    ASSERT_EQ(sim.log().size(), 1u);
    EXPECT_EQ(sim.log()[0].action, c.action);
    EXPECT_EQ(sim.log()[0].accepted, c.accepted);
  }
}

// A dialogue whose pages keep their id and options and change only their text, then another page,
// then the end; the guards are recorded as sent.
TEST(WorldSim, ScriptedDialoguePages) {
  // The first two pages share id and options and differ only in text. Only the "No" choice has a
  // componentId.
  const json cont = json::array({{{"index", 0}, {"text", "Click here to continue"}, {"componentId", 41}}});
  const json choice =
      json::array({{{"index", 1}, {"text", "Yes"}}, {{"index", 2}, {"text", "No"}, {"componentId", 7}}});
  const std::vector<json> pages = {vantorra_test::dialog_page("npc:1", "Hello there.", cont),
                                   vantorra_test::dialog_page("npc:1", "Nice weather.", cont),
                                   vantorra_test::dialog_page("npc:2", "Want a boat?", choice)};
  json state = vantorra_test::default_state();
  state["dialog"] = pages[0];
  Policies policies;
  // Each click shows the next queued page. Once the queue is empty, clicks show a closed dialog.
  policies.dialog_pages = {pages[1], pages[2]};
  WorldSim sim(state, policies);

  const json guard1 = {{"pageId", "npc:1"}, {"componentId", 41}};
  const json guard2 = {{"pageId", "npc:2"}, {"componentId", 7}};
  // The fourth click carries no guard, which is recorded as null.
  const json clicks[] = {
      {{"type", "clickDialogOption"}, {"optionIndex", 0}, {"guard", guard1}, {"reason", "Rust agent"}},
      {{"type", "clickDialogOption"}, {"optionIndex", 0}, {"guard", guard1}, {"reason", "Rust agent"}},
      {{"type", "clickDialogOption"}, {"optionIndex", 2}, {"guard", guard2}, {"reason", "Rust agent"}},
      {{"type", "clickDialogOption"}, {"optionIndex", 0}, {"reason", "Rust agent"}},
  };
  const json shown_after[] = {pages[1], pages[2], vantorra_test::closed_dialog(), vantorra_test::closed_dialog()};
  for (std::size_t i = 0; i < std::size(clicks); ++i) {
    EXPECT_TRUE(sim.apply(clicks[i]));
    EXPECT_EQ(sim.state()["dialog"], shown_after[i]) << i;
  }
  EXPECT_EQ(sim.dialog_guards(), (std::vector<json>{guard1, guard1, guard2, nullptr}));
  // Four accepted clicks add 4 ticks to the default state's tick.
  EXPECT_EQ(sim.state()["tick"], 104);
}

// A route: the n-th walk follows the plan, later ones the standing policy; the hook sees every
// accepted action after the built-in reaction, and the log keeps refusals too.
TEST(WorldSim, WalkPlanHookAndLog) {
  Policies policies;
  // The first walk follows Exact and the second NewLife. The third has no plan entry and falls
  // back to Stay.
  policies.walk_plan = {Policies::Walk::Exact, Policies::Walk::NewLife};
  policies.walk = Policies::Walk::Stay;
  policies.reject_types = {"setTab"};
  std::vector<json> seen_positions;
  // The hook runs after the built-in reaction, so it sees the moved position, and it may change
  // state itself.
  policies.on_action = [&](const json& action, json& state) {
    seen_positions.push_back({state["player"]["worldX"], state["player"]["worldZ"]});
    if (action["type"] == "useInventoryItem") state["modalOpen"] = true, state["modalInterface"] = 3559;
  };
  WorldSim sim(vantorra_test::default_state(), policies);
  auto walk = [](int x, int z) { return json{{"type", "walkTo"}, {"x", x}, {"z", z}, {"running", true}}; };

  EXPECT_TRUE(sim.apply(walk(3230, 3218)));
  EXPECT_TRUE(sim.apply(walk(3240, 3218)));
  // The refused setTab neither reaches the hook nor changes activeTab, which stays 3.
  EXPECT_FALSE(sim.apply(json{{"type", "setTab"}, {"tabIndex", 6}}));
  EXPECT_TRUE(sim.apply(walk(3250, 3218)));
  EXPECT_TRUE(sim.apply(json{{"type", "useInventoryItem"}, {"slot", 0}, {"optionIndex", 2}}));

  const json player = sim.state()["player"];
  // The third walk stayed, so the player remains at the second target.
  EXPECT_EQ(player["worldX"], 3240);
  EXPECT_EQ(player["lifeId"], 2);
  EXPECT_EQ(sim.state()["modalInterface"], 3559);
  EXPECT_EQ(sim.state()["controls"]["activeTab"], 3);
  // Four accepted actions give four entries. The last two repeat 3240 because the third walk
  // stayed put.
  EXPECT_EQ(seen_positions, (std::vector<json>{{3230, 3218}, {3240, 3218}, {3240, 3218}, {3240, 3218}}));
  EXPECT_EQ(sim.action_types(), (std::vector<std::string>{"walkTo", "walkTo", "setTab", "walkTo", "useInventoryItem"}));
  std::vector<bool> accepted;
  for (const auto& entry : sim.log()) accepted.push_back(entry.accepted);
  EXPECT_EQ(accepted, (std::vector<bool>{true, true, false, true, true}));
}

TEST(WorldSim, SnapshotMessageIsCompactWithTheTypeFirst) {
  // Built from an empty object; edit changes the state directly, with no action and no tick.
  WorldSim sim(json::object());
  sim.edit([](json& s) {
    s["tick"] = 7;
    s["nearbyLocs"] = json::array({{{"distance", 3.0}, {"name", "Gate \"east\""}}});
    s["player"] = nullptr;
  });
  // The type comes first, state keys are sorted, and stateReceivedAt comes last. 3.0 stays a float
  // and the quote is escaped, all without spaces.
  EXPECT_EQ(
      sim.snapshot_message(1700000000123),
      R"({"type":"sdk_state","state":{"nearbyLocs":[{"distance":3.0,"name":"Gate \"east\""}],"player":null,"tick":7},"stateReceivedAt":1700000000123})");
}
}  // namespace
