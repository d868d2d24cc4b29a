/*
 * Tests reading gateway messages and writing action commands. GatewayMessage::parse takes a tagged
 * object with members in any order, or an array starting with the tag, and failures are matched by
 * the start of their description. protocol::write puts each Action's members in a fixed order
 * inside an sdk_action command. One overload appends to an existing string.
 */
#include <gtest/gtest.h>

#include <variant>

#include "vantorra_sdk/world/protocol.hpp"

namespace {
namespace protocol = vantorra_sdk::protocol;
namespace types = vantorra_sdk::types;
using protocol::Action;
using protocol::GatewayMessage;

// The smallest state text the reader accepts. read_minimal_state is the value it must produce:
// only tick and modal_interface differ from a default State.
const std::string state =
    R"({"tick":1,"inGame":false,"skills":[],"inventory":[],"nearbyLocs":[],"nearbyNpcs":[],)"
    R"("dialog":{"isOpen":false,"isWaiting":false,"options":[]},)"
    R"("bank":{"isOpen":false,"items":[],"noteMode":false},"modalOpen":false,"modalInterface":-1})";

types::State read_minimal_state() {
  types::State s;
  s.tick = 1;
  s.modal_interface = -1;
  return s;
}

// An absent attached value stands for a clientAttached member that was missing or null.
GatewayMessage connected(bool success, std::optional<bool> attached) {
  return {GatewayMessage::Connected{success, attached}};
}
GatewayMessage state_message(std::uint64_t at) { return {GatewayMessage::State{read_minimal_state(), at}}; }
GatewayMessage result(std::string id, bool success) { return {GatewayMessage::Result{std::move(id), {success}}}; }

// expected holds either the exact message wanted or the text a failure's description must begin
// with.
struct Case {
  std::string text;
  // The message read, or the start of the failure's description.
  std::variant<GatewayMessage, std::string> expected;
};

TEST(GatewayMessageReader, KindsTagsAndMembers) {
  // Inside the outer object, 126 arrays make 127 levels, which is accepted. 127 arrays make 128
  // levels, which fails with the recursion limit.
  const std::string deep_ok = std::string(126, '[') + std::string(126, ']');
  const std::string too_deep = std::string(127, '[') + std::string(127, ']');
  // Duplicate members, the tag included, are refused. stateReceivedAt must be a non-negative
  // integer up to the uint64 maximum, and 1e3 counts as floating point. Error and Info ignore
  // every member they carry. The tag is case sensitive, and a misnamed "Type" member counts as no
  // tag at all.
  const Case cases[] = {
      // Tag anywhere; optional members absent or null; unknown members ignored.
      {R"({"type":"sdk_connected","success":true})", connected(true, std::nullopt)},
      {R"({"type":"sdk_connected","success":true,"clientAttached":null})", connected(true, std::nullopt)},
      {R"({"success":false,"clientAttached":true,"type":"sdk_connected"})", connected(false, true)},
      {R"( {"clientAttached":false,"type":"sdk_connected","note":{"a":[1,2]},"success":true} )"
       "\n",
       connected(true, false)},
      {R"({"type":"sdk_connected"})", "missing field `success`"},
      {R"({"type":"sdk_connected","success":true,"success":true})", "duplicate field `success`"},
      {R"({"type":"sdk_connected","success":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"type":"sdk_connected","success":true,"clientAttached":1})", "invalid type: integer `1`"},
      {R"({"stateReceivedAt":1767225600123,"state":)" + state + R"(,"type":"sdk_state"})",
       state_message(1767225600123)},
      {R"({"type":"sdk_state","stateReceivedAt":18446744073709551615,"state":)" + state + "}",
       state_message(18446744073709551615ULL)},
      {R"({"type":"sdk_state","state":)" + state + "}", "missing field `stateReceivedAt`"},
      {R"({"type":"sdk_state","stateReceivedAt":-1,"state":)" + state + "}", "invalid value: integer `-1`"},
      {R"({"type":"sdk_state","stateReceivedAt":1.5,"state":)" + state + "}", "invalid type: floating point `1.5`"},
      {R"({"type":"sdk_state","stateReceivedAt":1e3,"state":)" + state + "}", "invalid type: floating point"},
      {R"({"type":"sdk_state","stateReceivedAt":1})", "missing field `state`"},
      {R"({"type":"sdk_state","stateReceivedAt":1,"state":null})", "invalid type: null, expected struct State"},
      {R"({"type":"sdk_state","stateReceivedAt":1,"state":{"tick":1}})", "missing field `inGame`"},
      {R"({"type":"sdk_action_result","actionId":"rust-7","result":{"success":true,"detail":"ok","code":3}})",
       result("rust-7", true)},
      {R"({"result":{"success":false},"type":"sdk_action_result","actionId":"rust-8"})", result("rust-8", false)},
      {R"({"type":"sdk_action_result","actionId":"rust-7","result":{"detail":"ok"}})", "missing field `success`"},
      {R"({"type":"sdk_action_result","actionId":7,"result":{"success":true}})", "invalid type: integer `7`"},
      {R"({"type":"sdk_error","message":"boom","code":500,"success":"x"})", GatewayMessage{GatewayMessage::Error{}}},
      {R"({"type":"sdk_info","info":[1,{"a":null}]})", GatewayMessage{GatewayMessage::Info{}}},
      // Tag faults.
      {R"({"success":true})", "missing field `type`"},
      {R"({"type":"sdk_connected","success":true,"type":"sdk_connected"})", "duplicate field `type`"},
      {R"({"type":5,"success":true})", "invalid type: integer `5`"},
      {R"({"type":null})", "invalid type: null"},
      {R"({"type":"SDK_CONNECTED","success":true})",
       "unknown variant \"SDK_CONNECTED\", expected one of "
       "`sdk_connected`, `sdk_state`, `sdk_action_result`, "
       "`sdk_error`, `sdk_info`"},
      {R"({"type":"sdk_action","success":true})", "unknown variant \"sdk_action\""},
      {R"({"Type":"sdk_info"})", "missing field `type`"},
      // Array form: the tag first, then the kind's members in order.
      {R"(["sdk_connected",true,null])", connected(true, std::nullopt)},
      {R"(["sdk_connected",false,true])", connected(false, true)},
      {R"(["sdk_connected",true])", "invalid length 1, expected struct variant GatewayMessage::Connected"},
      {R"(["sdk_connected",true,null,0])", "invalid length 3, expected 2 elements in sequence"},
      {"[\"sdk_state\"," + state + ",42]", state_message(42)},
      {R"(["sdk_action_result","rust-1",[true]])", result("rust-1", true)},
      {R"(["sdk_error",1,2,3])", GatewayMessage{GatewayMessage::Error{}}},
      {R"(["sdk_info"])", GatewayMessage{GatewayMessage::Info{}}},
      {R"([])", "invalid length 0"},
      {R"([1,true])", "invalid type: integer `1`"},
      // Not one object or array.
      {R"("sdk_info")", "invalid type: string"},
      {R"(null)", "invalid type: null"},
      {R"({"type":"sdk_info"} {"type":"sdk_info"})", "syntax error"},
      {R"({"type":"sdk_info"},)", "syntax error"},
      {"", "syntax error"},
      {"\xEF\xBB\xBF{\"type\":\"sdk_info\"}", "expected value"},
      {std::string("{\"type\":\"sdk_info\"}\0", 20), "control character"},
      {R"({"type":"sdk_info","x":")"
       "\xC3\x28"
       R"("})",
       "syntax error"},
      {R"({"type":"sdk_info","x":)" + deep_ok + "}", GatewayMessage{GatewayMessage::Info{}}},
      {R"({"type":"sdk_info","x":)" + too_deep + "}", "recursion limit exceeded"},
  };
  // For a wanted message the parsed value must equal it. For wanted text only the description's
  // prefix is compared, so descriptions may carry more detail after it.
  for (const auto& c : cases) {
    auto got = GatewayMessage::parse(c.text);
    if (const auto* want = std::get_if<GatewayMessage>(&c.expected)) {
      ASSERT_TRUE(got) << c.text << " -> " << got.error().message();
      EXPECT_EQ(*got, *want) << c.text;
    } else {
      const auto& prefix = std::get<std::string>(c.expected);
      ASSERT_FALSE(got) << c.text;
      EXPECT_TRUE(got.error().description.starts_with(prefix)) << c.text << " -> " << got.error().description;
    }
  }
}

// Every State member given in the text must reach the parsed value, including player, skills,
// inventory, dialog and bank.
TEST(GatewayMessageReader, StateMessageKeepsTheWholeState) {
  auto got = GatewayMessage::parse(
      R"({"type":"sdk_state","stateReceivedAt":5,"state":{"tick":9,"inGame":true,"revision":3,)"
      R"("player":{"name":"bot","worldX":3222,"worldZ":3218,"level":0,"hp":9,"maxHp":10,"isDead":true,"lifeId":4},)"
      R"("skills":[{"name":"attack","level":5,"baseLevel":6,"experience":388}],)"
      R"("inventory":[{"slot":2,"id":4207,"name":"Logs","count":3}],"nearbyLocs":[],"nearbyNpcs":[],)"
      R"("dialog":{"isOpen":true,"isWaiting":false,"options":[{"index":1,"text":"Yes","componentId":7}],"pageId":"p1"},)"
      R"("bank":{"isOpen":true,"items":[],"noteMode":true},"modalOpen":true,"modalInterface":3559}})");
  ASSERT_TRUE(got) << got.error().message();
  const auto* msg = std::get_if<GatewayMessage::State>(&got->kind);
  ASSERT_NE(msg, nullptr);
  types::State want;
  want.tick = 9;
  want.in_game = true;
  want.revision = 3;
  want.player = types::Player{"bot", 3222, 3218, 0, 9, 10, true, 4};
  want.skills = {{"attack", 5, 6, 388}};
  // The fifth inventory member is not in the text, so it stays default.
  want.inventory = {{2, 4207, "Logs", 3, {}}};
  want.dialog = {true, false, {{1, "Yes", 7}}, "p1", std::nullopt};
  want.bank = {true, {}, true};
  want.modal_open = true;
  want.modal_interface = 3559;
  EXPECT_EQ(msg->state, want);
  EXPECT_EQ(msg->state_received_at, 5u);
}

// ---------------------------------------------------------------------------------------------

std::string command_text(Action action, std::string username = "rustbot", std::string id = "rust-1") {
  // Every command uses action_timeout_ms and the reason "Rust agent". The expected wrapper below
  // shows that timeout written as 10000.
  return protocol::write(protocol::CommandMessage{
      std::move(username), std::move(id), protocol::action_timeout_ms, {std::move(action), "Rust agent"}});
}

TEST(CommandWriter, EveryActionInItsFixedMemberOrder) {
  struct Case {
    Action action;
    std::string_view action_json;
  };
  const Case cases[] = {
      {Action::CloseModal{}, R"({"type":"closeModal","reason":"Rust agent"})"},
      {Action::SetTab{3}, R"({"type":"setTab","tabIndex":3,"reason":"Rust agent"})"},
      {Action::ClickComponent{612}, R"({"type":"clickComponent","componentId":612,"reason":"Rust agent"})"},
      {Action::ClickComponentWithOption{602, 5, 27},
       R"({"type":"clickComponentWithOption","componentId":602,"optionIndex":5,"slot":27,"reason":"Rust agent"})"},
      {Action::SetCharacterDesign{true, {0, 10, 18, 26, 33, 36, 42}, {0, 3, 2, 0, -1}},
       R"({"type":"setCharacterDesign","male":true,"body":[0,10,18,26,33,36,42],"colors":[0,3,2,0,-1],)"
       R"("reason":"Rust agent"})"},
      {Action::AcceptCharacterDesign{}, R"({"type":"acceptCharacterDesign","reason":"Rust agent"})"},
      {Action::SpellOnNpc{412, 613},
       R"({"type":"spellOnNpc","npcIndex":412,"spellComponent":613,"reason":"Rust agent"})"},
      {Action::UseEquipmentItem{3, 1}, R"({"type":"useEquipmentItem","slot":3,"optionIndex":1,"reason":"Rust agent"})"},
      {Action::PickupItem{3224, 3217, 4522},
       R"({"type":"pickupItem","x":3224,"z":3217,"itemId":4522,"reason":"Rust agent"})"},
      {Action::UseItemOnLoc{0, 3230, 3225, 7102},
       R"({"type":"useItemOnLoc","itemSlot":0,"x":3230,"z":3225,"locId":7102,"reason":"Rust agent"})"},
      {Action::UseItemOnNpc{2, 7}, R"({"type":"useItemOnNpc","itemSlot":2,"npcIndex":7,"reason":"Rust agent"})"},
      {Action::UseItemOnItem{0, 27},
       R"({"type":"useItemOnItem","sourceSlot":0,"targetSlot":27,"reason":"Rust agent"})"},
      {Action::ClickDialogOption{1, std::nullopt},
       R"({"type":"clickDialogOption","optionIndex":1,"reason":"Rust agent"})"},
      {Action::ClickDialogOption{2, protocol::DialogGuard{"banker-\"greeting\"", 611}},
       R"({"type":"clickDialogOption","optionIndex":2,"guard":{"pageId":"banker-\"greeting\"","componentId":611},)"
       R"("reason":"Rust agent"})"},
      {Action::WalkTo{3222, 3218, false},
       R"({"type":"walkTo","x":3222,"z":3218,"running":false,"reason":"Rust agent"})"},
      {Action::WalkTo{0, 16383, true}, R"({"type":"walkTo","x":0,"z":16383,"running":true,"reason":"Rust agent"})"},
      {Action::InteractLoc{3223, 3218, 7001, 1},
       R"({"type":"interactLoc","x":3223,"z":3218,"locId":7001,"optionIndex":1,"reason":"Rust agent"})"},
      {Action::InteractNpc{412, 3}, R"({"type":"interactNpc","npcIndex":412,"optionIndex":3,"reason":"Rust agent"})"},
      {Action::BankDeposit{0, 2147483647},
       R"({"type":"bankDeposit","slot":0,"amount":2147483647,"reason":"Rust agent"})"},
      {Action::BankWithdraw{5000, 4294967295u},
       R"({"type":"bankWithdraw","slot":5000,"amount":4294967295,"reason":"Rust agent"})"},
      {Action::DropItem{-1}, R"({"type":"dropItem","slot":-1,"reason":"Rust agent"})"},
      {Action::UseInventoryItem{27, -2147483648},
       R"({"type":"useInventoryItem","slot":27,"optionIndex":-2147483648,"reason":"Rust agent"})"},
  };
  // Each case sets the bit at its kind's variant index. The final mask must have one bit set for
  // every Action::Kind alternative, so a new kind without a case fails this test.
  std::size_t kinds_seen = 0;
  for (const auto& c : cases) {
    const std::string want =
        R"({"type":"sdk_action","username":"rustbot","actionId":"rust-1","actionTimeoutMs":10000,"action":)" +
        std::string(c.action_json) + "}";
    EXPECT_EQ(command_text(c.action), want);
    kinds_seen |= std::size_t{1} << c.action.kind.index();
  }
  EXPECT_EQ(kinds_seen, (std::size_t{1} << std::variant_size_v<Action::Kind>)-1) << "every kind has a case";
}

TEST(CommandWriter, EscapesTextsAndAppends) {
  std::string out = "prefix:";
  protocol::write(
      out,
      protocol::CommandMessage{
          "bot \"q\" \\ \u00e9\n", "rust-18446744073709551615", 10000, {Action::WalkTo{1, 2, false}, "why\t\x01"}});
  EXPECT_EQ(
      out,
      "prefix:"
      R"({"type":"sdk_action","username":"bot \"q\" \\ )"
      "\u00e9"
      R"(\n","actionId":"rust-18446744073709551615",)"
      R"("actionTimeoutMs":10000,"action":{"type":"walkTo","x":1,"z":2,"running":false,"reason":"why\t\u0001"}})");
}

}  // namespace
