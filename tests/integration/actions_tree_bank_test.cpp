// Chopping a tree and opening the bank through a real client against the fake gateway, and the
// four tools' answers from execute.
#include <gtest/gtest.h>

#include <optional>

#include "actions_fixture.hpp"
#include "protocol/rpc.hpp"
#include "tools/execute.hpp"

namespace vantorra_test {
namespace {

using nlohmann::json;

// Adds a helper that composes world setups for the tree and bank searches.
class ActionsTreeBank : public ActionsFixture {
 protected:
  // A setup that replaces the nearby objects, and then does more.
  static Setup locs_are(json locs, Setup more = {}) {
    // Both values are moved into the closure, and `more` runs after the replacement. A follow-up
    // can therefore edit the new list or any other part of the world.
    return [locs = std::move(locs), more = std::move(more)](json& s, Policies& p) {
      s["nearbyLocs"] = locs;
      if (more) more(s, p);
    };
  }
};

// A nearby object; `reachable` absent when not given.
json loc(int id, const std::string& name, int x, double distance, json options,
         std::optional<json> reachable = json(true)) {
  // Every object sits at z 3221 on level 0; only x and distance vary. interact_loc and chop_at
  // assume that z.
  json l = {{"id", id},
            {"name", name},
            {"x", x},
            {"z", 3221},
            {"level", 0},
            {"distance", distance},
            {"optionsWithIndex", std::move(options)}};
  // An empty optional leaves `reachable` out entirely. json(nullptr) writes a null. The chop cases
  // treat both like false.
  if (reachable) l["reachable"] = *reachable;
  return l;
}
// The same builder as in the items tests. Positions and opIndex values are deliberately
// independent.
json options(std::initializer_list<std::pair<const char*, int>> list) {
  json out = json::array();
  for (const auto& [text, index] : list) out.push_back({{"text", text}, {"opIndex", index}});
  return out;
}
// The default tree id with a single Chop down option at opIndex 1. Only the name, position,
// distance and reachability change between cases.
json tree(int x, double distance, const std::string& name = "Tree", std::optional<json> reachable = json(true)) {
  return loc(1276, name, x, distance, options({{"Chop down", 1}}), std::move(reachable));
}
json interact_loc(int x, int z, int id, int option) {
  return {{"type", "interactLoc"}, {"x", x}, {"z", z}, {"locId", id}, {"optionIndex", option}};
}
// Builds the expected action at z 3221, matching the objects built by loc.
json chop_at(int x, int id = 1276, int option = 1) { return interact_loc(x, 3221, id, option); }
// The action that picks a dialogue option. Index 0 is what the client sends to continue a page.
json click(int index) { return {{"type", "clickDialogOption"}, {"optionIndex", index}}; }

// The data of a confirmed chop: the logs added and the default skills with this much
// woodcutting experience.
json chop_data(int logs, int experience) {
  // Copies the default skills and sets the third entry's experience. The answer data lists the
  // whole skills array, not just the changed one.
  json skills = default_state()["skills"];
  skills[2]["experience"] = experience;
  return {{"logsAdded", logs}, {"skills", skills}};
}
// Experience grows 25 per log, e.g. chopped(2) expects logsAdded 2 and experience 50 inside the
// message.
std::string chopped(int logs = 1) {
  return "confirmed: Logs arrived in inventory " + chop_data(logs, 25 * logs).dump();
}

// A dialogue open before the call: one that only needs continuing, and one that needs a choice.
void continue_pending(json& s, Policies&) { s["dialog"] = dialog_page("p1", "Hello."); }
// A page with one choice. The client stops rather than picking an option.
void choice_pending(json& s, Policies&) {
  s["dialog"] = dialog_page("p1", "Well?", json::array({{{"index", 1}, {"text", "Yes"}}}));
}
const std::string needs_choice = "error: precondition not met: dialogue requires a choice; inspect options first";

// The default inventory with filler entries up to n entries.
json inventory_of(std::size_t n) {
  // Keeps the default four entries and appends Beer entries from slot 4 until there are n. An n of
  // four or fewer leaves the inventory unchanged.
  json inventory = default_state()["inventory"];
  for (int slot = 4; inventory.size() < n; ++slot)
    inventory.push_back(
        {{"slot", slot}, {"id", 1917}, {"name", "Beer"}, {"count", 1}, {"optionsWithIndex", json::array()}});
  return inventory;
}

// An inventory entry for logs of a given id and count, without options, for tests of stacking and
// a full inventory.
json logs_entry(int slot, int id, int count) {
  return {{"slot", slot}, {"id", id}, {"name", "Logs"}, {"count", count}, {"optionsWithIndex", json::array()}};
}

// The tree is the nearest reachable object named "Tree", matched by exact name ignoring ASCII
// case. It is chopped through its first Chop down option, again ignoring case. Ties go to the
// first listed, and -0.0 sorts before +0.0. A full inventory of 28 entries stops it even if logs
// would stack. Only the logs id tied to the chosen tree, added to the inventory, confirms.
TEST_F(ActionsTreeBank, ChopsTheNearestReachableTree) {
  const std::string no_tree = "error: precondition not met: no reachable tree observed";
  const std::string timed_out = "error: observation timed out; outcome Unknown";
  const Call chop = [](vantorra_sdk::Client& bot) { return bot.chop_tree(); };
  const json default_tree = interact_loc(3220, 3221, 1276, 1);
  // Id 3033 named "Tree" at x 1. These cases show it waits for item 2511, unlike the default tree.
  const json oak = loc(3033, "Tree", 1, 1.0, options({{"Chop down", 1}}));
  const auto never_confirms = timing_out(&vantorra_sdk::Timings::logs_wait);
  run_cases(
      default_state(),
      {
          {"the default tree", {}, chop, chopped(), {default_tree}},
          {"Tree and TREE match, Oak tree and a trailing blank do not",
           locs_are({tree(1, 1.0, "Oak tree"), tree(2, 1.0, "Tree "), tree(3, 2.0, "TREE"), tree(4, 2.5)}),
           chop,
           chopped(),
           {chop_at(3)}},
          {"only oak trees",
           locs_are({tree(1, 1.0, "Oak tree"), tree(2, 1.0, "Dead tree"), tree(3, 1.0, "Tree stump")}),
           chop,
           no_tree,
           {}},
          {"reachable absent, null or false is never chosen",
           locs_are({tree(1, 0.5, "Tree", std::nullopt), tree(2, 0.5, "Tree", json(nullptr)),
                     tree(3, 0.5, "Tree", json(false)), tree(4, 9.0)}),
           chop,
           chopped(),
           {chop_at(4)}},
          {"no reachable tree at all",
           locs_are({tree(1, 0.5, "Tree", std::nullopt), tree(2, 0.5, "Tree", json(nullptr)),
                     tree(3, 0.5, "Tree", json(false))}),
           chop,
           no_tree,
           {}},
          {"equal distances: the first listed", locs_are({tree(1, 3.0), tree(2, 3.0)}), chop, chopped(), {chop_at(1)}},
          {"a nearer tree listed later",
           locs_are({tree(1, 3.0), tree(2, 3.0), tree(3, 2.5)}),
           chop,
           chopped(),
           {chop_at(3)}},
          {"-0.0 before +0.0", locs_are({tree(1, 0.0), tree(2, -0.0)}), chop, chopped(), {chop_at(2)}},
          {"the nearest lacks a chop option: no farther tree is tried",
           locs_are({tree(1, 5.0), loc(1277, "Tree", 2, 1.0, options({{"Chop-down", 1}, {"Examine", 2}}))}),
           chop,
           "error: precondition not met: no chop option observed",
           {}},
          {"the first chop option, ignoring ASCII case",
           locs_are({loc(1276, "Tree", 1, 1.0, options({{"Examine", 4}, {"CHOP DOWN", 3}, {"Chop down", 1}}))}),
           chop,
           chopped(),
           {chop_at(1, 1276, 3)}},
          {"27 inventory entries",
           [](json& s, Policies&) { s["inventory"] = inventory_of(27); },
           chop,
           chopped(),
           {default_tree}},
          {"28 inventory entries, though the logs would stack",
           locs_are({oak},
                    [](json& s, Policies&) {
                      // Brings the inventory to 27 entries. The logs entry below makes 28, and the
                      // inventory counts as full.
                      s["inventory"] = inventory_of(27);
                      s["inventory"].push_back(logs_entry(27, 2511, 3));
                    }),
           chop,
           "error: precondition not met: inventory full",
           {}},
          {"tree 3033 waits for item 2511, joining its stack",
           locs_are({oak}, [](json& s, Policies&) { s["inventory"].push_back(logs_entry(4, 2511, 3)); }),
           chop,
           chopped(),
           {chop_at(1, 3033)}},
          {"logs of the other id do not confirm",
           locs_are({oak}, [](json&, Policies& p) { p.logs_id = 1511; }),
           chop,
           timed_out,
           {chop_at(1, 3033)},
           Cancel::Never,
           {},
           never_confirms},
          {"item 2511 from another tree does not confirm",
           [](json&, Policies& p) { p.logs_id = 2511; },
           chop,
           timed_out,
           {default_tree},
           Cancel::Never,
           {},
           never_confirms},
          {"two logs between observations",
           [](json&, Policies& p) { p.logs_per_chop = 2; },
           chop,
           chopped(2),
           {default_tree}},
          {"a modal and a dialogue are closed first",
           [](json& s, Policies& p) {
             // A modal and a continuable page together: the expected actions show the modal closed
             // first, then the page continued, then the chop.
             s["modalOpen"] = true;
             s["modalInterface"] = 3559;
             continue_pending(s, p);
           },
           chop,
           chopped(),
           {{{"type", "closeModal"}}, click(0), default_tree}},
          {"a dialogue that needs a choice stops it", choice_pending, chop, needs_choice, {}},
          {"cancelled while the logs are awaited",
           [](json&, Policies& p) { p.logs_per_chop = 0; },
           chop,
           "error: cancelled; outcome Unknown",
           {default_tree},
           Cancel::AfterSending},
      });
}

// Booths are tried before bankers, whatever the distance. An unreachable booth falls back to the
// banker's option 3. An open bank answers at once, even with a dialogue open, and a bank that
// never opens times out on bank_wait.
TEST_F(ActionsTreeBank, OpensABoothBeforeABanker) {
  const Call open = [](vantorra_sdk::Client& bot) { return bot.open_bank(); };
  const std::string opened = "confirmed: Bank opened";
  const json default_booth = interact_loc(3222, 3214, 10583, 2);
  // Same booth id but at z 3221, where loc places every object.
  const json booth_use = interact_loc(3222, 3221, 10583, 2);
  const json banker = {{"type", "interactNpc"}, {"npcIndex", 12}, {"optionIndex", 3}};
  // With Use listed before Use-quickly, Use-quickly (opIndex 2) is chosen. A Bank option listed
  // first wins over Use-quickly.
  const json use_then_quick = options({{"Use", 1}, {"Use-quickly", 2}});
  // The default world has the bank open. The cases start closed so that an open action is needed.
  json closed = default_state();
  closed["bank"]["isOpen"] = false;
  run_cases(
      closed,
      {
          {"Use, then Use-quickly: Use-quickly",
           locs_are({loc(10583, "Bank booth", 3222, 4.0, use_then_quick)}),
           open,
           opened,
           {booth_use}},
          {"Bank, then Use-quickly: Bank",
           locs_are({loc(10583, "Bank booth", 3222, 4.0, options({{"Bank", 4}, {"Use-quickly", 2}}))}),
           open,
           opened,
           {interact_loc(3222, 3221, 10583, 4)}},
          {"a far booth before a near banker",
           locs_are({loc(10583, "Bank booth", 3222, 30.0, use_then_quick)}),
           open,
           opened,
           {booth_use}},
          {"the default surroundings: past the door and the tree to the booth", {}, open, opened, {default_booth}},
          {"an unreachable booth and a reachable banker",
           locs_are({loc(10583, "Bank booth", 3222, 1.0, use_then_quick, json(false))}),
           open,
           opened,
           {banker}},
          {"already open while a dialogue is open",
           [](json& s, Policies& p) {
             s["bank"]["isOpen"] = true;
             continue_pending(s, p);
           },
           open,
           "confirmed: Bank already open",
           {}},
          {"a dialogue is continued first", continue_pending, open, opened, {click(0), default_booth}},
          {"a dialogue that needs a choice stops it", choice_pending, open, needs_choice, {}},
          {"nothing qualifies",
           locs_are({loc(10583, "Bank booth", 3222, 1.0, use_then_quick, std::nullopt), tree(1, 1.0)},
                    [](json& s, Policies&) { s["nearbyNpcs"][0]["reachable"] = nullptr; }),
           open,
           "error: precondition not met: no reachable bank observed; walk to the bank at (3092,3243)",
           {}},
          {"the bank never opens",
           [](json&, Policies& p) { p.bank_stays_closed = true; },
           open,
           "error: observation timed out; outcome Unknown",
           {default_booth},
           Cancel::Never,
           {},
           timing_out(&vantorra_sdk::Timings::bank_wait)},
      });
}

// Each case runs one tool call through execute against a fresh client. It checks the response's
// text, its error flag and every action sent. A partial or rejected transfer is an error, while an
// already open bank is not.
TEST_F(ActionsTreeBank, ExecuteAnswersOfTheFourTools) {
  using vantorra_mcp::Tool;
  using vantorra_mcp::ToolCall;
  using vantorra_mcp::Transfer;
  // Every out-of-range amount yields this same text. The range allows -1 for all, or 1 to
  // 2147483647.
  const std::string bad_amount =
      R"({"error":"invalid_input","instruction":"Inspect current state before retrying an action with an unknown outcome.","message":"invalid input: amount must be -1 (all) or 1..2147483647"})";
  // Same shape as a run_cases case but with a ToolCall and the exact JSON text of the tool result.
  struct Case {
    const char* name;
    ToolCall call;
    std::function<void(json&, Policies&)> setup;
    std::string text;  // the tool result's text
    bool is_error;
    std::vector<json> sent;
  };
  const auto none = [](json&, Policies&) {};
  const auto bank_closed = [](json& s, Policies&) { s["bank"]["isOpen"] = false; };
  // Withdrawing 1500 when the bank holds 1000 moves 1000 and reports partial. A deposit of all
  // resolves to the 25 coins in inventory slot 1.
  const Case cases[] = {
      {"chop_tree",
       {Tool::chop_tree, vantorra_mcp::Empty{}},
       none,
       R"({"data":)" + chop_data(1, 25).dump() +
           R"(,"message":"Logs arrived in inventory","outcome":"confirmed","phase":"completion","success":true})",
       false,
       {interact_loc(3220, 3221, 1276, 1)}},
      {"open_bank",
       {Tool::open_bank, vantorra_mcp::Empty{}},
       bank_closed,
       R"({"data":null,"message":"Bank opened","outcome":"confirmed","phase":"completion","success":true})",
       false,
       {interact_loc(3222, 3214, 10583, 2)}},
      {"open_bank, already open",
       {Tool::open_bank, vantorra_mcp::Empty{}},
       none,
       R"({"data":null,"message":"Bank already open","outcome":"confirmed","phase":"completion","success":true})",
       false,
       {}},
      {"deposit all",
       {Tool::deposit, Transfer{995, -1}},
       none,
       R"({"data":{"confirmedMoved":25,"requested":25},"message":"Transfer completed","outcome":"confirmed","phase":"completion","success":true})",
       false,
       {{{"type", "bankDeposit"}, {"slot", 1}, {"amount", 25}}}},
      {"withdraw part",
       {Tool::withdraw, Transfer{1521, 15}},
       none,
       R"({"data":{"confirmedMoved":15,"requested":15},"message":"Transfer completed","outcome":"confirmed","phase":"completion","success":true})",
       false,
       {{{"type", "bankWithdraw"}, {"slot", 1}, {"amount", 15}}}},
      {"withdraw more than the bank holds",
       {Tool::withdraw, Transfer{995, 1500}},
       none,
       R"({"data":{"confirmedMoved":1000,"requested":1500},"outcome":"partial","phase":"completion","success":false})",
       true,
       {{{"type", "bankWithdraw"}, {"slot", 0}, {"amount", 1000}}}},
      {"deposit refused by the game",
       {Tool::deposit, Transfer{995, 5}},
       [](json&, Policies& p) { p.reject_types = {"bankDeposit"}; },
       R"({"data":{"confirmedMoved":0,"requested":5},"error":"rejected","outcome":"unknown","phase":"observation","success":false})",
       true,
       {{{"type", "bankDeposit"}, {"slot", 1}, {"amount", 5}}}},
      {"deposit with the bank closed",
       {Tool::deposit, Transfer{995, 5}},
       bank_closed,
       R"({"error":"precondition","instruction":"Inspect current state before retrying an action with an unknown outcome.","message":"precondition not met: bank not open"})",
       true,
       {}},
      // The amount is checked before anything is observed: the closed bank goes unnoticed.
      {"withdraw 0", {Tool::withdraw, Transfer{995, 0}}, bank_closed, bad_amount, true, {}},
      {"deposit -2", {Tool::deposit, Transfer{995, -2}}, bank_closed, bad_amount, true, {}},
      {"deposit 2147483648", {Tool::deposit, Transfer{995, 2147483648}}, bank_closed, bad_amount, true, {}},
  };
  // Each case builds its own state and policies and starts a client with them.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json state = default_state();
    Policies policies;
    c.setup(state, policies);
    vantorra_sdk::Client& bot = start(state, policies);
    // Blocks until execute finishes, then turns the ToolResult into a protocol response.
    const vantorra_mcp::ToolResult result = runner.run(vantorra_mcp::execute(bot, c.call));
    // Takes the response's result member, which carries the content text and isError flag.
    const json response = vantorra_mcp::tool_response(7, result)["result"];
    EXPECT_EQ(response["content"][0]["text"], c.text);
    EXPECT_EQ(response["isError"], c.is_error);
    // Checks every action the gateway received, so failures must send nothing.
    EXPECT_EQ(sent(), c.sent);
  }
}

}  // namespace
}  // namespace vantorra_test
