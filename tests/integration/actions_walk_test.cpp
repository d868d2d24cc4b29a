// Walking a collision-map route with doors, through a real client against the fake gateway.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "actions_fixture.hpp"
#include "collision_doc.hpp"
#include "server_process.hpp"

namespace vantorra_test {
namespace {

using nlohmann::json;
using vantorra_sdk::CancellationToken;
using Walk = Policies::Walk;

// An open field around the start tile 3222,3218 on plane 0, with doors on the given tiles of
// row 3218, each in the west side of its tile.
std::string field(std::vector<std::int64_t> door_xs = {}) {
  // The zone spans 3216,3216 to 3248,3224 on plane 0 only, so every destination below up to 3240
  // is inside it, and a player on any other plane finds no map, which the "no route on a plane the
  // map lacks" case depends on.
  test_support::CollisionDoc doc;
  doc.zone_block(0, 3216, 3216, 3248, 3224);
  // Doors are recorded only on row 3218, the single row every route here follows, so a door is
  // crossed only if its x lies between the start 3222 and the segment's end.
  for (auto x : door_xs) doc.door(0, x, 3218, 0, 0);
  return doc.text();
}

// Builds the walkTo command exactly as the client is expected to send it, with running always
// true, for comparison against what the fixture records.
json walk(int x, int z = 3218) { return {{"type", "walkTo"}, {"x", x}, {"z", z}, {"running", true}}; }
// The default option index 1 matches the single opIndex that door_loc gives, so open(x, id) is the
// command for opening a door_loc entry.
json open(int x, int id, int op = 1) {
  return {{"type", "interactLoc"}, {"x", x}, {"z", 3218}, {"locId", id}, {"optionIndex", op}};
}
// Builds one nearbyLocs entry with a single option; distance lets a case probe the reach limit,
// where 12.0 is accepted and 12.5 is not.
json door_loc(int id, const std::string& name, int x, double distance, const std::string& option) {
  return {{"id", id},
          {"name", name},
          {"x", x},
          {"z", 3218},
          {"level", 0},
          {"distance", distance},
          {"optionsWithIndex", json::array({{{"text", option}, {"opIndex", 1}}})}};
}

class ActionsWalk : public ActionsFixture {};

TEST_F(ActionsWalk, AcrossADoorTheCommandsGoOutExactly) {
  vantorra_sdk::Client& bot = start(default_state(), {}, patient(), field({3224}));
  // The route 3222 to 3240 is split into two segments, ending at 3233 and then 3240; the door at
  // 3224 lies on the first one only.
  EXPECT_EQ(describe(runner.run(bot.walk_to(3240, 3218, 0))), "confirmed: Arrived near 3240,3218");
  // The door on the first segment is opened before its walk command; the second segment,
  // past the door, sends only its walk.
  const std::string head = R"({"type":"sdk_action","username":"bot","actionId":")";
  // The actionId counts up by one for each command, and the timeout and reason are part of every
  // payload, so any extra or reordered command breaks the comparison.
  const std::vector<std::string> expected = {
      head + R"(rust-1","actionTimeoutMs":10000,"action":{"type":"interactLoc","x":3224,"z":3218,)"
             R"("locId":1535,"optionIndex":1,"reason":"Rust agent"}})",
      head + R"(rust-2","actionTimeoutMs":10000,"action":{"type":"walkTo","x":3233,"z":3218,"running":true,)"
             R"("reason":"Rust agent"}})",
      head + R"(rust-3","actionTimeoutMs":10000,"action":{"type":"walkTo","x":3240,"z":3218,"running":true,)"
             R"("reason":"Rust agent"}})",
  };
  const auto texts = gateway->texts();
  ASSERT_FALSE(texts.empty());
  // The gateway's first text is left out; everything after it must match the expected list exactly
  // and in order.
  EXPECT_EQ(std::vector<std::string>(texts.begin() + 1, texts.end()), expected);
}

// Segments end at most 11 tiles past their start: 3233 is reached with one walk, while 3234 needs
// a second walk after 3233.
TEST_F(ActionsWalk, SegmentsChecksAndErrors) {
  struct Case {
    const char* name;
    std::int32_t x;
    std::uint32_t tolerance;
    std::function<void(json&, Policies&, vantorra_sdk::Timings&)> setup;
    std::string result;
    std::vector<json> sent;
    std::vector<std::int64_t> doors = {};
    bool cancelled = false;
  };
  // Leaves the default state, policies and patient timings untouched.
  const auto none = [](json&, Policies&, vantorra_sdk::Timings&) {};
  const std::string timed_out = "error: observation timed out; outcome Unknown";
  const std::string changed = "error: precondition not met: player life or plane changed during route";
  const Case cases[] = {
      {"a route of 12 tiles, one walk", 3233, 0, none, "confirmed: Arrived near 3233,3218", {walk(3233)}},
      {"a route of 13 tiles, two walks", 3234, 0, none, "confirmed: Arrived near 3234,3218", {walk(3233), walk(3234)}},
      {"tolerance ends the route early", 3240, 2, none, "confirmed: Arrived near 3240,3218", {walk(3233), walk(3238)}},
      {"already within tolerance", 3224, 2, none, "confirmed: Arrived near 3224,3218", {}},
      {"outside the map", 16384, 0, none, "error: invalid input: destination outside supported bounds", {}},
      {"tolerance above 5", 3230, 6, none, "error: invalid input: destination outside supported bounds", {}},
      {"a modal and a dialogue to continue are cleared first",
       3230,
       0,
       [](json& s, Policies&, vantorra_sdk::Timings&) {
         // Both blockers are cleared in order, closeModal and then clickDialogOption 0, before the
         // walk command is sent.
         s["modalOpen"] = true;
         s["dialog"] = dialog_page("p1", "Hello.");
       },
       "confirmed: Arrived near 3230,3218",
       {{{"type", "closeModal"}}, {{"type", "clickDialogOption"}, {"optionIndex", 0}}, walk(3230)}},
      {"a dialogue that needs a choice stops the walk",
       3230,
       0,
       [](json& s, Policies&, vantorra_sdk::Timings&) {
         // A page that lists options needs a choice, so the walk stops before sending anything.
         s["dialog"] = dialog_page("p1", "Well?", json::array({{{"index", 1}, {"text", "Yes"}}}));
       },
       "error: precondition not met: dialogue requires a choice; inspect options first",
       {}},
      {"dead at the start",
       3230,
       0,
       [](json& s, Policies&, vantorra_sdk::Timings&) { s["player"]["isDead"] = true; },
       "error: precondition not met: player is dead",
       {}},
      {"no route on a plane the map lacks",
       3230,
       0,
       [](json& s, Policies&, vantorra_sdk::Timings&) { s["player"]["level"] = 1; },
       "error: routing failed: no route",
       {}},
      {"a new life seen before the next segment",
       3240,
       0,
       [](json&, Policies& p, vantorra_sdk::Timings&) { p.walk_plan = {Walk::NewLife}; },
       changed,
       {walk(3233)}},
      {"a new life seen after the last segment",
       3230,
       0,
       [](json&, Policies& p, vantorra_sdk::Timings&) { p.walk = Walk::NewLife; },
       "error: precondition not met: arrival could not be confirmed",
       {walk(3230)}},
      {"another plane is never the segment's end",
       3230,
       0,
       [](json&, Policies& p, vantorra_sdk::Timings& t) {
         p.walk = Walk::OtherPlane;
         // Only the segment wait is shortened, so the timeout comes from waiting on a segment end
         // that never arrives on the other plane.
         t = timing_out(&vantorra_sdk::Timings::segment_wait);
       },
       timed_out,
       {walk(3230)}},
      {"the route deadline has passed",
       3230,
       0,
       [](json&, Policies&, vantorra_sdk::Timings& t) { t.route = std::chrono::seconds(0); },
       "error: route timed out; outcome Unknown",
       {}},
      {"cancelled", 3230, 0, none, "error: cancelled; outcome Unknown", {}, {}, true},
      {"a stuck door",
       3230,
       0,
       [](json&, Policies& p, vantorra_sdk::Timings& t) {
         p.door = Policies::Door::Stuck;
         t = timing_out(&vantorra_sdk::Timings::door_wait);
       },
       timed_out,
       {open(3224, 1535)},
       {3224}},
      {"a door that changes its options counts as opened",
       3230,
       0,
       [](json&, Policies& p, vantorra_sdk::Timings&) { p.door = Policies::Door::ChangeOptions; },
       "confirmed: Arrived near 3230,3218",
       {open(3224, 1535), walk(3230)},
       {3224}},
      {"a rejected walk",
       3230,
       0,
       [](json&, Policies& p, vantorra_sdk::Timings&) { p.reject_types = {"walkTo"}; },
       "error: client rejected action; inspect current game state",
       {walk(3230)}},
  };
  // Each case starts a fresh client, so recorded commands and policies from one case never carry
  // into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json state = default_state();
    Policies policies;
    vantorra_sdk::Timings timings = patient();
    // Setup may change the state, the policies and the timings before start, because all three are
    // passed to the client when it begins.
    c.setup(state, policies, timings);
    vantorra_sdk::Client& bot = start(state, policies, timings, field(c.doors));
    // The token is cancelled before walk_to runs, so the walk must fail without sending any
    // command.
    if (c.cancelled) {
      CancellationToken token;
      token.cancel();
      bot.set_cancellation_token(token);
    }
    // The y argument is always 3218 and the plane argument is the case's tolerance field, matching
    // how walk_to is called throughout this file.
    EXPECT_EQ(describe(runner.run(bot.walk_to(c.x, 3218, c.tolerance))), c.result);
    EXPECT_EQ(sent(), c.sent);
  }
}

TEST_F(ActionsWalk, NoPlayerMeansNotInGame) {
  vantorra_sdk::Client& bot = start(default_state(), {}, patient(), field());
  // The edit removes the player from the simulated state after the client has started, so the walk
  // must rely on what the client currently observes.
  sim->edit([](json& s) {
    s["inGame"] = false;
    s["player"] = nullptr;
  });
  // Waits until the client's own observation lacks a player; without this, walk_to could still act
  // on the earlier state that had one.
  ASSERT_TRUE(eventually([&] {
    auto seen = bot.observe();
    return seen && !seen->player;
  }));
  EXPECT_EQ(describe(runner.run(bot.walk_to(3230, 3218, 0))), "error: precondition not met: not in game");
  EXPECT_TRUE(sent().empty());
}

// A door counts as a candidate only within distance 12, with "door" or "gate" anywhere in its name
// in any case, an option that is exactly "open" in any case, and a tile the map records as a door.
TEST_F(ActionsWalk, DoorCandidates) {
  // The path runs along row 3218 from 3222; doors are recorded on 3224 to 3232 (crossed by the
  // first segment) and on 3236 (crossed by the second), but not on 3225.
  struct Case {
    const char* name;
    std::vector<json> locs;
    std::int32_t x;
    std::vector<json> sent;
  };
  const Case cases[] = {
      {"a door at the greatest reach", {door_loc(1, "Door", 3224, 12.0, "Open")}, 3230, {open(3224, 1), walk(3230)}},
      {"a door beyond reach", {door_loc(1, "Door", 3224, 12.5, "Open")}, 3230, {walk(3230)}},
      {"names in capitals and inside longer words",
       {door_loc(1, "LARGE DOOR", 3224, 2, "OPEN"), door_loc(2, "Gateway", 3226, 2, "oPeN")},
       3230,
       {open(3224, 1), open(3226, 2), walk(3230)}},
      {"neither word in the name", {door_loc(1, "Curtain", 3224, 2, "Open")}, 3230, {walk(3230)}},
      {"an option that only begins with the word", {door_loc(1, "Door", 3224, 2, "Open door")}, 3230, {walk(3230)}},
      {"a door the map does not record", {door_loc(1, "Door", 3225, 2, "Open")}, 3230, {walk(3230)}},
      {"a door the path does not cross yet",
       {door_loc(1, "Door", 3236, 2, "Open")},
       3240,
       {walk(3233), open(3236, 1), walk(3240)}},
      {"four candidates a segment, one without the option keeping its place",
       {door_loc(1, "Door", 3224, 2, "Close"), door_loc(2, "Door", 3226, 2, "Open"),
        door_loc(3, "Door", 3228, 2, "Open"), door_loc(4, "Door", 3230, 2, "Open"),
        door_loc(5, "Door", 3232, 2, "Open")},
       3233,
       {open(3226, 2), open(3228, 3), open(3230, 4), walk(3233)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json state = default_state();
    // Only the nearby locs differ between cases; the map's door tiles stay the same in every case.
    state["nearbyLocs"] = c.locs;
    // The door at 3236 lies past 3233, the first segment's end, so it is opened only between the
    // two walks.
    vantorra_sdk::Client& bot = start(state, {}, patient(), field({3224, 3226, 3228, 3230, 3232, 3236}));
    EXPECT_EQ(describe(runner.run(bot.walk_to(c.x, 3218, 0))),
              "confirmed: Arrived near " + std::to_string(c.x) + ",3218");
    EXPECT_EQ(sent(), c.sent);
  }
}

}  // namespace
}  // namespace vantorra_test
