// run_script through the server binary: a real agent script built with the machine's Rust build
// tool against a script library written for the tests, and the build failures and cancellation
// that a fake build tool brings about.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "fake_cargo.hpp"
#include "fake_gateway.hpp"
#include "rpc_lines.hpp"
#include "server_process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vantorra_test::rpc;
using namespace std::chrono_literals;
using nlohmann::json;
using vantorra_test::FakeCargo;
using vantorra_test::ServerEnv;
using vantorra_test::ServerProcess;
using vantorra_test::TempDir;

// Drives the server binary's run_script tool end to end. The first test is skipped when no
// executable cargo is found under HOME. Otherwise it copies the script library fixture into the
// data root, saves the walker script with write_script and checks that the build and run end with
// three completed calls, the expected logs and a last walkTo at the gateway. The second test
// points HOME at a temporary directory where FakeCargo replaces the build tool. It checks a
// missing script, a failed compile, a cancelled hanging compile and a run abandoned at end of
// input, and that the build's processes are gone afterwards.
const fs::path fixtures = fs::path(VANTORRA_TEST_SOURCE_DIR) / "fixtures";

// The local gateway with a cooperative world, and a data root whose account uses it.
struct Game {
  // Shared with the gateway through world_of, so the test can read the actions the server sent
  // from sim->log().
  std::shared_ptr<vantorra_test::WorldSim> sim = std::make_shared<vantorra_test::WorldSim>();
  // Built by an immediately invoked lambda so the Options can use sim, which is declared first and
  // so already constructed when this member is initialized.
  vantorra_test::FakeGateway gateway{[this] {
    vantorra_test::FakeGateway::Options o;
    o.port = 7780;
    o.world = vantorra_test::world_of(sim);
    return o;
  }()};
  TempDir root;

  Game() {
    // GATEWAY_URL names port 7780, the port the gateway above listens on, so the server's game
    // calls reach that world.
    root.write("runtime/accounts/rustbot.env",
               "BOT_USERNAME=rustbot\nPASSWORD=correct-horse1\nGATEWAY_URL=ws://127.0.0.1:7780\n");
    // An empty collision map: no tiles, zones or doors.
    root.write("data/collision.json", R"({"tiles":[],"zones":[],"doors":[]})");
  }
};

// Picks the JSON-RPC result object out of one answer line; json::parse throws if the line is not
// JSON.
json result_of(const std::string& line) { return json::parse(line)["result"]; }

TEST(ScriptE2E, ARealScriptIsBuiltAndWalksThroughTheServer) {
  const char* home = std::getenv("HOME");
  // With HOME unset this becomes /.cargo/bin/cargo, but the condition below tests home first and
  // skips, so that path is never probed.
  const std::string cargo = std::string(home != nullptr ? home : "") + "/.cargo/bin/cargo";
  if (home == nullptr || ::access(cargo.c_str(), X_OK) != 0)
    GTEST_SKIP() << "no Rust build tool at " << cargo << "; the real build is not tested";

  Game game;
  fs::create_directories(fs::path(game.root.path()) / "crates");
  // The script library fixture is placed under crates/script in the data root before the server
  // starts.
  fs::copy(fixtures / "script-api", fs::path(game.root.path()) / "crates/script", fs::copy_options::recursive);

  // Data root, no bot name (the default rustbot account) and no extra environment variables.
  ServerProcess server(ServerEnv{game.root.path(), std::nullopt, {}});
  server.send_line(request("1", "initialize"));
  ASSERT_TRUE(server.read_line());
  std::ifstream source_file(fixtures / "agent-scripts/walker.rs");
  const std::string source((std::istreambuf_iterator<char>(source_file)), std::istreambuf_iterator<char>());
  const json written = {{"name", "walker"}, {"source", source}};
  server.send_line(call("9", "write_script", written.dump()));
  auto saved = server.read_line();
  ASSERT_TRUE(saved);
  EXPECT_EQ(tool_value(*saved)["outcome"], "script_saved");
  // The run gets 120 seconds, and the read below waits up to 150, so a build plus a run that uses
  // its whole timeout can still answer in time.
  server.send_line(call("2", "run_script", R"({"name":"walker","timeout_seconds":120})"));
  auto answer = server.read_line(150s);
  ASSERT_TRUE(answer);
  const json result = result_of(*answer);
  const json summary = tool_value(*answer);
  EXPECT_EQ(result["isError"], false) << summary.dump();
  EXPECT_EQ(summary["outcome"], "script_finished") << summary.dump();
  EXPECT_EQ(summary["stage"], "execute");
  EXPECT_EQ(summary["callsStarted"], 3);
  EXPECT_EQ(summary["callsCompleted"], 3);
  EXPECT_EQ(summary["gameEffect"], "see_call_results");
  // The world starts the player at worldX 3222 and the walk ends at 3226, as both the logs and the
  // last observation show.
  EXPECT_EQ(summary["logs"], "at Some(3222)\nnow at Some(3226)\n");
  EXPECT_EQ(summary["lastCall"]["tool"], "observe");
  EXPECT_EQ(summary["lastCall"]["observedPlayer"]["worldX"], 3226);
  ASSERT_FALSE(game.sim->log().empty());
  EXPECT_EQ(game.sim->log().back().action,
            json::parse(R"({"type":"walkTo","x":3226,"z":3218,"running":true,"reason":"Rust agent"})"));
  // The built binary lands under target/agent-scripts/<name>/debug in the data root.
  EXPECT_TRUE(fs::exists(fs::path(game.root.path()) / "target/agent-scripts/walker/debug/vantorra-task"));

  server.close_stdin();
  EXPECT_EQ(server.wait(), 0);
}

TEST(ScriptE2E, AFailedBuildAndACancelledOneAnswerWithTheirSummaries) {
  Game game;
  // farm.rs exists so that run_script gets past the missing-file check and starts a build, whose
  // outcome FakeCargo then decides.
  game.root.write("agent-scripts/farm.rs", "fn main() {}\n");
  TempDir home;
  FakeCargo cargo(home.path());
  // The server's HOME is the temporary home where FakeCargo was set up, so its builds run the fake
  // tool.
  ServerProcess server(ServerEnv{game.root.path(), std::nullopt, {{"HOME", home.path()}}});
  server.send_line(request("1", "initialize"));
  ASSERT_TRUE(server.read_line());

  // A missing script is a plain tool error.
  server.send_line(call("2", "run_script", R"({"name":"absent"})"));
  auto missing = server.read_line();
  ASSERT_TRUE(missing);
  EXPECT_EQ(result_of(*missing)["isError"], true);
  EXPECT_EQ(tool_value(*missing)["error"], "io");
  // A missing source is answered before any build is attempted.
  EXPECT_FALSE(cargo.called());

  // The next build fails; the error text passed here reappears verbatim at the end of the summary
  // message.
  cargo.fail("", "error: expected `;`\n");
  server.send_line(call("3", "run_script", R"({"name":"farm"})"));
  auto failed = server.read_line();
  ASSERT_TRUE(failed);
  EXPECT_EQ(result_of(*failed)["isError"], true);
  const json summary = tool_value(*failed);
  EXPECT_EQ(summary["message"], "precondition not met: Rust compile failed: error: expected `;`\n");
  EXPECT_EQ(summary["stage"], "compile");
  EXPECT_EQ(summary["instruction"],
            "An interrupted or dispatched game action may still finish. Observe before deciding whether to retry.");
  // The loop closed the run's entry with its summary.
  std::ifstream document(game.root.path() + "/runtime/ui-rustbot.json");
  ASSERT_TRUE(document);
  const json activity = json::parse(document);
  // With no run active, the activity document holds both calls so far: the io error for absent and
  // the stopped farm run with zero calls at the compile stage.
  EXPECT_EQ(activity["active"], nullptr);
  ASSERT_EQ(activity["events"].size(), 2u);
  EXPECT_EQ(activity["events"][0]["outcome"], "io");
  EXPECT_EQ(activity["events"][1]["tool"], "run_script");
  EXPECT_EQ(activity["events"][1]["outcome"], "script_stopped");
  EXPECT_EQ(activity["events"][1]["script"],
            json::parse(R"({"callsCompleted":0,"callsStarted":0,"logs":"","name":"farm","stage":"compile"})"));
  EXPECT_EQ(activity["script"]["status"], "script_stopped");

  // While the build hangs, the loop still answers; cancel ends the run with its summary.
  cargo.hang();
  // A 900-second timeout so that only the cancel below can end this run.
  server.send_line(call("4", "run_script", R"({"name":"farm","timeout_seconds":900})"));
  auto grandchild = vantorra_test::wait_for_line(home.path() + "/.fake-cargo/grandchild");
  ASSERT_TRUE(grandchild);
  server.send_line(request("5", "ping"));
  EXPECT_EQ(server.read_line(), success("5", "{}"));
  server.send_line(call("6", "cancel"));
  // cancel answers first with true, since a run was active; then the run answers its own request,
  // id 4.
  EXPECT_EQ(server.read_line(), cancel_answer("6", true));
  auto cancelled = server.read_line();
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(json::parse(*cancelled)["id"], 4);
  EXPECT_EQ(result_of(*cancelled)["isError"], true);
  EXPECT_EQ(tool_value(*cancelled)["error"], "cancelled");
  EXPECT_EQ(tool_value(*cancelled)["message"], "cancelled; outcome Unknown");
  // Cancelling ends both the build tool and the process it spawned, not only the direct child.
  EXPECT_TRUE(vantorra_test::gone(*cargo.pid()));
  EXPECT_TRUE(vantorra_test::gone(std::stoi(*grandchild)));

  // The end of input ends a run without a summary, and its children with it.
  fs::remove(home.path() + "/.fake-cargo/grandchild");
  server.send_line(call("7", "run_script", R"({"name":"farm"})"));
  auto abandoned = vantorra_test::wait_for_line(home.path() + "/.fake-cargo/grandchild");
  ASSERT_TRUE(abandoned);
  server.close_stdin();
  // No line at all for id 7: end of input abandons the run unanswered.
  EXPECT_EQ(server.read_all(), std::vector<std::string>{});
  EXPECT_EQ(server.wait(), 0);
  EXPECT_TRUE(vantorra_test::gone(*cargo.pid()));
  EXPECT_TRUE(vantorra_test::gone(std::stoi(*abandoned)));
}

}  // namespace
