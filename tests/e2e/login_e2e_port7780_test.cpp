// The real binary logging in over the local gateway address (with the desktop launcher) and over an
// HTTPS game server (with the browser handoff), and cancelling a walk in progress.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>

#include <nlohmann/json.hpp>

#include "collision_doc.hpp"
#include "fake_game_server.hpp"
#include "fake_gateway.hpp"
#include "rpc_lines.hpp"
#include "server_process.hpp"
#include "test_ca.hpp"
#include "world_sim.hpp"

namespace {

using namespace vantorra_test::rpc;
using vantorra_test::FakeGameServer;
using vantorra_test::FakeGateway;
using vantorra_test::ServerEnv;
using vantorra_test::ServerProcess;
using vantorra_test::TempDir;

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Polls for a condition that an outside process brings about; false when it never does.
template <typename Condition>
bool eventually(Condition condition, std::chrono::seconds limit = std::chrono::seconds(90)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

FakeGateway::Options silent_gateway() {
  FakeGateway::Options o;
  o.port = 7780;
  o.answer = FakeGateway::Answer::Silence;
  return o;
}

FakeGateway::Options answering_gateway(std::shared_ptr<vantorra_test::WorldSim> sim) {
  FakeGateway::Options o;
  o.port = 7780;
  o.world = vantorra_test::world_of(std::move(sim));
  return o;
}

// A data root with a local account for the default bot.
void write_account(const TempDir& root) {
  root.write("runtime/accounts/rustbot.env",
             "BOT_USERNAME=rustbot\nPASSWORD=correct-horse1\nGATEWAY_URL=ws://127.0.0.1:7780\n");
  root.write("data/collision.json", R"({"tiles":[],"zones":[],"doors":[]})");
}

// A copy of the server in a directory of its own, with a desktop launcher beside it that records
// how it was started, tells the test it runs, waits for the test's go-ahead and exits with `status`.
struct Installation {
  TempDir dir;
  std::string server = dir.path() + "/vantorra-mcp";
  std::string record = dir.path() + "/launched";
  std::string started = dir.path() + "/started";
  std::string go = dir.path() + "/go";

  explicit Installation(int status) {
    std::filesystem::copy_file(ServerProcess::default_binary(), server);
    ::chmod(server.c_str(), 0755);
    const std::string launcher = dir.path() + "/vantorra";
    dir.write("vantorra",
              "#!/bin/sh\n"
              "printf '%s|' \"$@\" \"$VANTORRA_ROOT\" >> '" +
                  record +
                  "'\n"
                  "touch '" +
                  started +
                  "'\n"
                  "i=0\n"
                  "while [ ! -e '" +
                  go +
                  "' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n"
                  "exit " +
                  std::to_string(status) + "\n");
    ::chmod(launcher.c_str(), 0755);
  }
  // A launcher left waiting by a failed test ends soon.
  ~Installation() { go_ahead(); }
  bool launched() const { return std::filesystem::exists(started); }
  void go_ahead() const { std::ofstream(go).put('\n'); }
};

// Each server starts before its gateways: a child inherits the test's open sockets, and a launcher
// holding the gateway's listening socket would keep the address taken.
//
// The gateway accepts the connection but never answers the authentication, so the first attach
// times out before anything was sent and the launcher runs. When it succeeds, the login attaches
// again and answers the observation; when the launcher fails, its failure is the answer and nothing
// is attached again; when the second attach fails too, that is the answer and the launcher does not
// run a second time.
TEST(LoginE2E, LocalLoginStartsTheDesktopClientWhenAttachingTimesOut) {
  struct Case {
    int launcher_status;
    bool client_attaches;              // the silent gateway gives way to one with a game client
    std::optional<std::string> error;  // none: a bounded observation
    std::size_t silent_connections;
  };
  const Case cases[] = {
      {0, true, std::nullopt, 1},
      {1, false,
       tool_error("2", "precondition", "precondition not met: Desktop login failed; inspect local service status"), 1},
      {0, false, tool_error("2", "timeout", "authentication timed out; outcome NotDispatched"), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("launcher exits " + std::to_string(c.launcher_status));
    Installation install(c.launcher_status);
    TempDir root;
    write_account(root);
    ServerProcess server(ServerEnv{root.path(), std::nullopt, {}}, install.server);
    std::optional<FakeGateway> silent(std::in_place, silent_gateway());
    server.send_line(request("1", "initialize"));
    ASSERT_TRUE(server.read_line());
    server.send_line(call("2", "login"));

    ASSERT_TRUE(eventually([&] { return install.launched(); })) << "the launcher never ran";
    EXPECT_EQ(silent->accepted(), 1u);
    auto sim = std::make_shared<vantorra_test::WorldSim>();
    std::optional<FakeGateway> answering;
    if (c.client_attaches) {
      silent.reset();
      answering.emplace(answering_gateway(sim));
    }
    install.go_ahead();

    auto answer = server.read_line();
    ASSERT_TRUE(answer);
    EXPECT_EQ(read_text(install.record), "desktop|rustbot|" + root.path() + "|");
    if (c.error) {
      EXPECT_EQ(*answer, *c.error);
      EXPECT_EQ(silent->accepted(), c.silent_connections);
    } else {
      EXPECT_EQ(nlohmann::json::parse(*answer)["result"]["isError"], false) << *answer;
      const auto value = tool_value(*answer);
      EXPECT_EQ(value["player"]["worldX"], 3222);
      EXPECT_TRUE(value.contains("observationTotals"));
      EXPECT_EQ(answering->accepted(), 1u);
      // The client attached by the login is held: the next tool attaches no further.
      server.send_line(call("3", "observe"));
      ASSERT_TRUE(server.read_line());
      EXPECT_EQ(answering->accepted(), 1u);
    }
    server.close_stdin();
    EXPECT_EQ(server.wait(), 0) << server.stderr_text();
  }
}

// A walk whose character never moves waits for its confirmation until it is cancelled; meanwhile
// every other tool call is refused as busy, and the walk's answer is the cancellation.
TEST(LoginE2E, CancelDuringAWalk) {
  vantorra_test::Policies policies;
  policies.walk = vantorra_test::Policies::Walk::Stay;
  auto sim = std::make_shared<vantorra_test::WorldSim>(vantorra_test::default_state(), policies);
  TempDir root;
  write_account(root);
  ServerProcess server(ServerEnv{root.path(), std::nullopt, {}});
  FakeGateway gateway(answering_gateway(sim));
  server.send_line(request("1", "initialize"));
  ASSERT_TRUE(server.read_line());

  server.send_line(call("2", "walk_to", R"({"x":3225,"z":3218,"tolerance":0})"));
  ASSERT_TRUE(eventually([&] { return !sim->log().empty(); })) << "no walk was sent";
  EXPECT_EQ(sim->log().front().action,
            nlohmann::json::parse(R"({"type":"walkTo","x":3225,"z":3218,"running":true,"reason":"Rust agent"})"));

  const std::string busy = R"("error":{"code":-32000,"message":"Busy: one operation at a time; cancel or wait"})";
  for (const auto& [id, tool, arguments] :
       {std::tuple{"3", "observe", "{}"}, std::tuple{"4", "walk_to", R"({"x":1,"z":1})"},
        std::tuple{"5", "login", "{}"}}) {
    server.send_line(call(id, tool, arguments));
    EXPECT_EQ(server.read_line(), "{" + std::string(busy) + R"(,"id":)" + id + R"(,"jsonrpc":"2.0"})") << tool;
  }

  server.send_line(call("6", "cancel"));
  EXPECT_EQ(server.read_line(), cancel_answer("6", true));
  EXPECT_EQ(server.read_line(), tool_error("2", "cancelled", "cancelled; outcome Unknown"));
  EXPECT_EQ(sim->log().size(), 1u);

  // The session is free again, and the held client serves the next call.
  server.send_line(call("7", "observe"));
  auto observed = server.read_line();
  ASSERT_TRUE(observed);
  EXPECT_EQ(tool_value(*observed)["player"]["worldX"], 3222);
  EXPECT_EQ(gateway.accepted(), 1u);
  server.close_stdin();
  EXPECT_EQ(server.wait(), 0) << server.stderr_text();
}

// The account of the default bot on an HTTPS game server, and a browser first on PATH.
struct HttpsAccount {
  TempDir root;
  TempDir bin;
  explicit HttpsAccount(const FakeGameServer& game,
                        std::string_view collision = R"({"tiles":[],"zones":[],"doors":[]})") {
    root.write("runtime/accounts/rustbot.env", "BOT_USERNAME=rustbot\nPASSWORD=correct-horse1\nSERVER=" +
                                                   game.origin() + "\nGATEWAY_URL=" + game.gateway_url() + "\n");
    root.write("data/collision.json", collision);
    game.install_browser(bin.path());
  }
  ServerEnv env() const {
    const char* path = std::getenv("PATH");
    return ServerEnv{root.path(), std::nullopt, {{"PATH", bin.path() + ":" + (path ? path : "")}}};
  }
};

// An HTTPS game server whose gateway has no game client attached: the login asks the game server
// for a ticket, opens the session page with it, and the game client the browser brings about is
// waited for at the gateway. Then the main road over that client: a busy place observed with its
// lists cut, a walk across a door, and the logout.
TEST(LoginE2E, HttpsLoginObserveWalkAcrossADoorAndLogout) {
  auto state = vantorra_test::default_state();
  for (int i = 0; i < 44; ++i)
    state["nearbyLocs"].push_back({{"id", 2000 + i},
                                   {"name", "Rock"},
                                   {"x", 3200 + i},
                                   {"z", 3240},
                                   {"level", 0},
                                   {"distance", 22.0},
                                   {"optionsWithIndex", nlohmann::json::array()}});
  const std::size_t locs = state["nearbyLocs"].size();
  auto sim = std::make_shared<vantorra_test::WorldSim>(state);
  vantorra_test::TestCa ca;
  vantorra_test::TrustCa trust(ca);
  FakeGameServer game({.certificate = ca.issue("localhost", {"IP:127.0.0.1"}), .world = vantorra_test::world_of(sim)});
  test_support::CollisionDoc field;  // open ground around the start, a door at 3224,3218
  field.zone_block(0, 3216, 3216, 3248, 3224).door(0, 3224, 3218, 0, 0);
  HttpsAccount account(game, field.text());
  ServerProcess server(account.env());
  server.send_line(request("1", "initialize"));
  ASSERT_TRUE(server.read_line());

  server.send_line(call("2", "login"));
  auto answer = server.read_line();
  ASSERT_TRUE(answer);
  EXPECT_EQ(nlohmann::json::parse(*answer)["result"]["isError"], false) << *answer;
  EXPECT_EQ(tool_value(*answer)["player"]["worldX"], 3222);
  EXPECT_TRUE(game.browser_opened());
  const auto asked = game.requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].method, "POST");
  EXPECT_EQ(asked[0].target, "/api/client-ticket");
  EXPECT_EQ(asked[0].body, R"({"password":"correct-horse1","username":"rustbot"})");
  EXPECT_EQ(asked[0].headers.at("user-agent"), "VantorraClient/0.1");
  EXPECT_EQ(asked[0].headers.at("content-type"), "application/json");
  // One connection told that no game client is attached, one that waited for it.
  EXPECT_EQ(game.gateway_connections(), 2u);

  server.send_line(call("3", "observe"));
  auto observed = server.read_line();
  ASSERT_TRUE(observed);
  const auto view = tool_value(*observed);
  EXPECT_EQ(view["nearbyLocs"].size(), 40u);
  EXPECT_EQ(view["observationTotals"]["nearbyLocs"], locs);
  EXPECT_EQ(view["observationTotals"]["bankItems"], 2);

  server.send_line(call("4", "walk_to", R"({"x":3230,"z":3218,"tolerance":0})"));
  EXPECT_EQ(
      server.read_line(),
      tool_result(
          "4",
          R"({"data":null,"message":"Arrived near 3230,3218","outcome":"confirmed","phase":"completion","success":true})",
          false));
  const auto log = sim->log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].action,
            nlohmann::json::parse(
                R"({"type":"interactLoc","x":3224,"z":3218,"locId":1535,"optionIndex":1,"reason":"Rust agent"})"));
  EXPECT_EQ(log[1].action,
            nlohmann::json::parse(R"({"type":"walkTo","x":3230,"z":3218,"running":true,"reason":"Rust agent"})"));

  // A second login probes the held client and opens nothing.
  server.send_line(call("5", "login"));
  ASSERT_TRUE(server.read_line());
  EXPECT_EQ(game.requests().size(), 1u);
  EXPECT_EQ(game.gateway_connections(), 2u);

  server.send_line(call("6", "logout"));
  EXPECT_EQ(
      server.read_line(),
      tool_result(
          "6",
          R"({"message":"Client dispatched the action; game effect is not confirmed","outcome":"unconfirmed","phase":"dispatch","success":true})",
          false));
  server.close_stdin();
  EXPECT_EQ(server.wait(), 0) << server.stderr_text();
}

// Every way the ticket request can fail is the login's answer; the browser is not opened and the
// gateway is not asked again. A redirect is reported, never followed.
TEST(LoginE2E, HttpsLoginFailuresOfTheTicketRequest) {
  using Mode = vantorra_test::HttpReply::Mode;
  const auto ticket_of = [](const std::string& t) { return R"({"ticket":")" + t + "\"}"; };
  const std::string refused = "precondition not met: Browser login refused (HTTP ";
  const std::string handoff = "gateway protocol violation: Invalid login handoff";
  const std::string bad_ticket = "gateway protocol violation: Invalid login ticket";
  struct Case {
    std::string name;
    vantorra_test::HttpReply reply;
    std::string error;
  };
  const Case cases[] = {
      {"server error", {500, "{}"}, refused + "500)"},
      {"redirect", {302, "", {{"Location", "/never"}}}, refused + "302)"},
      {"truncated JSON", {200, R"({"ticket":)"}, handoff},
      {"empty body", {200, ""}, handoff},
      {"stalled body", {200, R"({"ticket":")", {}, Mode::StallBody}, handoff},
      {"63 digits", {200, ticket_of(std::string(63, 'a'))}, bad_ticket},
      {"65 digits", {200, ticket_of(std::string(65, 'a'))}, bad_ticket},
      {"not hexadecimal", {200, ticket_of(std::string(63, 'a') + "g")}, bad_ticket},
  };
  vantorra_test::TestCa ca;
  vantorra_test::TrustCa trust(ca);
  const auto cert = ca.issue("localhost", {"IP:127.0.0.1"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeGameServer game({.certificate = cert, .ticket_reply = [&](const auto&) { return c.reply; }});
    HttpsAccount account(game);
    ServerProcess server(account.env());
    server.send_line(request("1", "initialize"));
    ASSERT_TRUE(server.read_line());
    server.send_line(call("2", "login"));
    EXPECT_EQ(server.read_line(),
              tool_error("2", c.error.starts_with("precondition") ? "precondition" : "protocol", c.error));
    const auto asked = game.requests();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].target, "/api/client-ticket");
    EXPECT_FALSE(game.browser_opened());
    EXPECT_EQ(game.gateway_connections(), 1u);
    server.close_stdin();
    EXPECT_EQ(server.wait(), 0) << server.stderr_text();
  }
}

// A gateway whose certificate names another host fails the login as a lost connection, before any
// ticket is asked for.
TEST(LoginE2E, HttpsLoginRefusesACertificateForAnotherHost) {
  vantorra_test::TestCa ca;
  vantorra_test::TrustCa trust(ca);
  FakeGameServer game({ca.issue("elsewhere", {"DNS:elsewhere.example"})});
  HttpsAccount account(game);
  ServerProcess server(account.env());
  server.send_line(request("1", "initialize"));
  ASSERT_TRUE(server.read_line());
  server.send_line(call("2", "login"));
  EXPECT_EQ(server.read_line(),
            tool_error("2", "disconnected", "disconnected; outcome unknown; reconnect and observe before retrying"));
  EXPECT_TRUE(game.requests().empty());
  EXPECT_EQ(game.gateway_connections(), 0u);
  EXPECT_FALSE(game.browser_opened());
  server.close_stdin();
  EXPECT_EQ(server.wait(), 0) << server.stderr_text();
}

}  // namespace
