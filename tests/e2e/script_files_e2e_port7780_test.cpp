// The script-file tools and the activity document through the real binary: every answer as the
// exact line the host receives, and the document as the desktop display then reads it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "live_game.hpp"
#include "rpc_lines.hpp"
#include "vantorra_sdk/json/json.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vantorra_test::rpc;
using nlohmann::json;
using vantorra_test::ServerEnv;
using vantorra_test::ServerProcess;
using vantorra_test::TempDir;

// Runs the script-file tools through the server binary and compares each answer with the exact
// JSON-RPC line expected, then reads the activity document the server keeps under runtime. The
// first test uses a LiveGame so that observe succeeds as well. It drives write_script, read_script
// and list_scripts through their success and error cases. It then checks that the document lists
// every recorded call in order, with ordered timestamps, in the exact text the SDK writer
// produces. The second test gives the server an empty root and checks that calls answer normally
// while each document update fails with a line on standard error.
const std::string missing = "file access failed: No such file or directory (os error 2)";
// The en dash in the range is part of the expected text, so the comparison depends on the exact
// UTF-8 bytes.
const std::string name_rule = "invalid input: Script name must be 1\u201348 letters, numbers, underscores or hyphens";
// The line written to standard error each time the activity document cannot be written.
const std::string unavailable = "Desktop activity display unavailable\n";

using vantorra_test::read_file;

// One line to send and the single answer line that must come back for it.
struct Step {
  std::string line;
  std::string answer;
};

// Sends each line and reads exactly one answer, so a step that yields no answer or two shifts
// every later comparison; SCOPED_TRACE names the sent line in any failure.
void run_steps(ServerProcess& server, const std::vector<Step>& steps) {
  for (const auto& s : steps) {
    SCOPED_TRACE(s.line);
    server.send_line(s.line);
    EXPECT_EQ(server.read_line(), s.answer);
  }
}

// Builds the write_script answer with keys in sorted order; bytes is the source length in bytes,
// e.g. 13 for the main function plus its line feed, and 11 for the comment whose two non-ASCII
// letters take two bytes each.
std::string saved(std::string_view name, std::size_t bytes) {
  return R"({"bytes":)" + std::to_string(bytes) + R"(,"compiled":false,"name":")" + std::string(name) +
         R"(","outcome":"script_saved","phase":"file"})";
}

TEST(ScriptFilesE2E, FileToolsAndTheActivityDocumentAfterEachCall) {
  // No initialize is sent here; the steps start at id 2 and rely on the session the LiveGame
  // provides.
  vantorra_test::LiveGame live;
  ServerProcess& server = live.server;
  const vantorra_test::GameRoot& root = live.root;

  // list_scripts fails with io before anything is written; a second write is refused until
  // overwrite is set; a dotted name breaks the name rule; Bank-2 shows that capitals, digits,
  // hyphens and an empty 0-byte source are accepted; the listing puts Bank-2 before farm.
  run_steps(
      server,
      {
          {call("2", "list_scripts"), tool_error("2", "io", missing)},
          {call("3", "write_script", R"({"name":"farm","source":"fn main() {}\n"})"),
           tool_result("3", saved("farm", 13), false)},
          {call("4", "write_script", R"({"name":"farm","source":"x"})"),
           tool_error("4", "precondition",
                      "precondition not met: Script exists; read it and set overwrite=true to replace it")},
          {call("5", "write_script", R"({"name":"farm","source":"// gr\u00fc\u00dfe\n","overwrite":true})"),
           tool_result("5", saved("farm", 11), false)},
          {call("6", "read_script", R"({"name":"farm"})"),
           tool_result("6", R"({"name":"farm","outcome":"script_read","phase":"file","source":"// grüße\n"})", false)},
          {call("7", "read_script", R"({"name":"a.b"})"), tool_error("7", "invalid_input", name_rule)},
          {call("8", "read_script", R"({"name":"bank"})"), tool_error("8", "io", missing)},
          {call("9", "write_script", R"({"name":"Bank-2","source":""})"), tool_result("9", saved("Bank-2", 0), false)},
          {call("10", "list_scripts"),
           tool_result(
               "10",
               R"({"outcome":"scripts_listed","phase":"file","scripts":[{"bytes":0,"name":"Bank-2"},{"bytes":11,"name":"farm"}],"truncated":false})",
               false)},
          // answered by the loop itself without an activity entry
          {call("11", "create_account"),
           tool_error("11", "precondition",
                      "precondition not met: The human owner must sign in at " VANTORRA_DEFAULT_SERVER
                      " and create the character. Use the character username and password for local login.")},
      });
  // The file on disk holds the overwriting UTF-8 source byte for byte.
  EXPECT_EQ(read_file(root.path() + "/agent-scripts/farm.rs"), "// gr\u00fc\u00dfe\n");

  // observe is recorded as well, so it becomes the ninth event.
  server.send_line(call("12", "observe"));
  auto observed = server.read_line();
  ASSERT_TRUE(observed);
  EXPECT_EQ(tool_value(*observed)["player"]["worldX"], 3222);

  // The document is rewritten before each answer leaves, so it now shows every recorded call.
  const std::string text = read_file(root.path() + "/runtime/ui-rustbot.json");
  const json doc = json::parse(text);
  // Re-serialising the parsed document with the SDK writer must reproduce the file's text exactly,
  // so the file is in that writer's format.
  EXPECT_EQ(vantorra_sdk::json::write(doc), text);
  EXPECT_TRUE(doc["active"].is_null());
  EXPECT_TRUE(doc["script"].is_null());
  EXPECT_TRUE(doc["updatedAt"].is_number_unsigned());
  struct Expected {
    std::string tool;
    json arguments;
    std::string phase, outcome;
  };
  const json farm = {{"name", "farm"}};
  // One entry per recorded call: the a.b name error and create_account leave no event, so the ten
  // steps plus observe give nine; list_scripts records a null name, and write_script records only
  // the name, never the source.
  const Expected expected[] = {
      {"list_scripts", {{"name", nullptr}}, "error", "io"},
      {"write_script", farm, "file", "script_saved"},
      {"write_script", farm, "error", "precondition"},
      {"write_script", farm, "file", "script_saved"},
      {"read_script", farm, "file", "script_read"},
      {"read_script", {{"name", "bank"}}, "error", "io"},
      {"write_script", {{"name", "Bank-2"}}, "file", "script_saved"},
      {"list_scripts", {{"name", nullptr}}, "file", "scripts_listed"},
      {"observe", json::object(), "observation", "observed"},
  };
  const json& events = doc["events"];
  ASSERT_EQ(events.size(), std::size(expected));
  for (std::size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(i);
    const json& e = events[i];
    EXPECT_EQ(e["tool"], expected[i].tool);
    EXPECT_EQ(e["arguments"], expected[i].arguments);
    EXPECT_EQ(e["phase"], expected[i].phase);
    EXPECT_EQ(e["outcome"], expected[i].outcome);
    EXPECT_TRUE(e["message"].is_string());
    // Each event starts no later than it finishes, and finishes no later than the document's last
    // update.
    EXPECT_LE(e["at"].get<std::uint64_t>(), e["finishedAt"].get<std::uint64_t>());
    EXPECT_LE(e["finishedAt"].get<std::uint64_t>(), doc["updatedAt"].get<std::uint64_t>());
  }
  EXPECT_EQ(events[0]["message"], missing);
  EXPECT_EQ(events[8]["message"], "Fresh game state received");

  server.close_stdin();
  EXPECT_EQ(server.wait(), 0) << server.stderr_text();
  // An empty standard error means every document update in this test succeeded.
  EXPECT_EQ(server.stderr_text(), "");
}

// Without the runtime directory every change is reported on standard error and the calls are
// answered as ever; no directory is created.
TEST(ScriptFilesE2E, MissingRuntimeDirectoryOnlyCostsTheDocument) {
  // An empty root: no runtime directory and no account file.
  TempDir root;
  ServerProcess server(ServerEnv{root.path(), std::nullopt, {}});
  server.send_line(request("1", "initialize"));
  ASSERT_TRUE(server.read_line());
  run_steps(
      server,
      {
          {call("2", "write_script", R"({"name":"farm","source":"x"})"), tool_result("2", saved("farm", 1), false)},
          {call("3", "list_scripts"),
           tool_result(
               "3",
               R"({"outcome":"scripts_listed","phase":"file","scripts":[{"bytes":1,"name":"farm"}],"truncated":false})",
               false)},
      });
  server.close_stdin();
  EXPECT_EQ(server.wait(), 0) << server.stderr_text();
  // Two calls produce four reports, two per call.
  EXPECT_EQ(server.stderr_text(), unavailable + unavailable + unavailable + unavailable);
  // The failed updates never create the directory.
  EXPECT_FALSE(fs::exists(root.path() + "/runtime"));
}

}  // namespace
