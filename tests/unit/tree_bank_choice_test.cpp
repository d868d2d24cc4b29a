// Which tree a chop uses and which booth or banker opens the bank, decided on one observation.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "vantorra_sdk/client/actions.hpp"

namespace {

using namespace vantorra_sdk;
using types::Loc;
using types::Npc;
using types::OptionEntry;
using types::State;

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();
// The single chop option has index 1, which is why the expected strings end with option 1.
const std::vector<OptionEntry> chop = {{"Chop down", 1}};

Loc loc(std::int32_t id, std::string name, std::int32_t x, double distance, std::vector<OptionEntry> options,
        std::optional<bool> reachable = true) {
  // z is fixed at 3200 and level at 0. Both `describe` overloads check z, so only x tells trees
  // apart in the expected strings.
  return Loc{id, std::move(name), x, 3200, 0, distance, std::move(options), reachable};
}
Loc tree(std::int32_t x, double distance, std::string name = "Tree", std::optional<bool> reachable = true) {
  // Id 1276 is expected to yield log item 1511. Only id 3033 maps to 2511 in these cases.
  return loc(1276, std::move(name), x, distance, chop, reachable);
}
Npc npc(std::int32_t index, std::vector<OptionEntry> options, std::optional<bool> reachable = true) {
  // Every banker shares the name "Banker" and a position, so only index, options and reachability
  // tell them apart.
  return Npc{index, "Banker", 3000, 3200, std::move(options), reachable};
}

// Each inventory entry is a stack of one with item 1511 in slots 0 to n-1. This lets the fullness
// cases count entries: 27 leaves room and 28 is full.
State with(std::vector<Loc> locs, std::vector<Npc> npcs = {}, std::size_t inventory = 0) {
  State s;
  s.nearby_locs = std::move(locs);
  s.nearby_npcs = std::move(npcs);
  for (std::size_t i = 0; i < inventory; ++i)
    s.inventory.push_back({static_cast<std::int32_t>(i), 1511, "Logs", 1, {}});
  return s;
}

// "interactLoc <x> <locId> <optionIndex> -> <logs id>" or "error: <message>".
std::string describe(const Result<actions::Chop>& chosen) {
  // Prefixing errors lets successes and failures share one expected-string column in the case
  // tables.
  if (!chosen) return "error: " + chosen.error().message();
  const auto& a = chosen->interaction;
  EXPECT_EQ(a.z, 3200);
  return "interactLoc " + std::to_string(a.x) + " " + std::to_string(a.loc_id) + " " + std::to_string(a.option_index) +
         " -> " + std::to_string(chosen->logs_id);
}

// "interactLoc <x> <locId> <optionIndex>", "interactNpc <index> <optionIndex>" or "error: <message>".
std::string describe(const Result<protocol::Action>& chosen) {
  if (!chosen) return "error: " + chosen.error().message();
  if (const auto* l = std::get_if<protocol::Action::InteractLoc>(&chosen->kind)) {
    EXPECT_EQ(l->z, 3200);
    return "interactLoc " + std::to_string(l->x) + " " + std::to_string(l->loc_id) + " " +
           std::to_string(l->option_index);
  }
  if (const auto* n = std::get_if<protocol::Action::InteractNpc>(&chosen->kind))
    return "interactNpc " + std::to_string(n->npc_index) + " " + std::to_string(n->option_index);
  // No case expects this string, so any other action kind makes the comparison fail.
  return "another action";
}

// The expectations are these. Only trees named "tree" (ignoring ASCII case) that are reachable as
// exactly true count. The smallest distance in IEEE total order wins, so -0.0 beats +0.0, a
// positive NaN is last and a negative NaN is first. Ties go to the earlier listed tree. Only the
// chosen tree's options are searched for an exact "chop down".
TEST(TreeChoice, NearestReachableTreeByTotalOrderOfDistance) {
  const std::string no_tree = "error: precondition not met: no reachable tree observed";
  const std::string no_chop = "error: precondition not met: no chop option observed";
  struct Case {
    const char* name;
    State state;
    std::string chosen;
  };
  // Tracing "a nearer tree listed later": the distances are 3.0, 3.0 and 2.5. The first 3.0 wins
  // the tie, then 2.5 is smaller, so x=3 is chosen.
  const Case cases[] = {
      {"one tree", with({tree(1, 3.0)}), "interactLoc 1 1276 1 -> 1511"},
      {"names match ignoring ASCII case", with({tree(1, 3.0, "TREE"), tree(2, 2.0, "tReE")}),
       "interactLoc 2 1276 1 -> 1511"},
      {"neither a longer name nor a trailing blank",
       with({tree(1, 1.0, "Oak tree"), tree(2, 1.0, "Tree "), tree(3, 1.0, "Tree stump"), tree(4, 1.0, " tree")}),
       no_tree},
      {"unknown or false reachability is never chosen",
       with({tree(1, 0.5, "Tree", std::nullopt), tree(2, 0.5, "Tree", false), tree(3, 9.0)}),
       "interactLoc 3 1276 1 -> 1511"},
      {"only unreachable trees", with({tree(1, 0.5, "Tree", std::nullopt), tree(2, 0.5, "Tree", false)}), no_tree},
      {"nothing nearby", with({}), no_tree},
      {"equal distances: the first listed", with({tree(1, 3.0), tree(2, 3.0)}), "interactLoc 1 1276 1 -> 1511"},
      {"a nearer tree listed later", with({tree(1, 3.0), tree(2, 3.0), tree(3, 2.5)}), "interactLoc 3 1276 1 -> 1511"},
      {"-0.0 comes before +0.0", with({tree(1, 0.0), tree(2, -0.0)}), "interactLoc 2 1276 1 -> 1511"},
      {"+0.0 listed after -0.0 loses", with({tree(1, -0.0), tree(2, 0.0)}), "interactLoc 1 1276 1 -> 1511"},
      {"a positive NaN comes after every number", with({tree(1, nan), tree(2, inf)}), "interactLoc 2 1276 1 -> 1511"},
      {"a negative NaN comes before every number", with({tree(1, -inf), tree(2, -nan)}),
       "interactLoc 2 1276 1 -> 1511"},
      {"a tree at a positive NaN alone is still a candidate", with({tree(1, nan)}), "interactLoc 1 1276 1 -> 1511"},
      {"the first chop option of the tree, ignoring ASCII case",
       with({loc(1276, "Tree", 1, 1.0, {{"Examine", 0}, {"Chop-down", 2}, {"CHOP DOWN", 3}, {"Chop down", 4}})}),
       "interactLoc 1 1276 3 -> 1511"},
      {"the nearest tree lacks a chop option: no other tree is tried",
       with({tree(1, 5.0), loc(1277, "Tree", 2, 1.0, {{"Examine", 0}})}), no_chop},
      {"tree id 3033 yields item 2511", with({loc(3033, "Tree", 1, 1.0, chop)}), "interactLoc 1 3033 1 -> 2511"},
      {"neighbouring ids yield item 1511", with({loc(3032, "Tree", 1, 1.0, chop), loc(3034, "Tree", 2, 2.0, chop)}),
       "interactLoc 1 3032 1 -> 1511"},
      {"27 inventory entries leave room", with({tree(1, 3.0)}, {}, 27), "interactLoc 1 1276 1 -> 1511"},
      {"28 inventory entries are full", with({tree(1, 3.0)}, {}, 28), "error: precondition not met: inventory full"},
      {"fullness is checked before the trees", with({}, {}, 28), "error: precondition not met: inventory full"},
  };
  for (const Case& c : cases) {
    // The loop runs all cases in one test, and the trace names the failing case in each message.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(actions::choose_chop(c.state)), c.chosen);
  }
}

TEST(TreeChoice, FullnessCountsEntriesNotItems) {
  State s = with({tree(1, 3.0)}, {}, 27);
  // 2147483647 is the largest `int32_t` count. A single large stack must still count as one entry
  // toward the limit.
  s.inventory[0].count = 2147483647;  // one big stack is still one entry
  EXPECT_TRUE(actions::choose_chop(s).has_value());
  // This 28th entry fills the inventory even though its item id equals the logs being chopped.
  s.inventory.push_back({27, 1511, "Logs", 1, {}});
  auto full = actions::choose_chop(s);
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error().message(), "precondition not met: inventory full")
      << "even though the logs would join an existing stack";
}

// The expectations are these. Objects are scanned first, in list order regardless of distance. An
// object qualifies when reachable is exactly true and it has an option equal to "bank" or
// "use-quickly" ignoring ASCII case, and the earlier such option is used. NPCs are searched only
// after that, and only a "Bank" option counts.
TEST(BankChoice, ObjectsBeforeNpcsInListOrder) {
  // The failure message includes a fixed bank coordinate to walk to.
  const std::string nothing =
      "error: precondition not met: no reachable bank observed; walk to the bank at (3092,3243)";
  // "Use" is not a bank option, so "Use-quickly" at index 2 is chosen from this list.
  const std::vector<OptionEntry> use_then_quick = {{"Use", 1}, {"Use-quickly", 2}};
  const std::vector<OptionEntry> npc_bank = {{"Talk-to", 1}, {"Bank", 3}};
  struct Case {
    const char* name;
    State state;
    std::string chosen;
  };
  const Case cases[] = {
      {"Use, then Use-quickly: Use-quickly", with({loc(10583, "Bank booth", 1, 4.0, use_then_quick)}),
       "interactLoc 1 10583 2"},
      {"Bank, then Use-quickly: Bank", with({loc(10583, "Bank booth", 1, 4.0, {{"Bank", 4}, {"Use-quickly", 2}})}),
       "interactLoc 1 10583 4"},
      {"option texts ignore ASCII case only",
       with({loc(10583, "Bank booth", 1, 4.0, {{"Bank ", 1}, {"Use quickly", 2}, {"USE-QUICKLY", 5}})}),
       "interactLoc 1 10583 5"},
      {"a far booth before a near banker",
       with({loc(10583, "Bank booth", 1, 30.0, use_then_quick)}, {npc(12, npc_bank)}), "interactLoc 1 10583 2"},
      {"list order, not distance, among objects",
       with({loc(10583, "Bank booth", 1, 30.0, use_then_quick), loc(10584, "Bank chest", 2, 1.0, {{"Bank", 1}})}),
       "interactLoc 1 10583 2"},
      {"an unreachable booth and a reachable banker",
       with({loc(10583, "Bank booth", 1, 1.0, use_then_quick, false)}, {npc(12, npc_bank)}), "interactNpc 12 3"},
      {"a booth of unknown reachability and a reachable banker",
       with({loc(10583, "Bank booth", 1, 1.0, use_then_quick, std::nullopt)}, {npc(12, npc_bank)}), "interactNpc 12 3"},
      {"objects without a bank option are passed over",
       with({loc(1535, "Door", 1, 1.0, {{"Open", 1}}), loc(10583, "Bank booth", 2, 1.0, {}),
             loc(10584, "Bank booth", 3, 4.0, use_then_quick)}),
       "interactLoc 3 10584 2"},
      {"an NPC counts only with a Bank option", with({}, {npc(7, {{"Use-quickly", 2}}), npc(12, npc_bank)}),
       "interactNpc 12 3"},
      {"the first reachable banker in list order",
       with({}, {npc(5, npc_bank, std::nullopt), npc(6, npc_bank, false), npc(12, npc_bank), npc(13, {{"Bank", 1}})}),
       "interactNpc 12 3"},
      {"nothing qualifies",
       with({loc(10583, "Bank booth", 1, 1.0, use_then_quick, false), loc(1535, "Door", 2, 1.0, {{"Open", 1}})},
            {npc(12, npc_bank, false), npc(13, {{"Talk-to", 1}})}),
       nothing},
      {"nothing nearby", with({}), nothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // `choose_bank` returns a general protocol action, so the second `describe` overload tells loc
    // interactions from NPC interactions.
    EXPECT_EQ(describe(actions::choose_bank(c.state)), c.chosen);
  }
}

}  // namespace
