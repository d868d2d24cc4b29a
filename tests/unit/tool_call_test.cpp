#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

#include "async_runner.hpp"
#include "held_client.hpp"
#include "tools/execute.hpp"
#include "tools/tool_call.hpp"
#include "vantorra_sdk/client/client.hpp"
#include "vantorra_sdk/json/json.hpp"

namespace {

using vantorra_mcp::Tool;
using vantorra_mcp::ToolCall;

const std::string all_names =
    "one of `save_credentials`, `create_account`, `observe`, `run_script`, `write_script`, `read_script`, "
    "`list_scripts`, `set_tab`, `component`, `design_character`, `accept_design`, `spell_on_npc`, "
    "`remove_equipment`, `logout`, `login`, `pickup_item`, `use_item_on_loc`, `use_item_on_npc`, "
    "`use_item_on_item`, `reconnect`, `walk_to`, `chop_tree`, `open_bank`, `deposit`, `withdraw`, `dialog`, "
    "`skip_tutorial`, `close_modal`, `interact_loc`, `interact_npc`, `inventory_action`, `cancel`";

// The params as the main loop hands them over: a dynamic value, keys sorted, last duplicate kept.
vantorra_sdk::expected<ToolCall, std::string> decode(std::string_view params,
                                                     ToolCall::From from = ToolCall::From::host) {
  return ToolCall::from_json(nlohmann::json::parse(params), from);
}
std::string failure(std::string_view params) {
  auto call = decode(params);
  return call ? std::string("ok") : call.error();
}

TEST(ToolCallDecode, FailureTexts) {
  struct Case {
    std::string_view params;
    std::string text;
  };
  const Case cases[] = {
      // the call itself
      {R"(null)", "invalid type: null, expected adjacently tagged enum ToolCall"},
      {R"("observe")", "invalid type: string \"observe\", expected adjacently tagged enum ToolCall"},
      {R"({"arguments":{}})", "missing field `name`"},
      {R"({"name":"observe","arguments":{},"id":1})",
       "invalid value: string \"id\", expected \"name\" or \"arguments\""},
      {R"({"name":"observe","Arguments":{}})",
       "invalid value: string \"Arguments\", expected \"name\" or \"arguments\""},
      {R"({"name":"observe","arguments":{},"zzz":1})",
       "invalid value: string \"zzz\", expected \"name\" or \"arguments\""},
      // a fault of the name comes before one of the arguments, a stray key after "name" after both
      {R"({"name":"Observe","arguments":{}})", "unknown variant `Observe`, expected " + all_names},
      {R"({"name":" observe","arguments":{}})", "unknown variant ` observe`, expected " + all_names},
      {R"({"name":"nope","arguments":null})", "unknown variant `nope`, expected " + all_names},
      {R"({"name":"walk_to","arguments":{"x":1},"zzz":1})", "missing field `z`"},
      {R"({"name":5,"arguments":{}})", "invalid type: integer `5`, expected string or map"},
      {R"({"name":{},"arguments":{}})", "invalid value: map, expected map with a single key"},
      {R"({"name":{"observe":null,"login":null},"arguments":{}})",
       "invalid value: map, expected map with a single key"},
      {R"({"name":{"observe":1},"arguments":{}})", "invalid type: integer `1`, expected unit"},
      {R"({"name":{"nope":null},"arguments":{}})", "unknown variant `nope`, expected " + all_names},
      {R"([])", "invalid length 0, expected adjacently tagged enum ToolCall"},
      {R"(["observe"])", "invalid length 1, expected adjacently tagged enum ToolCall"},
      {R"([5,{}])", "invalid type: integer `5`, expected variant identifier"},
      {R"([{"observe":null},{}])", "invalid type: map, expected variant identifier"},
      {R"(["observe",{},1])", "invalid length 3, expected fewer elements in array"},
      {R"(["walk_to",{"x":1},1])", "missing field `z`"},
      // arguments: kinds, ranges, keys
      {R"({"name":"observe","arguments":null})", "invalid type: null, expected struct Empty"},
      {R"({"name":"observe","arguments":{"verbose":true}})", "unknown field `verbose`, there are no fields"},
      {R"({"name":"observe","arguments":[0]})", "invalid length 1, expected 0 elements in sequence"},
      {R"(["observe",[0]])", "invalid length 1, expected fewer elements in array"},
      {R"({"name":"walk_to","arguments":5})", "invalid type: integer `5`, expected struct Walk"},
      {R"({"name":"walk_to","arguments":{"x":3222,"z":3218,"tolerance":null}})", "invalid type: null, expected i32"},
      {R"({"name":"walk_to","arguments":{"x":3222.0,"z":3218}})",
       "invalid type: floating point `3222.0`, expected i32"},
      {R"({"name":"walk_to","arguments":{"x":3.092e3,"z":3218}})",
       "invalid type: floating point `3092.0`, expected i32"},
      {R"({"name":"walk_to","arguments":{"x":1e3,"z":3218}})", "invalid type: floating point `1000.0`, expected i32"},
      {R"({"name":"walk_to","arguments":{"x":"3222","z":3218}})", "invalid type: string \"3222\", expected i32"},
      {R"({"name":"walk_to","arguments":{"x":2147483648,"z":0}})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"name":"walk_to","arguments":{"x":-2147483649,"z":0}})",
       "invalid value: integer `-2147483649`, expected i32"},
      {R"({"name":"walk_to","arguments":{"x":1,"y":2,"z":3}})",
       "unknown field `y`, expected one of `x`, `z`, `tolerance`"},
      {R"({"name":"walk_to","arguments":{"X":1,"z":2}})", "unknown field `X`, expected one of `x`, `z`, `tolerance`"},
      {R"({"name":"walk_to","arguments":{"z":true,"x":1.5}})", "invalid type: floating point `1.5`, expected i32"},
      {R"({"name":"walk_to","arguments":{"x":1}})", "missing field `z`"},
      {R"({"name":"walk_to","arguments":{"x":1,"q":2}})", "unknown field `q`, expected one of `x`, `z`, `tolerance`"},
      {R"({"name":"walk_to","arguments":[3222]})", "invalid length 1, expected struct Walk with 3 elements"},
      {R"({"name":"walk_to","arguments":[1,2,3,4]})", "invalid length 4, expected 3 elements in sequence"},
      {R"(["walk_to",[1,2,3,4]])", "invalid length 4, expected fewer elements in array"},
      {R"({"name":"dialog","arguments":{"index":1,"text":"x"}})", "unknown field `text`, expected `index`"},
      {R"({"name":"dialog","arguments":[]})", "invalid length 0, expected struct Dialog with 1 element"},
      {R"({"name":"dialog","arguments":[1,2]})", "invalid length 2, expected 1 element in sequence"},
      {R"({"name":"interact_npc","arguments":{"npc":1}})",
       "unknown field `npc`, expected `npc_index` or `option_index`"},
      {R"({"name":"interact_loc","arguments":{"x":1,"z":1,"loc_id":1}})", "missing field `option_index`"},
      {R"({"name":"run_script","arguments":{"name":"bank","max_calls":-1}})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"name":"run_script","arguments":{"name":"bank","max_calls":4294967296}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"name":"run_script","arguments":{"name":"bank","timeout_seconds":-5}})",
       "invalid value: integer `-5`, expected u64"},
      {R"({"name":"run_script","arguments":{"name":"bank","timeout_seconds":18446744073709551616}})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {R"({"name":"run_script","arguments":{"name":null}})", "invalid type: null, expected a string"},
      {R"({"name":"write_script","arguments":{"name":"a","source":"","overwrite":1}})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"name":"component","arguments":{"component_id":5,"slot":null}})", "invalid type: null, expected i32"},
      {R"({"name":"component","arguments":[5]})", "invalid length 1, expected struct ComponentInput with 3 elements"},
      {R"(["component",[5]])", "invalid length 1, expected struct ComponentInput with 3 elements"},
      {R"({"name":"inventory_action","arguments":{"drop":true}})", "missing field `slot`"},
      {R"({"name":"deposit","arguments":{"item_id":995,"amount":9223372036854775808}})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"name":"design_character","arguments":{"male":true,"body":[1,2,3,4,5,6],"colors":[1,2,3,4,5]}})",
       "invalid length 6, expected an array of length 7"},
      {R"({"name":"design_character","arguments":{"male":true,"body":[1,2,3,4,5,6,7,8],"colors":[1,2,3,4,5]}})",
       "invalid length 8, expected 7 elements in sequence"},
      {R"(["design_character",{"male":true,"body":[1,2,3,4,5,6,7,8],"colors":[1,2,3,4,5]}])",
       "invalid length 8, expected fewer elements in array"},
      {R"({"name":"design_character","arguments":{"male":true,"body":{},"colors":[1,2,3,4,5]}})",
       "invalid type: map, expected an array of length 7"},
      {R"({"name":"design_character","arguments":{"male":true,"body":[1,2,3,4,5,6,7],"colors":[1,2,3,4,"5"]}})",
       "invalid type: string \"5\", expected i32"},
      {R"({"name":"save_credentials","arguments":{}})", "missing field `password`"},
      {R"({"name":"save_credentials","arguments":{"password":null}})", "invalid type: null, expected a string"},
      {R"({"name":"create_account","arguments":["x",1]})", "invalid length 2, expected 1 element in sequence"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(c.params), c.text) << c.params;
}

// A script's request has no host leniency: "arguments" is required and "_meta" is a member like
// any other.
TEST(ToolCallDecode, ScriptRequestsAreReadStrictly) {
  struct Case {
    std::string_view params;
    std::string script;  // the script's failure, or "ok"
  };
  const Case cases[] = {
      {R"({"name":"observe"})", "missing field `arguments`"},
      {R"({"name":"close_modal"})", "missing field `arguments`"},
      {R"({"_meta":{},"name":"observe","arguments":{}})",
       "invalid value: string \"_meta\", expected \"name\" or \"arguments\""},
      {R"({"name":"observe","arguments":{}})", "ok"},
      {R"(["observe",{}])", "ok"},
  };
  for (const auto& c : cases) {
    auto strict = decode(c.params, ToolCall::From::script);
    EXPECT_EQ(strict ? std::string("ok") : strict.error(), c.script) << c.params;
    EXPECT_TRUE(decode(c.params, ToolCall::From::host)) << c.params;
  }
}

TEST(ToolCallDecode, ReadsRecordsWithDefaultsInBothForms) {
  // Tool call forms and the mends: a missing "arguments" reads as {} and "_meta" is ignored.
  struct Case {
    std::string_view params;
    Tool tool;
  };
  const Case forms[] = {
      {R"({"name":"observe","arguments":{}})", Tool::observe},
      {R"({"name":"observe","arguments":[]})", Tool::observe},
      {R"({"name":"observe"})", Tool::observe},
      {R"({"_meta":{"progressToken":7},"name":"cancel","arguments":{}})", Tool::cancel},
      {R"({"name":{"observe":null},"arguments":{}})", Tool::observe},
      {R"(["observe",{}])", Tool::observe},
      {R"(["cancel",[]])", Tool::cancel},
      {R"({"name":"create_account","arguments":[]})", Tool::create_account},
      {R"({"name":"dialog","arguments":{"index":1,"index":2}})", Tool::dialog},
  };
  for (const auto& c : forms) {
    auto call = decode(c.params);
    ASSERT_TRUE(call) << c.params << ": " << call.error();
    EXPECT_EQ(call->tool, c.tool) << c.params;
  }
  EXPECT_EQ(decode(R"({"name":"dialog","arguments":{"index":1,"index":2}})")->args<vantorra_mcp::Dialog>().index, 2);

  auto walk = [](std::string_view p) { return decode(p)->args<vantorra_mcp::Walk>(); };
  EXPECT_EQ(walk(R"({"name":"walk_to","arguments":{"x":3222,"z":3218}})").tolerance, 2);
  EXPECT_EQ(walk(R"({"name":"walk_to","arguments":{"x":-2147483648,"z":0,"tolerance":-1}})").x, INT32_MIN);
  EXPECT_EQ(walk(R"({"name":"walk_to","arguments":{"x":-2147483648,"z":0,"tolerance":-1}})").tolerance, -1);
  EXPECT_EQ(walk(R"(["walk_to",[3092,3243]])").z, 3243);
  EXPECT_EQ(walk(R"(["walk_to",[3092,3243]])").tolerance, 2);

  auto script = decode(R"({"name":"run_script","arguments":{"name":"bank"}})")->args<vantorra_mcp::ScriptInput>();
  EXPECT_EQ(script.name, "bank");
  EXPECT_EQ(script.max_calls, 100u);
  EXPECT_EQ(script.timeout_seconds, 300u);
  EXPECT_EQ(
      decode(R"({"name":"run_script","arguments":{"name":"b","max_calls":0,"timeout_seconds":18446744073709551615}})")
          ->args<vantorra_mcp::ScriptInput>()
          .timeout_seconds,
      18446744073709551615ull);

  for (std::string_view p : {R"({"name":"component","arguments":{"component_id":5}})",
                             R"({"name":"component","arguments":{"component_id":5,"option_index":null}})",
                             R"({"name":"component","arguments":[5,null]})"}) {
    auto c = decode(p)->args<vantorra_mcp::ComponentInput>();
    EXPECT_EQ(c.component_id, 5) << p;
    EXPECT_FALSE(c.option_index) << p;
    EXPECT_EQ(c.slot, 0) << p;
  }
  auto inv = decode(R"({"name":"inventory_action","arguments":{"slot":3}})")->args<vantorra_mcp::Inventory>();
  EXPECT_FALSE(inv.option_index);
  EXPECT_FALSE(inv.drop);

  auto source =
      decode(R"({"name":"write_script","arguments":{"name":"a","source":""}})")->args<vantorra_mcp::ScriptSource>();
  EXPECT_FALSE(source.overwrite);
  EXPECT_EQ(
      decode(R"({"name":"deposit","arguments":{"item_id":995,"amount":-1}})")->args<vantorra_mcp::Transfer>().amount,
      -1);

  auto cred =
      decode(R"({"name":"save_credentials","arguments":{"password":"secret"}})")->args<vantorra_mcp::CredentialInput>();
  EXPECT_EQ(cred.password, "secret");
  EXPECT_EQ(cred.server_url, VANTORRA_DEFAULT_SERVER);
  EXPECT_EQ(decode(R"({"name":"create_account","arguments":{}})")->args<vantorra_mcp::RegisterInput>().server_url,
            VANTORRA_DEFAULT_SERVER);

  auto design =
      decode(R"(["design_character",[false,[1,2,3,4,5,6,7],[9,8,7,6,5]]])")->args<vantorra_mcp::DesignInput>();
  EXPECT_FALSE(design.male);
  EXPECT_EQ(design.body[6], 7);
  EXPECT_EQ(design.colors[0], 9);
}

TEST(ToolCallDecode, TagsFollowTheDeclarationOrder) {
  EXPECT_EQ(static_cast<int>(Tool::save_credentials), 0);
  EXPECT_EQ(static_cast<int>(Tool::walk_to), 20);
  EXPECT_EQ(static_cast<int>(Tool::cancel), 31);
  for (int i = 0; i < 32; ++i) {
    auto tool = static_cast<Tool>(i);
    EXPECT_EQ(vantorra_mcp::tool_from_name(vantorra_mcp::tool_name(tool)), tool);
  }
}

std::string validation(std::string_view params) {
  auto call = decode(params);
  if (!call) return "decode: " + call.error();
  auto valid = call->validate();
  return valid ? std::string("ok") : std::string(valid.error().code()) + ": " + valid.error().message();
}

TEST(ToolCallValidate, BoundsAndTexts) {
  const std::string script_bounds =
      "invalid_input: invalid input: Script name, call limit or deadline outside supported bounds";
  const std::string name_rule =
      "invalid_input: invalid input: Script name must be 1–48 letters, numbers, underscores or hyphens";
  const std::string too_big = "invalid_input: invalid input: Script source exceeds 32 KiB";
  const std::string outside = "invalid_input: invalid input: destination outside bounds";
  const std::string amount = "invalid_input: invalid input: amount must be -1 (all) or 1..2147483647";
  const std::string item = "invalid_input: invalid input: negative item id";
  const std::string choose = "invalid_input: invalid input: choose exactly one of drop=true or option_index";
  const std::string n48(48, 'a'), n49(49, 'a');
  const std::string src_ok(32768, 'x'), src_big(32769, 'x');
  auto run = [](std::string_view name, std::string extra = "") {
    return R"({"name":"run_script","arguments":{"name":")" + std::string(name) + "\"" + extra + "}}";
  };
  auto write = [](std::string_view name, std::string_view source) {
    return R"({"name":"write_script","arguments":{"name":")" + std::string(name) + R"(","source":")" +
           std::string(source) + "\"}}";
  };
  auto walk = [](int x, int z, int t) {
    return R"({"name":"walk_to","arguments":{"x":)" + std::to_string(x) + ",\"z\":" + std::to_string(z) +
           ",\"tolerance\":" + std::to_string(t) + "}}";
  };
  auto transfer = [](std::string_view tool, long long id, long long amt) {
    return R"({"name":")" + std::string(tool) + R"(","arguments":{"item_id":)" + std::to_string(id) +
           ",\"amount\":" + std::to_string(amt) + "}}";
  };
  auto inventory = [](std::string_view args) {
    return R"({"name":"inventory_action","arguments":)" + std::string(args) + "}";
  };
  struct Case {
    std::string params;
    std::string result;
  };
  const Case cases[] = {
      {run(n48), "ok"},
      {run("Bank_run-2", R"(,"max_calls":1,"timeout_seconds":900)"), "ok"},
      {run("b", R"(,"max_calls":1000)"), "ok"},
      {run(n49), script_bounds},
      {run(""), script_bounds},
      {run("a.b"), script_bounds},
      {run("a b"), script_bounds},
      {run("a/b"), script_bounds},
      {run("bä"), script_bounds},
      {run("b", R"(,"max_calls":0)"), script_bounds},
      {run("b", R"(,"max_calls":1001)"), script_bounds},
      {run("b", R"(,"timeout_seconds":0)"), script_bounds},
      {run("b", R"(,"timeout_seconds":901)"), script_bounds},
      {write("ok", src_ok), "ok"},
      {write("ok", ""), "ok"},
      {write("ok", src_big), too_big},
      {write("bad name", src_big), too_big},
      {write("bad name", "x"), name_rule},
      {write(n49, "x"), name_rule},
      {R"({"name":"read_script","arguments":{"name":"../agent-scripts/bank"}})", name_rule},
      {R"({"name":"read_script","arguments":{"name":""}})", name_rule},
      {R"({"name":"read_script","arguments":{"name":"bank"}})", "ok"},
      {walk(16383, 0, 5), "ok"},
      {walk(0, 16383, 0), "ok"},
      {walk(16384, 0, 2), outside},
      {walk(-1, 0, 2), outside},
      {walk(0, 16384, 2), outside},
      {walk(0, -1, 2), outside},
      {walk(0, 0, 6), outside},
      {walk(0, 0, -1), outside},
      {transfer("deposit", 995, -1), "ok"},
      {transfer("withdraw", 0, 1), "ok"},
      {transfer("deposit", 995, 2147483647), "ok"},
      {transfer("deposit", 995, 0), amount},
      {transfer("withdraw", 995, -2), amount},
      {transfer("deposit", 995, 2147483648), amount},
      {transfer("deposit", -1, 5), item},
      {transfer("withdraw", -1, 0), amount},
      {inventory(R"({"slot":0,"drop":true})"), "ok"},
      {inventory(R"({"slot":27,"option_index":-3})"), "ok"},
      {inventory(R"({"slot":3,"option_index":1,"drop":false})"), "ok"},
      {inventory(R"({"slot":3,"option_index":1,"drop":true})"), choose},
      {inventory(R"({"slot":3})"), choose},
      {inventory(R"({"slot":28,"drop":true})"), choose},
      {inventory(R"({"slot":-1,"option_index":1})"), choose},
      {R"({"name":"set_tab","arguments":{"index":99}})", "ok"},
      {R"({"name":"dialog","arguments":{"index":-5}})", "ok"},
      {R"({"name":"save_credentials","arguments":{"password":""}})", "ok"},
      {R"({"name":"use_item_on_item","arguments":{"source_slot":-4,"target_slot":90}})", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(validation(c.params), c.result) << c.params.substr(0, 120);
}


// The error's message, the message of a value, or "observation" for a bounded observation.
std::string answer_of(const vantorra_mcp::ToolResult& result) {
  if (!result) return result.error().message();
  if (result->contains("observationTotals")) return "observation";
  return "value: " + result->value("message", std::string("?"));
}

// Each row's handler as execute runs it: what it answers, and that only logout sends anything.
TEST(ToolTable, ExecuteAnswersEveryToolByItsRow) {
  const std::string account = "gateway protocol violation: Account creation is handled by MCP host";
  const std::string scripts = "gateway protocol violation: Scripts are dispatched by the MCP host";
  const std::string files = "gateway protocol violation: Script files are handled by the MCP host";
  const std::string amount = "invalid input: amount must be -1 (all) or 1..2147483647";
  // The rig's world holds a player and nothing else: no controls, items, objects or NPCs, and the
  // bank is closed.
  const std::string designer = "precondition not met: Character designer is not open";
  const std::string item_slot = "precondition not met: close modal and supply an occupied inventory slot";
  struct Case {
    std::string_view params;
    std::string answer;
  };
  const Case cases[] = {
      {R"(["save_credentials",{"password":"abcdefghijkl"}])", account},
      {R"(["create_account",{}])", account},
      {R"(["observe",{}])", "observation"},
      {R"(["run_script",{"name":"bank"}])", scripts},
      {R"(["write_script",{"name":"bank","source":""}])", files},
      {R"(["read_script",{"name":"bank"}])", files},
      {R"(["list_scripts",{}])", files},
      {R"(["set_tab",{"index":3}])", "precondition not met: Client needs updated control telemetry"},
      {R"(["component",{"component_id":5}])", "precondition not met: Client needs updated control telemetry"},
      {R"(["design_character",{"male":true,"body":[0,0,0,0,0,0,0],"colors":[0,0,0,0,0]}])", designer},
      {R"(["accept_design",{}])", designer},
      {R"(["spell_on_npc",{"npc_index":1,"spell_component":2}])",
       "precondition not met: NPC and spell must be observed; open the magic tab"},
      {R"(["remove_equipment",{"index":3}])", "precondition not met: Equipment slot empty"},
      {R"(["logout",{}])", "value: Client dispatched the action; game effect is not confirmed"},
      {R"(["login",{}])", "observation"},
      {R"(["pickup_item",{"x":1,"z":2,"item_id":3}])", "precondition not met: ground item not observed"},
      {R"(["use_item_on_loc",{"item_slot":0,"x":1,"z":2,"loc_id":3}])", item_slot},
      {R"(["use_item_on_npc",{"item_slot":0,"npc_index":1}])", item_slot},
      {R"(["use_item_on_item",{"source_slot":0,"target_slot":1}])", item_slot},
      {R"(["reconnect",{}])", "observation"},
      {R"(["walk_to",{"x":3222,"z":3218,"tolerance":6}])", "invalid input: destination outside supported bounds"},
      {R"(["chop_tree",{}])", "precondition not met: no reachable tree observed"},
      {R"(["open_bank",{}])", "precondition not met: no reachable bank observed; walk to the bank at (3092,3243)"},
      {R"(["deposit",{"item_id":995,"amount":5}])", "precondition not met: bank not open"},
      {R"(["deposit",{"item_id":995,"amount":0}])", amount},
      {R"(["withdraw",{"item_id":995,"amount":-1}])", "precondition not met: bank not open"},
      {R"(["withdraw",{"item_id":995,"amount":2147483648}])", amount},
      {R"(["dialog",{"index":1}])", "precondition not met: dialogue not ready"},
      {R"(["skip_tutorial",{}])", "value: Outside the tutorial area; no tutorial action performed"},
      {R"(["close_modal",{}])", "value: Modal closed"},
      {R"(["interact_loc",{"x":1,"z":2,"loc_id":3,"option_index":1}])",
       "precondition not met: object or option not observed"},
      {R"(["interact_npc",{"npc_index":1,"option_index":1}])", "precondition not met: NPC or option not observed"},
      {R"(["inventory_action",{"slot":0,"drop":true}])", "precondition not met: inventory slot empty"},
      {R"(["cancel",{}])", "gateway protocol violation: cancel must be handled by the session"},
  };
  vantorra_test::AsyncRunner runner;
  std::set<Tool> seen;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.params));
    auto call = decode(c.params);
    ASSERT_TRUE(call) << call.error();
    seen.insert(call->tool);
    const bool sends = call->tool == Tool::logout;
    vantorra_test::HeldClient rig(vantorra_test::ready(1));
    auto pending = runner.start(vantorra_mcp::execute(*rig.client, std::move(*call)));
    if (sends) {
      auto command = rig.take_command();
      ASSERT_TRUE(command);
      vantorra_sdk::protocol::CommandMessage message{"bot", "id", 10000, {command->action, ""}};
      EXPECT_NE(vantorra_sdk::protocol::write(message).find(R"({"type":"clickComponent","componentId":2458,)"),
                std::string::npos);
      command->reply.send(vantorra_sdk::detail::Reply{});
    }
    EXPECT_EQ(answer_of(pending.get()), c.answer);
    EXPECT_FALSE(rig.commands->poll().value) << "a command reached the queue";
  }
  EXPECT_EQ(seen.size(), vantorra_mcp::tool_count) << "every tool has a case";
}

// Which tools the main loop performs itself and which one is an operation of the server's own.
TEST(ToolTable, WhereEachToolRuns) {
  using vantorra_mcp::Runs;
  const std::set<Tool> loop = {Tool::save_credentials, Tool::create_account, Tool::write_script,
                               Tool::read_script,      Tool::list_scripts,   Tool::cancel};
  for (std::size_t i = 0; i < vantorra_mcp::tool_count; ++i) {
    const auto tool = static_cast<Tool>(i);
    const Runs want = loop.contains(tool) ? Runs::loop : tool == Tool::run_script ? Runs::host : Runs::game;
    EXPECT_EQ(static_cast<int>(vantorra_mcp::runs(tool)), static_cast<int>(want)) << vantorra_mcp::tool_name(tool);
  }
}

}  // namespace
