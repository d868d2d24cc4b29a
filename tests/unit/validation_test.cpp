/*
 * Tests State::validate by starting from one valid in-game state, applying a single change per
 * case, and checking whether validation accepts the result. Every refusal must be a Protocol error
 * with one fixed message. The cases sit one value on each side of the limits on list lengths,
 * coordinates, ids, slots, counts and byte lengths. They also pin down fields that validate leaves
 * unchecked. A last test checks State::count, which sums the counts of one item id over inventory
 * entries only.
 */
#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "vantorra_sdk/world/types.hpp"

namespace {
namespace types = vantorra_sdk::types;
using vantorra_sdk::Error;

// Arguments fill slot, id, name, count and options in that order. The name is always "Logs" and
// the options are always empty.
types::Item item(std::int32_t slot, std::int32_t id, std::int64_t count) { return {slot, id, "Logs", count, {}}; }

// A valid in-game state with one entry in every checked list.
types::State valid_state() {
  // Every value here sits inside the limits probed below: player tile (3222, 3218), level 0, hp 10
  // of 10, and one entry in each bounded list. A case can therefore move a single field across one
  // limit.
  types::State s;
  s.tick = 100;
  s.in_game = true;
  s.player = types::Player{"bot", 3222, 3218, 0, 10, 10, false, 1};
  s.inventory = {item(0, 4101, 1)};
  s.bank.items = {item(0, 4000, 100)};
  s.ground_items = {{4522, "Bones", 1, 3224, 3217}};
  s.nearby_players = {{5, "Oakleaf", 3221, 3219, 126}};
  types::Controls c;
  c.active_tab = 3;
  c.tabs = {{3, 602}};
  c.components = {{602, "Inventory", false, {{1, "Use"}}, {0, 27}}};
  c.text = {"Click here"};
  types::Design d;
  // Two kit lists of seven id lists each: the first holds {1, 2} seven times, the second seven
  // empty lists. The kit cases show that exactly two lists of exactly seven are required.
  d.kits = {std::vector<std::vector<std::int32_t>>(7, {1, 2}), std::vector<std::vector<std::int32_t>>(7)};
  // Five counts, each within the 1..256 range the colour-count cases probe.
  d.color_counts = {12, 16, 16, 6, 8};
  c.design = d;
  s.controls = c;
  return s;
}

// change mutates a fresh copy of the valid state; valid is the expected outcome of validate on
// that copy.
struct Case {
  std::string name;
  std::function<void(types::State&)> change;
  bool valid;
};

template <class T>
std::vector<T> copies(std::size_t n, const T& value) {
  return std::vector<T>(n, value);
}

// Slots run 0..n-1, so the length cases trip only the length limit and never the duplicate-slot
// rule.
std::vector<types::Item> distinct_slots(std::size_t n) {
  std::vector<types::Item> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(item(static_cast<std::int32_t>(i), 1, 1));
  return out;
}

// Component ids run 0..n-1, for the same reason with the duplicate-id rule.
std::vector<types::Component> distinct_components(std::size_t n) {
  std::vector<types::Component> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back({static_cast<std::int32_t>(i), "c", true, {}, {}});
  return out;
}

void run(const std::vector<Case>& cases) {
  // The base must pass, so that each refusal below is caused by its own change alone.
  ASSERT_TRUE(valid_state().validate());
  for (const auto& c : cases) {
    // A new copy for each case keeps changes from adding up across cases.
    types::State s = valid_state();
    c.change(s);
    auto result = s.validate();
    EXPECT_EQ(result.has_value(), c.valid) << c.name;
    if (!result) {
      // Every failing rule yields the same kind and message, so only validity tells the cases
      // apart.
      EXPECT_EQ(result.error().kind(), Error::Kind::Protocol) << c.name;
      EXPECT_EQ(result.error().message(), "gateway protocol violation: invalid world state") << c.name;
    }
  }
}

// These dereference the optionals that valid_state sets. Cases that reset the player or controls
// do not call them afterwards.
auto& player(types::State& s) { return *s.player; }
auto& controls(types::State& s) { return *s.controls; }
auto& design(types::State& s) { return *s.controls->design; }

TEST(StateValidate, TopLevelAndListLengths) {
  run({
      {"tick 0", [](auto& s) { s.tick = 0; }, true},
      {"tick -1", [](auto& s) { s.tick = -1; }, false},
      {"not in game, no player", [](auto& s) { s.in_game = false, s.player.reset(); }, true},
      {"in game, no player", [](auto& s) { s.player.reset(); }, false},
      {"inventory 28", [](auto& s) { s.inventory = distinct_slots(28); }, true},
      {"inventory 29", [](auto& s) { s.inventory = distinct_slots(29); }, false},
      {"bank 1000", [](auto& s) { s.bank.items = distinct_slots(1000); }, true},
      {"bank 1001", [](auto& s) { s.bank.items = distinct_slots(1001); }, false},
      {"ground items 10000", [](auto& s) { s.ground_items = copies(10000, s.ground_items[0]); }, true},
      {"ground items 10001", [](auto& s) { s.ground_items = copies(10001, s.ground_items[0]); }, false},
      {"recent dialogs 256", [](auto& s) { s.recent_dialogs = copies(256, types::DialogEntry{}); }, true},
      {"recent dialogs 257", [](auto& s) { s.recent_dialogs = copies(257, types::DialogEntry{}); }, false},
      {"locs 10000", [](auto& s) { s.nearby_locs = copies(10000, types::Loc{}); }, true},
      {"locs 10001", [](auto& s) { s.nearby_locs = copies(10001, types::Loc{}); }, false},
      {"npcs 2048", [](auto& s) { s.nearby_npcs = copies(2048, types::Npc{}); }, true},
      {"npcs 2049", [](auto& s) { s.nearby_npcs = copies(2049, types::Npc{}); }, false},
      {"players 2048", [](auto& s) { s.nearby_players = copies(2048, s.nearby_players[0]); }, true},
      {"players 2049", [](auto& s) { s.nearby_players = copies(2049, s.nearby_players[0]); }, false},
      {"skills 32", [](auto& s) { s.skills = copies(32, types::Skill{}); }, true},
      {"skills 33", [](auto& s) { s.skills = copies(33, types::Skill{}); }, false},
      {"dialog options 256", [](auto& s) { s.dialog.options = copies(256, types::DialogOption{}); }, true},
      {"dialog options 257", [](auto& s) { s.dialog.options = copies(257, types::DialogOption{}); }, false},
      // Unbounded lists and unchecked values.
      {"5000 messages, 100 equipment",
       [](auto& s) {
         // Neither list has a length limit. Equipment entries also pass with slot -1, id -1 and
         // count 0, so they are not held to the inventory's item rules.
         s.game_messages = copies(5000, types::GameMessage{"hi", "x", 0, 1});
         s.equipment = copies(100, item(-1, -1, 0));
       },
       true},
      {"unchecked values",
       [](auto& s) {
         // Each value here is outside a range enforced elsewhere in this file, yet the state still
         // passes, because these fields are not checked.
         s.nearby_locs = {{-1, "x", INT32_MIN, INT32_MAX, -7, -1.0, {}, std::nullopt}};
         s.nearby_npcs = {{-1, "y", INT32_MAX, INT32_MIN, {}, true}};
         s.nearby_players[0].combat_level = -5;
         s.skills = {{"attack", -1, -1, -1}};
         s.recent_dialogs = {{{std::string(100000, 'x')}, -1, -1}};
         s.revision = 0;
         s.modal_interface = INT32_MIN;
         design(s).body = {-1, -1, -1, -1, -1, -1, -1};
         design(s).colors = {999, -1, 0, 0, 0};
         design(s).kits[0][0] = {INT32_MIN, INT32_MAX};
         s.controls->components[0].options = {{-1, std::string(5000, 'o')}};
       },
       true},
  });
}

TEST(StateValidate, PlayerAndNearbyPlayers) {
  run({
      {"worldX 0", [](auto& s) { player(s).world_x = 0; }, true},
      {"worldX 16383", [](auto& s) { player(s).world_x = 16383; }, true},
      {"worldX 16384", [](auto& s) { player(s).world_x = 16384; }, false},
      {"worldX -1", [](auto& s) { player(s).world_x = -1; }, false},
      {"worldZ 16383", [](auto& s) { player(s).world_z = 16383; }, true},
      {"worldZ 16384", [](auto& s) { player(s).world_z = 16384; }, false},
      {"worldZ INT32_MIN", [](auto& s) { player(s).world_z = INT32_MIN; }, false},
      {"level 3", [](auto& s) { player(s).level = 3; }, true},
      {"level 4", [](auto& s) { player(s).level = 4; }, false},
      {"level -1", [](auto& s) { player(s).level = -1; }, false},
      {"maxHp 1", [](auto& s) { player(s).max_hp = 1; }, true},
      {"maxHp 0", [](auto& s) { player(s).max_hp = 0; }, false},
      {"hp 0", [](auto& s) { player(s).hp = 0; }, true},
      {"hp -1", [](auto& s) { player(s).hp = -1; }, false},
      {"hp above maxHp", [](auto& s) { player(s).hp = 99, player(s).max_hp = 10; }, true},
      {"player checked when not in game", [](auto& s) { s.in_game = false, player(s).level = 4; }, false},
      {"name 24 bytes", [](auto& s) { s.nearby_players[0].name = std::string(24, 'a'); }, true},
      {"name 25 bytes", [](auto& s) { s.nearby_players[0].name = std::string(25, 'a'); }, false},
      // 13 characters, 25 bytes.
      {"name 25 bytes, fewer characters",
       [](auto& s) {
         // One ASCII byte plus 12 two-byte é gives 25 bytes but only 13 characters. It is refused,
         // since the bytes exceed 24.
         std::string name = "a";
         for (int i = 0; i < 12; ++i) name += "\u00e9";
         s.nearby_players[0].name = name;
       },
       false},
      {"name 24 bytes, 12 characters",
       [](auto& s) {
         std::string name;
         for (int i = 0; i < 12; ++i) name += "\u00e9";
         s.nearby_players[0].name = name;
       },
       true},
      {"index 2047", [](auto& s) { s.nearby_players[0].index = 2047; }, true},
      {"index 2048", [](auto& s) { s.nearby_players[0].index = 2048; }, false},
      {"index -1", [](auto& s) { s.nearby_players[0].index = -1; }, false},
      {"x 16384", [](auto& s) { s.nearby_players[0].x = 16384; }, false},
      {"z -1", [](auto& s) { s.nearby_players[0].z = -1; }, false},
      {"a later player fails",
       [](auto& s) {
         // Only the second entry is out of range, so every entry is checked, not just the first.
         s.nearby_players.push_back(s.nearby_players[0]);
         s.nearby_players.back().z = 16384;
       },
       false},
  });
}

TEST(StateValidate, Controls) {
  run({
      {"no controls", [](auto& s) { s.controls.reset(); }, true},
      {"no design", [](auto& s) { controls(s).design.reset(); }, true},
      {"tabs 14",
       [](auto& s) {
         // Up to 14 tabs are allowed. activeTab may be -1 or 0..13, tab index 0..13, and interface
         // ids 0..65535.
         controls(s).tabs = copies(14, types::Tab{0, 0});
       },
       true},
      {"tabs 15",
       [](auto& s) {
         controls(s).tabs = copies(15, types::Tab{0, 0});
       },
       false},
      {"components 512", [](auto& s) { controls(s).components = distinct_components(512); }, true},
      {"components 513", [](auto& s) { controls(s).components = distinct_components(513); }, false},
      {"text 100 lines", [](auto& s) { controls(s).text = copies(100, std::string("x")); }, true},
      {"text 101 lines", [](auto& s) { controls(s).text = copies(101, std::string("x")); }, false},
      {"line 4000 bytes",
       [](auto& s) {
         // Text may hold up to 100 lines of up to 4000 bytes each. An empty line is allowed.
         controls(s).text = {"", std::string(4000, 'x')};
       },
       true},
      {"line 4001 bytes",
       [](auto& s) {
         controls(s).text = {"", std::string(4001, 'x')};
       },
       false},
      {"activeTab -1", [](auto& s) { controls(s).active_tab = -1; }, true},
      {"activeTab 13", [](auto& s) { controls(s).active_tab = 13; }, true},
      {"activeTab -2", [](auto& s) { controls(s).active_tab = -2; }, false},
      {"activeTab 14", [](auto& s) { controls(s).active_tab = 14; }, false},
      {"component id 0", [](auto& s) { controls(s).components[0].id = 0; }, true},
      {"component id 65535", [](auto& s) { controls(s).components[0].id = 65535; }, true},
      {"component id 65536", [](auto& s) { controls(s).components[0].id = 65536; }, false},
      {"component id -1", [](auto& s) { controls(s).components[0].id = -1; }, false},
      {"component id twice",
       [](auto& s) {
         // The ids become 0, 1, 2, and the last is then reset to 0, which repeats the first.
         auto& comps = controls(s).components;
         comps = distinct_components(3);
         comps[2].id = 0;
       },
       false},
      {"label 4000 bytes", [](auto& s) { controls(s).components[0].label = std::string(4000, 'l'); }, true},
      {"label 4001 bytes", [](auto& s) { controls(s).components[0].label = std::string(4001, 'l'); }, false},
      {"options 5", [](auto& s) { controls(s).components[0].options = copies(5, types::ComponentOption{}); }, true},
      {"options 6", [](auto& s) { controls(s).components[0].options = copies(6, types::ComponentOption{}); }, false},
      {"slots 1000", [](auto& s) { controls(s).components[0].slots = copies(1000, 999); }, true},
      {"slots 1001", [](auto& s) { controls(s).components[0].slots = copies(1001, 0); }, false},
      {"slot 1000",
       [](auto& s) {
         // 0 is in range, but 1000 is not, so the whole component fails.
         controls(s).components[0].slots = {0, 1000};
       },
       false},
      {"slot -1", [](auto& s) { controls(s).components[0].slots = {-1}; }, false},
      {"tab index 13", [](auto& s) { controls(s).tabs[0].index = 13; }, true},
      {"tab index 14", [](auto& s) { controls(s).tabs[0].index = 14; }, false},
      {"tab index -1", [](auto& s) { controls(s).tabs[0].index = -1; }, false},
      {"tab interface 65535", [](auto& s) { controls(s).tabs[0].interface_id = 65535; }, true},
      {"tab interface 65536", [](auto& s) { controls(s).tabs[0].interface_id = 65536; }, false},
      {"tab interface -1", [](auto& s) { controls(s).tabs[0].interface_id = -1; }, false},
      {"3 kit lists", [](auto& s) { design(s).kits.push_back(design(s).kits[0]); }, false},
      {"1 kit list", [](auto& s) { design(s).kits.pop_back(); }, false},
      {"kit list of 6", [](auto& s) { design(s).kits[1].pop_back(); }, false},
      {"kit list of 8", [](auto& s) { design(s).kits[0].emplace_back(); }, false},
      {"256 kit ids", [](auto& s) { design(s).kits[1][6] = copies(256, 1); }, true},
      {"257 kit ids", [](auto& s) { design(s).kits[1][6] = copies(257, 1); }, false},
      {"colour count 1 and 256",
       [](auto& s) {
         // Colour counts may lie anywhere in 1..256 inclusive.
         design(s).color_counts = {1, 256, 1, 256, 1};
       },
       true},
      {"colour count 0", [](auto& s) { design(s).color_counts[4] = 0; }, false},
      {"colour count 257", [](auto& s) { design(s).color_counts[0] = 257; }, false},
      {"colour count negative", [](auto& s) { design(s).color_counts[2] = -3; }, false},
  });
}

TEST(StateValidate, GroundItemsInventoryAndBank) {
  run({
      {"ground id 0", [](auto& s) { s.ground_items[0].id = 0; }, true},
      {"ground id -1", [](auto& s) { s.ground_items[0].id = -1; }, false},
      {"ground count 0", [](auto& s) { s.ground_items[0].count = 0; }, false},
      {"ground count max", [](auto& s) { s.ground_items[0].count = 2147483647; }, true},
      {"ground count max+1", [](auto& s) { s.ground_items[0].count = 2147483648; }, false},
      {"ground x 16383", [](auto& s) { s.ground_items[0].x = 16383; }, true},
      {"ground x 16384", [](auto& s) { s.ground_items[0].x = 16384; }, false},
      {"ground z -1", [](auto& s) { s.ground_items[0].z = -1; }, false},
      {"inventory slot 27", [](auto& s) { s.inventory[0].slot = 27; }, true},
      {"inventory slot 28", [](auto& s) { s.inventory[0].slot = 28; }, false},
      {"inventory slot -1", [](auto& s) { s.inventory[0].slot = -1; }, false},
      {"inventory count 0", [](auto& s) { s.inventory[0].count = 0; }, false},
      {"inventory count max", [](auto& s) { s.inventory[0].count = 2147483647; }, true},
      {"inventory count max+1", [](auto& s) { s.inventory[0].count = 2147483648; }, false},
      {"inventory count 3000000000", [](auto& s) { s.inventory[0].count = 3000000000; }, false},
      {"inventory id -1", [](auto& s) { s.inventory[0].id = -1; }, false},
      {"inventory slot twice",
       [](auto& s) {
         // Slot 4 repeats at the first and last entries, not side by side, so duplicates are found
         // anywhere in the list.
         s.inventory = {item(4, 1, 1), item(0, 2, 1), item(4, 3, 1)};
       },
       false},
      {"bank slot 5000", [](auto& s) { s.bank.items[0].slot = 5000; }, true},
      {"bank slot INT32_MAX", [](auto& s) { s.bank.items[0].slot = INT32_MAX; }, true},
      {"bank slot -1", [](auto& s) { s.bank.items[0].slot = -1; }, false},
      {"bank count 0", [](auto& s) { s.bank.items[0].count = 0; }, false},
      {"bank count max", [](auto& s) { s.bank.items[0].count = 2147483647; }, true},
      {"bank count max+1", [](auto& s) { s.bank.items[0].count = 2147483648; }, false},
      {"bank id -1", [](auto& s) { s.bank.items[0].id = -1; }, false},
      {"bank slot twice",
       [](auto& s) {
         // The repeated bank slot 9000 is above any inventory limit and is still caught.
         s.bank.items = {item(7, 1, 1), item(9000, 1, 1), item(9000, 2, 1)};
       },
       false},
      {"same slot in inventory and bank",
       [](auto& s) {
         // Slots must be unique within each list; the same slot in both lists is fine.
         s.inventory = distinct_slots(28);
         s.bank.items = distinct_slots(28);
       },
       true},
  });
}

TEST(StateCount, SumsInventoryEntriesOfOneItem) {
  types::State s = valid_state();
  // For id 4207 the inventory entries give 5 + 7 = 12. The 100 in the bank and the 1 worn are not
  // counted.
  s.inventory = {item(0, 4207, 5), item(3, 4000, 1000), item(9, 4207, 7)};
  s.bank.items = {item(0, 4207, 100)};
  s.equipment = {item(3, 4207, 1)};
  EXPECT_EQ(s.count(4207), 12);
  EXPECT_EQ(s.count(4000), 1000);
  EXPECT_EQ(s.count(1), 0);
  s.inventory = distinct_slots(28);
  for (auto& i : s.inventory) i.count = 2147483647;
  // 28 × 2147483647 = 60129542116 needs more than 32 bits, so the sum must be kept in 64 bits.
  EXPECT_EQ(s.count(1), 28LL * 2147483647LL);
  // An empty inventory counts 0 for any id.
  EXPECT_EQ(types::State{}.count(0), 0);
}

}  // namespace
