// The real binary pushing the activity document to an HTTPS game server, with its real pause and
// request limit.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "fake_game_server.hpp"
#include "https_server.hpp"
#include "rpc_lines.hpp"
#include "server_process.hpp"
#include "test_ca.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vantorra_test::HttpExchange;
using vantorra_test::HttpReply;
using vantorra_test::ServerEnv;
using vantorra_test::ServerProcess;
using vantorra_test::TempDir;

using vantorra_test::eventually;

void write_account(const TempDir& root, unsigned short port) {
  const std::string host = "127.0.0.1:" + std::to_string(port);
  root.write("runtime/accounts/rustbot.env", "BOT_USERNAME=rustbot\nPASSWORD=correct-horse1\nGATEWAY_URL=wss://" +
                                                 host + "/gateway\nSERVER=https://" + host + "\n");
}

// A tool call rewrites the activity document, and the next pass brings it to the game server: one
// push for the document as the call left it, with the account's credentials.
TEST(ActivitySyncE2E, AToolCallsActivityReachesTheGameServer) {
  vantorra_test::TestCa ca;
  vantorra_test::FakeGameServer game({ca.issue("game", {"IP:127.0.0.1"})});
  TempDir root;
  root.write("runtime/accounts/rustbot.env", "BOT_USERNAME=rustbot\nPASSWORD=correct-horse1\nGATEWAY_URL=" +
                                                 game.gateway_url() + "\nSERVER=" + game.origin() + "\n");
  ServerProcess server(ServerEnv{root.path(), std::nullopt, {{"SSL_CERT_FILE", ca.ca_file().string()}}});
  server.send_line(vantorra_test::rpc::request("1", "initialize"));
  ASSERT_TRUE(server.read_line());
  server.send_line(vantorra_test::rpc::call("2", "write_script", R"({"name":"farm","source":"fn main() {}\n"})"));
  ASSERT_TRUE(server.read_line());

  ASSERT_TRUE(eventually([&] { return !game.activity().empty(); }, 30s));
  std::this_thread::sleep_for(3s);  // a pass more: the unchanged document is not sent again
  const auto pushes = game.activity();
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].target, "/api/activity");
  EXPECT_EQ(pushes[0].headers.at("content-type"), "application/json");
  const auto body = nlohmann::json::parse(pushes[0].body);
  EXPECT_EQ(body["username"], "rustbot");
  EXPECT_EQ(body["password"], "correct-horse1");
  std::ifstream in(root.path() + "/runtime/ui-rustbot.json");
  std::stringstream document;
  document << in.rdbuf();
  EXPECT_EQ(body["activity"], nlohmann::json::parse(document.str()));
  ASSERT_EQ(body["activity"]["events"].size(), 1u);
  EXPECT_EQ(body["activity"]["events"][0]["tool"], "write_script");
  EXPECT_EQ(body["activity"]["events"][0]["outcome"], "script_saved");
  EXPECT_TRUE(game.requests().empty());

  server.close_stdin();
  EXPECT_EQ(server.wait(), 0) << server.stderr_text();
  EXPECT_EQ(server.stderr_text(), "");
}

// A server it cannot trust, then one that redirects and then never answers: the failures leave
// no trace on the server's streams, and end of input ends the process at once although a push is
// waiting for its answer.
TEST(ActivitySyncE2E, FailuresAreSilentAndAHangingPushDoesNotHoldUpTheExit) {
  vantorra_test::TestCa ca;
  vantorra_test::HttpsServer stranger(ca.issue("elsewhere", {"DNS:elsewhere.example"}), [](const HttpExchange&) {
    return HttpReply{200, "{}"};
  });
  std::mutex mutex;
  int answered = 0;
  vantorra_test::HttpsServer game(ca.issue("game", {"IP:127.0.0.1"}), [&](const HttpExchange&) {
    std::lock_guard lock(mutex);
    if (answered++ == 0) return HttpReply{302, "", {{"Location", "/elsewhere"}}};
    return HttpReply{200, "", {}, HttpReply::Mode::StallBeforeHead};
  });
  TempDir root;
  write_account(root, stranger.port());
  root.write("runtime/ui-rustbot.json", R"({"active":null,"events":[],"script":null,"updatedAt":1})");
  ServerProcess server(ServerEnv{root.path(), std::nullopt, {{"SSL_CERT_FILE", ca.ca_file().string()}}});

  // A pass against the server it refuses.
  ASSERT_TRUE(eventually([&] { return stranger.accepted() >= 1; }, 30s));
  write_account(root, game.port());
  ASSERT_TRUE(eventually([&] { return game.requests().size() == 2; }, 30s));
  for (const auto& r : game.requests()) {
    EXPECT_EQ(r.target, "/api/activity");
    EXPECT_EQ(r.body, R"({"activity":{"active":null,"events":[],"script":null,"updatedAt":1},)"
                      R"("password":"correct-horse1","username":"rustbot"})");
  }
  EXPECT_TRUE(stranger.requests().empty());

  const auto closed = Clock::now();
  server.close_stdin();
  EXPECT_EQ(server.wait(), 0) << server.stderr_text();
  // Well short of the 8 s a push may hang, with room for a loaded machine's exit.
  EXPECT_LT(Clock::now() - closed, 5s);
  EXPECT_TRUE(server.read_all().empty());
  EXPECT_EQ(server.stderr_text(), "");
}

}  // namespace
