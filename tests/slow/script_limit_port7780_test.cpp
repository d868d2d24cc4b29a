// run_script is not bound by the 130 s operation limit: a script that works for 135 s and then
// calls a tool and exits runs to its end under its own limit of 900 s.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "fake_cargo.hpp"
#include "fake_gateway.hpp"
#include "rpc_lines.hpp"
#include "server_process.hpp"

namespace {

using namespace vantorra_test::rpc;
using namespace std::chrono_literals;
using vantorra_test::ServerEnv;
using vantorra_test::ServerProcess;
using vantorra_test::TempDir;

TEST(ScriptLimit, ARunOutlivesTheOperationLimit) {
  vantorra_test::FakeGateway::Options options;
  options.port = 7780;
  vantorra_test::FakeGateway gateway(options);
  TempDir root;
  root.write("runtime/accounts/rustbot.env",
             "BOT_USERNAME=rustbot\nPASSWORD=correct-horse1\nGATEWAY_URL=ws://127.0.0.1:7780\n");
  root.write("data/collision.json", R"({"tiles":[],"zones":[],"doors":[]})");
  root.write("agent-scripts/long.rs", "fn main() {}\n");
  TempDir home;
  // The fake cargo is installed under this HOME, which is handed to the server below, so
  // run_script's build takes the shell script as the task binary.
  vantorra_test::FakeCargo cargo(home.path());
  // The task sleeps 135 s, past the 130 s operation limit, then writes one observe call, reads one
  // reply line and exits 0.
  cargo.build(
      vantorra_test::shell_script("sleep 135\necho '{\"name\":\"observe\",\"arguments\":{}}'\nread -r reply\nexit 0"));

  ServerProcess server(ServerEnv{root.path(), std::nullopt, {{"HOME", home.path()}}});
  server.send_line(request("1", "initialize"));
  ASSERT_TRUE(server.read_line());
  const auto began = std::chrono::steady_clock::now();
  // timeout_seconds gives the script its own 900 s limit, and the 300 s read wait leaves room
  // beyond the 135 s sleep.
  server.send_line(call("2", "run_script", R"({"name":"long","timeout_seconds":900})"));
  auto answer = server.read_line(300s);
  ASSERT_TRUE(answer);
  // This lower bound shows that the run was not cut short at 130 s.
  EXPECT_GE(std::chrono::steady_clock::now() - began, 135s);
  const auto summary = tool_value(*answer);
  EXPECT_EQ(summary["outcome"], "script_finished") << summary.dump();
  // The single observe call the task made must be counted as completed.
  EXPECT_EQ(summary["callsCompleted"], 1);
  // Closing stdin lets the server end on its own, and it must exit with status 0.
  server.close_stdin();
  EXPECT_EQ(server.wait(), 0);
}

}  // namespace
