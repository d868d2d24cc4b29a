/*
 * Reads and writes observed game state as JSON, mainly by testing the exact outcome text. `Doc`
 * builds a JSON object key by key from raw value strings, so cases can drop, replace or repeat
 * members. `read_outcome` reduces a parse and a `types::read<State>` to "ok" or the reader's
 * message. `read_state` and `written` carry a state through the reader and then back through
 * `to_dynamic` and `json::write`. The cases cover missing, null, duplicate and unknown keys,
 * number ranges and kinds, and the positional array form that the readers also accept.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "vantorra_sdk/json/json.hpp"
#include "vantorra_sdk/world/records.hpp"

namespace {
namespace json = vantorra_sdk::json;
namespace types = vantorra_sdk::types;

// `VANTORRA_TEST_SOURCE_DIR` must be defined by the build. A file that cannot be opened yields an
// empty string rather than an exception. Binary mode keeps the bytes unchanged for the exact-text
// comparison against the written fixture.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(VANTORRA_TEST_SOURCE_DIR) + "/fixtures/" + name, std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

// A JSON object written member by member, so cases can drop, replace or repeat keys.
struct Doc {
  // Values are raw JSON text pasted verbatim by `text()`, and member order is kept. A key may
  // appear more than once, which is what the duplicate-field cases rely on.
  std::vector<std::pair<std::string, std::string>> members;

  // Replaces the value of the first member with that key, keeping its position, or appends when
  // the key is absent. Every builder returns a modified copy, so a shared `base` stays intact
  // across cases.
  Doc set(const std::string& key, const std::string& raw) const {
    Doc d = *this;
    for (auto& [k, v] : d.members)
      if (k == key) return v = raw, d;
    d.members.emplace_back(key, raw);
    return d;
  }
  // Unlike `set`, this always appends. `set("tick", ...).add("tick", ...)` therefore produces a
  // document with two `tick` members.
  Doc add(const std::string& key, const std::string& raw) const {
    Doc d = *this;
    d.members.emplace_back(key, raw);
    return d;
  }
  // Removes every member with that key, not only the first.
  Doc drop(const std::string& key) const {
    Doc d = *this;
    std::erase_if(d.members, [&](const auto& m) { return m.first == key; });
    return d;
  }
  std::string text() const {
    std::string out = "{";
    for (const auto& [k, v] : members) {
      // `out` starts as "{", so a size above 1 means a member has already been written and needs a
      // separating comma.
      if (out.size() > 1) out += ",";
      out += "\"" + k + "\":" + v;
    }
    return out + "}";
  }
};

// The ten required keys and nothing else.
Doc minimal_state() {
  // Dropping any one of these keys makes the reader fail with "missing field", as the presence
  // cases show. The other keys of `State` may be left out.
  return Doc{{{"tick", "1"},
              {"inGame", "false"},
              {"skills", "[]"},
              {"inventory", "[]"},
              {"nearbyLocs", "[]"},
              {"nearbyNpcs", "[]"},
              {"dialog", R"({"isOpen":false,"isWaiting":false,"options":[]})"},
              {"bank", R"({"isOpen":false,"items":[],"noteMode":false})"},
              {"modalOpen", "false"},
              {"modalInterface", "-1"}}};
}

const std::string controls = R"({"activeTab":3,"tabs":[],"components":[],"text":[]})";
const std::string loc = R"({"id":1,"name":"Door","x":1,"z":2,"level":0,"distance":1.5,"optionsWithIndex":[]})";
const std::string npc = R"({"index":1,"name":"Rat","x":1,"z":2,"optionsWithIndex":[]})";

// `body`, `colors` and `colorCounts` are checked against fixed lengths of 7, 5 and 5. `kits` is a
// nested list of lists whose inner lists may be any length.
std::string with_design(const std::string& body, const std::string& colors, const std::string& counts,
                        const std::string& kits = "[]") {
  return R"({"activeTab":-1,"tabs":[],"components":[],"text":[],"design":{"male":false,"body":)" + body +
         R"(,"colors":)" + colors + R"(,"kits":)" + kits + R"(,"colorCounts":)" + counts + "}}";
}

std::string read_outcome(const std::string& text) {
  auto value = json::parse(text);
  // The "parse: " prefix keeps a JSON syntax failure apart from the reader's own messages.
  if (!value) return "parse: " + value.error().message();
  auto state = types::read<types::State>(*value);
  return state ? std::string("ok") : state.error().message();
}

types::State read_state(const std::string& text) {
  auto value = json::parse(text);
  // On failure this records a test failure and falls back to a default `State`, so a caller
  // comparing fields reports a mismatch instead of stopping.
  EXPECT_TRUE(value) << text;
  auto state = types::read<types::State>(*value);
  EXPECT_TRUE(state) << text << " -> " << state.error().message();
  return state ? *state : types::State{};
}

std::string written(const types::State& state) { return json::write(types::to_dynamic(state)); }

// ---------------------------------------------------------------------------------------------

TEST(StateFixture, ReadsARealisticStateAndWritesEveryFieldBackSorted) {
  // The fixture wraps the state inside a message object under the "state" key, so the reader is
  // given only that member.
  auto message = json::parse(fixture("sdk_state_full.json"));
  ASSERT_TRUE(message);
  const json::Value* state_value = message->find("state");
  ASSERT_NE(state_value, nullptr);
  auto state = types::read<types::State>(*state_value);
  ASSERT_TRUE(state) << state.error().message();

  // A few values the readers must not bend.
  EXPECT_EQ(state->revision, std::optional<std::uint64_t>(18446744073709551615ULL));
  ASSERT_TRUE(state->player);
  EXPECT_EQ(state->player->world_x, 3222);
  EXPECT_FALSE(state->player->is_dead);
  EXPECT_EQ(state->inventory[1].options_with_index.size(), 0u);
  EXPECT_EQ(state->nearby_locs[0].distance, 1.0);
  EXPECT_EQ(state->nearby_locs[1].reachable, std::nullopt);
  EXPECT_EQ(state->nearby_locs[2].reachable, std::optional<bool>(false));
  EXPECT_EQ(state->nearby_locs[2].x, -5);
  EXPECT_EQ(state->dialog.options[0].component_id, std::optional<std::int32_t>(611));
  EXPECT_EQ(state->dialog.options[1].component_id, std::nullopt);
  ASSERT_TRUE(state->controls && state->controls->design);
  EXPECT_EQ(state->controls->design->kits[1][1].size(), 0u);
  EXPECT_EQ(state->game_messages[1].text, "hi \u00e9\u2713\ttab");
  EXPECT_TRUE(state->validate());
  EXPECT_EQ(state->count(4207), 2);

  std::string expected_text = fixture("state_full_written.json");
  while (!expected_text.empty() && expected_text.back() == '\n') expected_text.pop_back();
  const std::string text = written(*state);
  EXPECT_EQ(text, expected_text);

  // The written form reads back to the same state.
  EXPECT_EQ(read_state(text), *state);
}

TEST(StateWriter, MinimalStateCarriesAllKeysWithNullsAndEmptyLists) {
  // The writer emits every key of `State`, sorted by name, even when the input omitted it. Absent
  // optionals become null and defaulted lists become [].
  EXPECT_EQ(written(read_state(minimal_state().text())),
            R"({"bank":{"isOpen":false,"items":[],"noteMode":false},"controls":null,)"
            R"("dialog":{"isOpen":false,"isWaiting":false,"options":[],"pageId":null,"text":null},)"
            R"("equipment":[],"gameMessages":[],"groundItems":[],"inGame":false,"inventory":[],)"
            R"("modalInterface":-1,"modalOpen":false,"nearbyLocs":[],"nearbyNpcs":[],"nearbyPlayers":[],)"
            R"("player":null,"recentDialogs":[],"revision":null,"skills":[],"tick":1})");

  // Defaults are written like any value; a whole distance keeps a fraction part.
  auto state = read_state(minimal_state()
                              .set("player", R"(["bot",1,2,0,5,10])")
                              .set("nearbyLocs", R"([{"id":1,"name":"Tree","x":1,"z":2,"level":0,"distance":7,)"
                                                 R"("optionsWithIndex":[]}])")
                              .text());
  const std::string text = written(state);
  EXPECT_NE(text.find(R"("player":{"hp":5,"isDead":false,"level":0,"lifeId":0,"maxHp":10,"name":"bot",)"
                      R"("worldX":1,"worldZ":2})"),
            std::string::npos)
      << text;
  // The integer distance 7 is read as an f64 and written back as 7.0.
  EXPECT_NE(text.find(R"("nearbyLocs":[{"distance":7.0,"id":1,"level":0,"name":"Tree","optionsWithIndex":[],)"
                      R"("reachable":null,"x":1,"z":2}])"),
            std::string::npos)
      << text;

  types::State skills_only;
  // The initializer order is name, level, baseLevel, experience, as the written keys show: level
  // 15, baseLevel 16, experience 2411.
  skills_only.skills = {{"woodcutting", 15, 16, 2411}};
  EXPECT_EQ(json::write(types::to_dynamic(skills_only.skills)),
            R"([{"baseLevel":16,"experience":2411,"level":15,"name":"woodcutting"}])");
}

struct Case {
  std::string text;
  std::string outcome;
};

void expect_outcomes(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(read_outcome(c.text), c.outcome) << c.text;
}

TEST(StateReader, PresenceNullAndRepeatedKeys) {
  const Doc base = minimal_state();
  // This is the same document with its members in reverse order, to show that key order does not
  // affect reading.
  Doc reversed;
  for (auto it = base.members.rbegin(); it != base.members.rend(); ++it) reversed.members.push_back(*it);
  // When two required keys are missing, the error names `tick` before `inGame` and `inGame` before
  // `modalInterface`, matching the order in which they are listed. Keys are case-sensitive, so
  // "Tick" does not satisfy `tick`. Unknown keys such as "extra" are skipped whatever their
  // content.
  std::vector<Case> cases = {
      {base.text(), "ok"},
      {reversed.text(), "ok"},
      {base.drop("inGame").drop("tick").text(), "missing field `tick`"},
      {base.drop("modalInterface").drop("inGame").text(), "missing field `inGame`"},
      {base.drop("bank").text(), "missing field `bank`"},
      {base.set("player", "null").set("revision", "null").set("controls", "null").text(), "ok"},
      {base.set("tick", "1").add("tick", "\"x\"").text(), "duplicate field `tick`"},
      {base.drop("tick").add("Tick", "1").text(), "missing field `tick`"},
      {base.add("extra", R"({"deep":[[1,{"k":null}],"s",-1.5e300]})").text(), "ok"},
      {base.set("player", R"({"name":"bot","worldX":1,"worldZ":2,"level":0,"hp":1})").text(), "missing field `maxHp`"},
      {base.set("player", R"({"name":null,"worldX":1,"worldZ":2,"level":0,"hp":1,"maxHp":1})").text(),
       "invalid type: null, expected a string"},
      {base.set("player", "5").text(), "invalid type: integer `5`, expected struct Player"},
      {base.set("inGame", "0").text(), "invalid type: integer `0`, expected a boolean"},
      {base.set("dialog", R"({"isOpen":true,"options":[]})").text(), "missing field `isWaiting`"},
      {base.set("dialog", R"({"isOpen":true,"isWaiting":false,"options":[],"pageId":null,"text":null})").text(), "ok"},
      {base.set("dialog", R"({"isOpen":true,"isWaiting":false,"options":[{"index":1,"text":"Yes"}]})").text(), "ok"},
      {base.set("dialog", R"({"isOpen":true,"isWaiting":false,"options":[{"index":1,"componentId":3}]})").text(),
       "missing field `text`"},
      {base.set("dialog", R"({"isOpen":true,"isWaiting":false,"options":[true]})").text(),
       "invalid type: boolean `true`, expected struct DialogOption"},
      {base.set("inventory", R"([{"slot":0,"id":1,"name":"Logs","count":1}])").text(), "ok"},
      {base.set("nearbyLocs",
                "[" +
                    Doc{{{"id", "1"}, {"name", "\"a\""}, {"x", "1"}, {"z", "1"}, {"level", "0"}, {"distance", "1"}}}
                        .text() +
                    "]")
           .text(),
       "missing field `optionsWithIndex`"},
      {base.set("nearbyNpcs", R"([{"index":1,"name":"Rat","x":1,"z":2}])").text(), "missing field `optionsWithIndex`"},
      {base.set("nearbyLocs", "[" + loc + "]").set("nearbyNpcs", "[" + npc + "]").text(), "ok"},
      {base.set("bank", R"({"isOpen":1,"items":[],"noteMode":false})").text(),
       "invalid type: integer `1`, expected a boolean"},
      {base.set("bank", R"({"isOpen":true,"items":[],"noteMode":false,"tabs":{"a":[1,2]}})").text(), "ok"},
      {base.set("recentDialogs", R"([{"text":[],"tick":5,"interfaceId":3}])").text(), "ok"},
      {base.set("recentDialogs", R"([{"text":[1],"tick":5,"interfaceId":3}])").text(),
       "invalid type: integer `1`, expected a string"},
      {base.set("controls", controls).text(), "ok"},
      {base.set("controls",
                R"({"activeTab":3,"tabs":[{"index":1,"interfaceId":2,"index":1}],"components":[],"text":[]})")
           .text(),
       "duplicate field `index`"},
      {base.set("controls",
                R"({"activeTab":3,"tabs":[],"components":[{"id":1,"label":"x","button":true,"options":[]}],)"
                R"("text":[]})")
           .text(),
       "missing field `slots`"},
      {base.set("controls", with_design("[1,2,3,4,5,6,7]", "[1,2,3,4,5]", "[1,1,1,1,1]")).text(), "ok"},
      {base.set("controls", with_design("[1,2,3,4,5,6,7]", "[1,2,3,4,5]", "[1,1,1,1,1]", "[[[]],[],[[1],[2,3]],[]]"))
           .text(),
       "ok"},
      {base.set("controls", with_design("[1,2,3,4,5,6]", "[1,2,3,4,5]", "[1,1,1,1,1]")).text(),
       "invalid length 6, expected an array of length 7"},
      {base.set("controls", with_design("[1,2,3,4,5,6,7,8]", "[1,2,3,4,5]", "[1,1,1,1,1]")).text(),
       "invalid length 8, expected 7 elements in sequence"},
      {base.set("controls", with_design("[1,2,3,4,5,6,7]", "[1,2,3,4]", "[1,1,1,1,1]")).text(),
       "invalid length 4, expected an array of length 5"},
      {base.set("controls", with_design("[1,2,3,4,5,6,7]", "[1,2,3,4,5]", "[1,1,1,1,1,1]")).text(),
       "invalid length 6, expected 5 elements in sequence"},
      {base.set("controls", with_design("[1,2,3,4,5,6,7]", "[1,2,3,4,5]", "[1,1,1,1,1]", "[[1]]")).text(),
       "invalid type: integer `1`, expected a sequence"},
      {"\"state\"", "invalid type: string \"state\", expected struct State"},
      {"null", "invalid type: null, expected struct State"},
  };
  // The five defaulted lists may be left out but never given as null.
  for (const char* key : {"nearbyPlayers", "groundItems", "recentDialogs", "gameMessages", "equipment"}) {
    // For these five lists, null is a type error even though leaving the key out is accepted.
    cases.push_back({base.set(key, "null").text(), "invalid type: null, expected a sequence"});
    cases.push_back({base.set(key, "[]").text(), "ok"});
  }
  expect_outcomes(cases);
}

TEST(StateReader, NumberKinds) {
  const Doc base = minimal_state();
  // Both lambdas vary one number inside an otherwise valid state, so the outcome depends only on
  // that number's kind and range.
  auto inventory_count = [&](const std::string& count) {
    return base.set("inventory", R"([{"slot":0,"id":1,"name":"Logs","count":)" + count + "}]").text();
  };
  auto world_x = [&](const std::string& x) {
    return base.set("player", R"({"name":"bot","worldX":)" + x + R"(,"worldZ":2,"level":0,"hp":1,"maxHp":1})").text();
  };
  // An integer literal that fits in 64 bits but not in the target type gives "invalid value". One
  // beyond 64 bits is read as floating point and gives "invalid type": for example, 2^64 becomes
  // `1.8446744073709552e19`. Any literal with a fraction or an exponent, such as `1e3`, is
  // floating point even when whole. Item counts are i64, so 3000000000 is accepted. World
  // coordinates are i32.
  const std::vector<Case> cases = {
      {base.set("revision", "-1").text(), "invalid value: integer `-1`, expected u64"},
      {base.set("revision", "18446744073709551615").text(), "ok"},
      {base.set("revision", "18446744073709551616").text(),
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {base.set("revision", "1.0").text(), "invalid type: floating point `1.0`, expected u64"},
      {base.set("tick", "9223372036854775808").text(), "invalid value: integer `9223372036854775808`, expected i64"},
      {base.set("tick", "9223372036854775807").text(), "ok"},
      {base.set("tick", "-9223372036854775808").text(), "ok"},
      {base.set("tick", "-9223372036854775809").text(),
       "invalid type: floating point `-9.223372036854776e18`, expected i64"},
      {base.set("tick", "-5").text(), "ok"},
      {base.set("tick", "1e3").text(), "invalid type: floating point `1000.0`, expected i64"},
      {inventory_count("5"), "ok"},
      {inventory_count("3000000000"), "ok"},
      {inventory_count("5.0"), "invalid type: floating point `5.0`, expected i64"},
      {inventory_count("\"5\""), "invalid type: string \"5\", expected i64"},
      {world_x("2147483648"), "invalid value: integer `2147483648`, expected i32"},
      {world_x("2147483647"), "ok"},
      {world_x("-1"), "ok"},
      {world_x("-2147483649"), "invalid value: integer `-2147483649`, expected i32"},
      {world_x("1.5"), "invalid type: floating point `1.5`, expected i32"},
      {world_x("true"), "invalid type: boolean `true`, expected i32"},
      {base.set("controls", R"({"activeTab":2147483648,"tabs":[],"components":[],"text":[]})").text(),
       "invalid value: integer `2147483648`, expected i32"},
      {base.set("controls", R"({"activeTab":-1,"tabs":[],"components":[],"text":[]})").text(), "ok"},
      {base.set("nearbyLocs", R"([{"id":1,"name":"a","x":1,"z":1,"level":0,"distance":"1","optionsWithIndex":[]}])")
           .text(),
       "invalid type: string \"1\", expected f64"},
      {base.set("nearbyLocs", R"([{"id":1,"name":"a","x":1,"z":1,"level":0,"distance":-3,"optionsWithIndex":[]}])")
           .text(),
       "ok"},
  };
  expect_outcomes(cases);
}

TEST(StateReader, ArrayForm) {
  const Doc base = minimal_state();
  // Dialog in positional form: five elements, with the last two null.
  const std::string dialog = R"([false,false,[],null,null])";
  const std::string bank = R"([false,[],false])";
  const std::string tail = R"([],[],[],[],)" + dialog + "," + bank + ",false,-1";
  // Together with the four values after it and `tail`, this makes the 18 positions of `State`.
  // Each part is kept separate so cases can add or remove one element.
  const std::string six_defaulted = R"([],null,[],[],[],[])";
  // Too few elements yields "expected struct X with N elements", and too many yields "expected N
  // elements in sequence". Player accepts 6 to 8 elements and Item accepts 4 or 5. Dialog, Loc and
  // Controls need every position, but a trailing null is accepted where the field is optional.
  const std::vector<Case> cases = {
      {"[" + six_defaulted + ",1,null,false,null," + tail + "]", "ok"},
      {"[" + six_defaulted + ",1,null,false,null," + tail + ",0]",
       "invalid length 19, expected 18 elements in sequence"},
      {"[" + six_defaulted + ",1,null,false,null,[],[],[],[]," + dialog + "," + bank + ",false]",
       "invalid length 17, expected struct State with 18 elements"},
      {"[]", "invalid length 6, expected struct State with 18 elements"},
      {"[[],null]", "invalid length 6, expected struct State with 18 elements"},
      {"[null,null,[],[],[],[],1,null,false,null," + tail + "]", "invalid type: null, expected a sequence"},
      {base.set("player", R"(["bot",1,2,0,5,10])").text(), "ok"},
      {base.set("player", R"(["bot",1,2,0,5,10,true])").text(), "ok"},
      {base.set("player", R"(["bot",1,2,0,5,10,true,7,0])").text(),
       "invalid length 9, expected 8 elements in sequence"},
      {base.set("player", R"(["bot",1,2,0,5])").text(), "invalid length 5, expected struct Player with 8 elements"},
      {base.set("inventory", R"([[0,1,"Logs",1]])").text(), "ok"},
      {base.set("inventory", R"([[0,1,"Logs"]])").text(), "invalid length 3, expected struct Item with 5 elements"},
      {base.set("inventory", R"([[0,1,"Logs",1,[["Drop",5]]]])").text(), "ok"},
      {base.set("dialog", R"([true,false,[],null])").text(),
       "invalid length 4, expected struct Dialog with 5 elements"},
      {base.set("dialog", R"([true,false,[[1,"Yes"]],null,null])").text(),
       "invalid length 2, expected struct DialogOption with 3 elements"},
      {base.set("dialog", R"([true,false,[[1,"Yes",null]],"p",null])").text(), "ok"},
      {base.set("nearbyLocs", R"([[1,"Door",1,2,0,1.5,[]]])").text(),
       "invalid length 7, expected struct Loc with 8 elements"},
      {base.set("nearbyLocs", R"([[1,"Door",1,2,0,1.5,[],null]])").text(), "ok"},
      {base.set("nearbyLocs", R"([[1,"Door",1,2,0,1.5,null,null]])").text(), "invalid type: null, expected a sequence"},
      {base.set("controls", R"([-1,[[1,2]],[],["line"]])").text(),
       "invalid length 4, expected struct Controls with 5 elements"},
      {base.set("controls", R"([-1,[[1,2]],[],["line"],null])").text(), "ok"},
  };
  expect_outcomes(cases);

  // A six-element player fills `isDead` with false and `lifeId` with 0, as the struct comparison
  // shows.
  auto state = read_state(base.set("player", R"(["bot",1,2,0,5,10])").text());
  ASSERT_TRUE(state.player);
  EXPECT_EQ(*state.player, (types::Player{"bot", 1, 2, 0, 5, 10, false, 0}));
  // In the all-positional state, the null in `controls`' position must read as absent, and the
  // tick and modal interface values must land in their own fields.
  state = read_state("[" + six_defaulted + ",1,null,false,null," + tail + "]");
  EXPECT_FALSE(state.controls);
  EXPECT_EQ(state.tick, 1);
  EXPECT_EQ(state.modal_interface, -1);
}

}  // namespace
