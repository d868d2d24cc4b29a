/*
 * Tests bounded_view, which turns a types::State into the JSON observation, cutting long lists to
 * fixed lengths and reporting the uncut sizes of some lists under observationTotals. busy_state
 * fills every list just past its limit. The tests check how many entries are kept and which ones,
 * that texts are cut by character count rather than byte count, and that a state with no type-0
 * messages gives an empty array.
 */
#include <gtest/gtest.h>

#include "vantorra_sdk/detail/transport.hpp"
#include "vantorra_sdk/json/json.hpp"

namespace {

using namespace vantorra_sdk;
using namespace vantorra_sdk::detail;
using nlohmann::json;

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// Each list is just over its limit, for example 50 locs against 40 kept and 250 bank items against
// 100.
types::State busy_state() {
  types::State s;
  for (int i = 0; i < 50; ++i) s.nearby_locs.push_back({.id = i, .name = "loc"});
  for (int i = 0; i < 45; ++i) s.ground_items.push_back({.id = i, .name = "item", .count = 1});
  for (int i = 0; i < 35; ++i) s.nearby_npcs.push_back({.index = i, .name = "npc"});
  for (int i = 0; i < 31; ++i) s.nearby_players.push_back({.index = i, .name = "player"});
  for (int i = 0; i < 250; ++i) s.bank.items.push_back({.slot = i, .id = i, .name = "coins", .count = 1});
  // 17 messages of type 0 among 4 of type 2.
  for (int i = 0; i < 21; ++i) {
    // i % 5 == 4 marks i = 4, 9, 14 and 19 as type 2, which leaves 17 messages of type 0.
    int type = (i % 5 == 4) ? 2 : 0;
    s.game_messages.push_back({.text = "m" + std::to_string(i), .sender = "s", .type = type, .tick = i});
  }
  for (int i = 0; i < 17; ++i) s.recent_dialogs.push_back({.text = {"line"}, .tick = i, .interface_id = i});
  return s;
}

TEST(BoundedObservation, CutsLongListsAndGivesTheUncutTotals) {
  json view = bounded_view(busy_state());
  // Only these four lists are totaled; ground items, dialogs and messages are cut without a total.
  EXPECT_EQ(view["observationTotals"],
            json::parse(R"({"bankItems":250,"nearbyLocs":50,"nearbyNpcs":35,"nearbyPlayers":31})"));
  struct Case {
    const char* key;
    std::size_t kept;
  };
  for (const Case& c : {Case{"nearbyLocs", 40}, Case{"groundItems", 40}, Case{"nearbyNpcs", 30},
                        Case{"nearbyPlayers", 30}, Case{"recentDialogs", 15}}) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(view[c.key].size(), c.kept);
  }
  EXPECT_EQ(view["nearbyLocs"].back()["id"], 39) << "the first entries are kept, in order";
  // The ticks run 0 to 16, and the first 15 dialogs are kept, so the last one kept has tick 14.
  EXPECT_EQ(view["recentDialogs"].back()["tick"], 14);
  EXPECT_EQ(view["bank"]["items"].size(), 100u);

  // The last 10 of the 17 type-0 messages, in their order, none of type 2.
  std::vector<std::string> texts;
  for (const auto& m : view["gameMessages"]) texts.push_back(m["text"]);
  // The type-0 indices are 0 to 3, 5 to 8, 10 to 13, 15 to 18 and 20. The last ten of them run
  // from 8 to 20.
  EXPECT_EQ(texts, (std::vector<std::string>{"m8", "m10", "m11", "m12", "m13", "m15", "m16", "m17", "m18", "m20"}));

  // Nothing marks a cut, and "observationTotals" sorts between "nearbyPlayers" and "player".
  std::vector<std::string> keys;
  for (auto it = view.begin(); it != view.end(); ++it) keys.push_back(it.key());
  // The view has 19 top-level keys in all.
  EXPECT_EQ(keys.size(), 19u);
  auto at = std::find(keys.begin(), keys.end(), "observationTotals");
  ASSERT_NE(at, keys.end());
  EXPECT_EQ(*(at - 1), "nearbyPlayers");
  EXPECT_EQ(*(at + 1), "player");
  EXPECT_TRUE(view["player"].is_null());
}

TEST(BoundedObservation, CutsTextsByCharactersNotBytes) {
  types::State s;
  types::DialogEntry entry;
  for (int i = 0; i < 40; ++i) entry.text.push_back("line " + std::to_string(i));
  entry.text[0] = std::string(600, 'a');
  entry.text[1] = repeat("\xE2\x82\xAC", 500);  // 500 three-byte characters
  entry.text[2] = repeat("\xE2\x82\xAC", 501);
  s.recent_dialogs.push_back(entry);
  s.game_messages.push_back({.text = std::string(600, 't'), .sender = std::string(600, 's'), .type = 0});
  s.game_messages.push_back({.text = repeat("\xF0\x9F\x98\x80", 501), .sender = "x", .type = 0});

  json view = bounded_view(s);
  const json& lines = view["recentDialogs"][0]["text"];
  // The 40 lines of the dialog are cut to the first 30.
  ASSERT_EQ(lines.size(), 30u);
  EXPECT_EQ(lines[0], std::string(500, 'a'));
  EXPECT_EQ(lines[1], repeat("\xE2\x82\xAC", 500)) << "1500 bytes kept whole";
  // 501 characters are cut to 500, that is, 1503 bytes to 1500, with no character split.
  EXPECT_EQ(lines[2], repeat("\xE2\x82\xAC", 500));
  EXPECT_EQ(lines[29], "line 29");
  EXPECT_EQ(view["gameMessages"][0]["text"], std::string(500, 't'));
  EXPECT_EQ(view["gameMessages"][0]["sender"], std::string(600, 's')) << "the sender is not cut";
  // Each repeated unit is one multi-byte character, so the 501 units are cut to 500 whole ones.
  EXPECT_EQ(view["gameMessages"][1]["text"], repeat("\xF0\x9F\x98\x80", 500));
}

TEST(BoundedObservation, NoMessageOfTypeZeroLeavesAnEmptyList) {
  types::State s;
  for (int i = 0; i < 3; ++i) s.game_messages.push_back({.text = "chat", .sender = "p", .type = 2});
  json view = bounded_view(s);
  // Filtering by type can leave nothing, and the result is then an empty array, not null.
  EXPECT_EQ(view["gameMessages"], json::array());
  EXPECT_EQ(view["observationTotals"]["bankItems"], 0);
}

}  // namespace
