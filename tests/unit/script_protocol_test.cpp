// The script line protocol's pure rules: which request lines are performed and in what order
// they are refused, the response framing with its limit, the call records, the generated
// manifest and the run summary.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "os/process.hpp"
#include "scripts/build.hpp"
#include "scripts/execution.hpp"
#include "scripts/run.hpp"
#include "vantorra_sdk/json/json.hpp"

namespace {

using namespace vantorra_mcp;
using namespace vantorra_mcp::script_runner;
using nlohmann::json;

LineItem line(std::string text) { return {LineItem::Kind::Line, std::move(text)}; }

const std::string invalid_line = "Script emitted an invalid or oversized request; reserve stdout for Bot calls";
const std::string limit_reached = "Script tool-call limit reached";
const std::string forbidden = "Scripts cannot nest, change connection lifecycle, cancel the host or skip tutorials";

TEST(ScriptRequest, RefusalsComeInTheirOrder) {
  struct Case {
    LineItem item;
    std::uint32_t started, max;
    std::string code;     // empty: performed
    std::string message;  // the display text (checked when not empty)
  };
  const Case table[] = {
      // the framing comes first, whatever the count
      {{LineItem::Kind::Invalid, {}}, 5, 5, "protocol", "gateway protocol violation: " + invalid_line},
      {{LineItem::Kind::ReadFailed, {}}, 0, 5, "protocol", "gateway protocol violation: " + invalid_line},
      // then the call limit, before anything is parsed
      {line(""), 1, 1, "precondition", "precondition not met: " + limit_reached},
      {line(R"({"name":"observe","arguments":{}})"), 100, 100, "precondition", ""},
      {line(R"({"name":"login","arguments":{}})"), 3, 3, "precondition", "precondition not met: " + limit_reached},
      // then JSON and the tool call's form
      {line(""), 0, 1, "invalid_json", ""},
      {line("progress: 50%"), 0, 1, "invalid_json", ""},
      {line(R"({"name":"observe","arguments":{}} {})"), 0, 1, "invalid_json", ""},
      {line(R"({"name":"fly","arguments":{}})"), 0, 1, "invalid_json", ""},
      {line(R"({"name":"observe","arguments":{},"extra":1})"), 0, 1, "invalid_json", ""},
      {line(R"({"name":"observe"})"), 0, 1, "invalid_json", ""},
      {line(R"({"_meta":{},"name":"observe","arguments":{}})"), 0, 1, "invalid_json", ""},
      {line(R"({"name":"walk_to","arguments":{"x":1}})"), 0, 1, "invalid_json", ""},
      {line(R"({"name":"walk_to","arguments":{"x":1,"z":"2"}})"), 0, 1, "invalid_json", ""},
      // then the bounds, before the forbidden-tool test
      {line(R"({"name":"walk_to","arguments":{"x":16384,"z":1}})"), 0, 1, "invalid_input",
       "invalid input: destination outside bounds"},
      {line(R"({"name":"run_script","arguments":{"name":"no good"}})"), 0, 1, "invalid_input",
       "invalid input: Script name, call limit or deadline outside supported bounds"},
      {line(R"({"name":"run_script","arguments":{"name":"ok"}})"), 0, 1, "precondition",
       "precondition not met: " + forbidden},
      // what passes
      {line(R"({"name":"observe","arguments":{}})"), 0, 1, "", ""},
      {line(R"(["observe",{}])"), 0, 1, "", ""},
      {line(R"({"name":"walk_to","arguments":{"x":1,"z":2}})"), 99, 100, "", ""},
  };
  for (const Case& c : table) {
    auto got = read_request(c.item, c.started, c.max);
    const std::string label = c.item.text + " at " + std::to_string(c.started) + "/" + std::to_string(c.max);
    if (c.code.empty()) {
      EXPECT_TRUE(got) << label << ": " << (got ? "" : got.error().message());
      continue;
    }
    ASSERT_FALSE(got) << label;
    EXPECT_EQ(got.error().code(), c.code) << label;
    if (!c.message.empty()) {
      EXPECT_EQ(got.error().message(), c.message) << label;
    }
  }
}

TEST(ScriptRequest, ElevenToolsAreRefusedAndTheOtherTwentyOnePerformed) {
  // Every tool with arguments that pass its validation.
  const std::pair<std::string, std::string> forbidden_tools[] = {
      {"save_credentials", R"({"password":"pw"})"},
      {"create_account", "{}"},
      {"run_script", R"({"name":"a"})"},
      {"write_script", R"({"name":"a","source":""})"},
      {"read_script", R"({"name":"a"})"},
      {"list_scripts", "{}"},
      {"logout", "{}"},
      {"login", "{}"},
      {"reconnect", "{}"},
      {"skip_tutorial", "{}"},
      {"cancel", "{}"},
  };
  const std::pair<std::string, std::string> allowed_tools[] = {
      {"observe", "{}"},
      {"set_tab", R"({"index":3})"},
      {"component", R"({"component_id":7})"},
      {"design_character", R"({"male":true,"body":[0,0,0,0,0,0,0],"colors":[0,0,0,0,0]})"},
      {"accept_design", "{}"},
      {"spell_on_npc", R"({"npc_index":1,"spell_component":2})"},
      {"remove_equipment", R"({"index":3})"},
      {"pickup_item", R"({"x":1,"z":2,"item_id":3})"},
      {"use_item_on_loc", R"({"item_slot":0,"x":1,"z":2,"loc_id":3})"},
      {"use_item_on_npc", R"({"item_slot":0,"npc_index":1})"},
      {"use_item_on_item", R"({"source_slot":0,"target_slot":1})"},
      {"walk_to", R"({"x":1,"z":2})"},
      {"chop_tree", "{}"},
      {"open_bank", "{}"},
      {"deposit", R"({"item_id":1,"amount":-1})"},
      {"withdraw", R"({"item_id":1,"amount":5})"},
      {"dialog", R"({"index":1})"},
      {"close_modal", "{}"},
      {"interact_loc", R"({"x":1,"z":2,"loc_id":3,"option_index":1})"},
      {"interact_npc", R"({"npc_index":1,"option_index":1})"},
      {"inventory_action", R"({"slot":0,"drop":true})"},
  };
  for (const auto& [tool, arguments] : forbidden_tools) {
    auto got = read_request(line(R"({"name":")" + tool + R"(","arguments":)" + arguments + "}"), 0, 10);
    ASSERT_FALSE(got) << tool;
    EXPECT_EQ(got.error().message(), "precondition not met: " + forbidden) << tool;
  }
  for (const auto& [tool, arguments] : allowed_tools) {
    auto got = read_request(line(R"({"name":")" + tool + R"(","arguments":)" + arguments + "}"), 0, 10);
    ASSERT_TRUE(got) << tool << ": " << got.error().message();
    EXPECT_EQ(got->call.name(), tool);
  }
}

TEST(ScriptResponse, FormsAndTheSizeLimit) {
  EXPECT_EQ(vantorra_sdk::json::write(script_response(json{{"phase", "observation"}})),
            R"({"ok":true,"value":{"phase":"observation"}})");
  EXPECT_EQ(vantorra_sdk::json::write(script_response(vantorra_sdk::unexpected(vantorra_sdk::Error::StaleState()))),
            R"({"error":"stale_state","message":")" + vantorra_sdk::Error::StaleState().message() + R"(","ok":false})");

  // {"ok":true,"value":"..."} around a string of n bytes is n + 22 bytes long.
  const auto of_size = [](std::size_t total) { return script_response(json(std::string(total - 22, 'x'))); };
  auto exact = response_line(of_size(262144));
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->size(), 262145u);
  EXPECT_EQ(exact->back(), '\n');
  auto over = response_line(of_size(262145));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "gateway protocol violation: Script response exceeded 256 KiB");
}

TEST(ScriptCallRecord, BeforeAndAfterFromRequestAndResponse) {
  const json walk = json::parse(R"({"name":"walk_to","arguments":{"x":1,"z":2}})");
  const json array_form = json::parse(R"(["observe",{}])");
  EXPECT_EQ(call_before(walk), json::parse(R"({"arguments":{"x":1,"z":2},"effect":"unknown","tool":"walk_to"})"));
  EXPECT_EQ(call_before(array_form), json::parse(R"({"arguments":null,"effect":"unknown","tool":null})"));
  EXPECT_EQ(call_before(json::parse(R"({"name":"observe"})")),
            json::parse(R"({"arguments":null,"effect":"unknown","tool":"observe"})"));

  struct Case {
    json request;
    ToolResult result;
    std::string record;
  };
  const Case table[] = {
      {json::parse(R"({"name":"observe","arguments":{}})"), json::parse(R"({"player":{"name":"bot"},"tick":3})"),
       R"({"error":null,"message":null,"observedPlayer":{"name":"bot"},"ok":true,"outcome":null,"phase":null,)"
       R"("tool":"observe"})"},
      {walk, json::parse(R"({"outcome":"confirmed","phase":"confirmed","success":true})"),
       R"({"error":null,"message":null,"observedPlayer":null,"ok":true,"outcome":"confirmed","phase":"confirmed",)"
       R"("tool":"walk_to"})"},
      {walk, vantorra_sdk::unexpected(vantorra_sdk::Error::Precondition("no dialog open")),
       R"({"error":"precondition","message":"precondition not met: no dialog open","observedPlayer":null,"ok":false,)"
       R"("outcome":null,"phase":null,"tool":"walk_to"})"},
      {array_form, json(3),
       R"({"error":null,"message":null,"observedPlayer":null,"ok":true,"outcome":null,"phase":null,"tool":null})"},
  };
  for (const Case& c : table)
    EXPECT_EQ(vantorra_sdk::json::write(call_after(c.request, script_response(c.result))), c.record);
}

TEST(ScriptManifest, SevenLinesWithThePathAsAnEscapedString) {
  EXPECT_EQ(manifest("/data/crates/script"),
            "[package]\nname=\"vantorra-task\"\nversion=\"0.0.0\"\nedition=\"2024\"\n[workspace]\n[dependencies]\n"
            "vantorra-script={path=\"/data/crates/script\"}\n");
  const std::pair<std::string, std::string> paths[] = {
      {"/a\"b/crates/script", R"("/a\"b/crates/script")"},
      {"/a\\b/crates/script", R"("/a\\b/crates/script")"},
      {"/a\nb\tc\x01/crates/script", R"("/a\nb\tc\u0001/crates/script")"},
      {"/a\x7f/crates/script", R"("/a\u007f/crates/script")"},
      {"/d\xc3\xa9j\xc3\xa0/crates/script", "\"/d\xc3\xa9j\xc3\xa0/crates/script\""},
  };
  for (const auto& [path, quoted] : paths) {
    const std::string text = manifest(path);
    EXPECT_EQ(text.substr(text.rfind("vantorra-script=")), "vantorra-script={path=" + quoted + "}\n") << path;
  }
}

TEST(ScriptExit, StatusDescriptions) {
  const std::pair<process::ExitStatus, std::string> table[] = {
      {{0, 0, false}, "exit status: 0"},
      {{3, 0, false}, "exit status: 3"},
      {{-1, 9, false}, "signal: 9 (SIGKILL)"},
      {{-1, 11, true}, "signal: 11 (SIGSEGV) (core dumped)"},
  };
  for (const auto& [status, text] : table) EXPECT_EQ(process::describe(status), text);
}

TEST(RunSummaryForm, EveryEndingWithItsProgress) {
  const auto trace_of = [](std::uint32_t started, std::uint32_t completed, std::string stage) {
    Trace t;
    t.calls_started = started;
    t.calls_completed = completed;
    t.stage = std::move(stage);
    if (started > 0) t.last_call = json::parse(R"({"arguments":{},"effect":"unknown","tool":"observe"})");
    return t;
  };
  using vantorra_sdk::Effect;
  using vantorra_sdk::Error;
  struct Case {
    vantorra_sdk::Result<void> ended;
    Trace trace;
    const char *error, *effect, *message, *outcome;
  };
  const Case table[] = {
      {{}, trace_of(3, 3, "execute"), nullptr, "see_call_results", finished_message.data(), "script_finished"},
      {{}, trace_of(0, 0, "execute"), nullptr, "not_dispatched", finished_message.data(), "script_finished"},
      {vantorra_sdk::unexpected(Error::Precondition("Rust compile failed: x")), trace_of(0, 0, "compile"),
       "precondition", "not_dispatched", "precondition not met: Rust compile failed: x", "script_stopped"},
      {vantorra_sdk::unexpected(Error::Cancelled(Effect::Unknown)), trace_of(2, 1, "execute"), "cancelled", "unknown",
       "cancelled; outcome Unknown", "script_stopped"},
      {vantorra_sdk::unexpected(Error::Timeout("Rust script", Effect::Unknown)), trace_of(0, 0, ""), "timeout",
       "not_dispatched", "Rust script timed out; outcome Unknown", "script_stopped"},
  };
  for (const Case& c : table) {
    const json s = RunSummary::of("farm", c.ended, c.trace, "log text").to_json();
    EXPECT_EQ(s["error"], c.error ? json(c.error) : json(nullptr)) << c.message;
    EXPECT_EQ(s["gameEffect"], c.effect) << c.message;
    EXPECT_EQ(s["message"], c.message);
    EXPECT_EQ(s["outcome"], c.outcome) << c.message;
    EXPECT_EQ(s["stage"], c.trace.stage) << c.message;
    EXPECT_EQ(s["lastCall"], c.trace.last_call ? *c.trace.last_call : json(nullptr)) << c.message;
  }

  // Written with its twelve keys in ascending order.
  Trace t = trace_of(1, 1, "execute");
  EXPECT_EQ(vantorra_sdk::json::write(RunSummary::of("farm", {}, t, "a\n").to_json()),
            R"({"callsCompleted":1,"callsStarted":1,"error":null,"gameEffect":"see_call_results",)"
            R"("instruction":"An interrupted or dispatched game action may still finish. Observe before deciding )"
            R"(whether to retry.","lastCall":{"arguments":{},"effect":"unknown","tool":"observe"},"logs":"a\n",)"
            R"("message":"Rust script exited normally. Game completion remains determined by individual tool )"
            R"(results.","outcome":"script_finished","phase":"script","script":"farm","stage":"execute"})");
}

}  // namespace

namespace {

TEST(ScriptLog, ChunksDecodedAloneUpToTheLimitThenDropped) {
  SharedLogs logs;
  std::vector<std::string> passed;
  const auto add = [&](std::string_view chunk) {
    logs.append(chunk, [&](std::string_view added) { passed.emplace_back(added); });
  };
  // A character split between two chunks becomes replacements on both sides.
  add("ok \xe2\x82");
  add("\xac!");
  EXPECT_EQ(logs.snapshot(), "ok \xEF\xBF\xBD\xEF\xBF\xBD!");
  EXPECT_EQ(passed, (std::vector<std::string>{"ok \xEF\xBF\xBD", "\xEF\xBF\xBD!"}));

  // Filling up: whole characters only, then nothing is appended or passed on.
  const std::size_t used = logs.snapshot().size();
  add(std::string(32768 - used - 1, 'x'));
  add("\xc3\xa9\xc3\xa9");  // two bytes each; only room for one byte
  EXPECT_EQ(logs.snapshot().size(), 32767u);
  EXPECT_EQ(passed.back(), "");
  add("y");
  add("z");
  const std::string full = logs.snapshot();
  EXPECT_EQ(full.size(), 32768u);
  EXPECT_EQ(full.back(), 'y');
  EXPECT_EQ(passed.back(), "y");
  EXPECT_EQ(passed.size(), 5u);
}

}  // namespace
