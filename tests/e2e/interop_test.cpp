// The official MCP client library (pinned in tests/interop) against the real binary, logging in at a
// fake HTTPS game server through the browser handoff and walking there.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fake_game_server.hpp"
#include "server_process.hpp"
#include "test_ca.hpp"

// The test's own environment is copied from this to build the client's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Returns the first "node" in PATH order that can be executed, or an empty string when none is
// found. An empty PATH entry yields the relative path "node".
std::string find_node() {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const fs::path candidate = fs::path(rest.substr(0, colon)) / "node";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    // The last entry has no trailing colon, so the loop ends after trying it.
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return {};
}

TEST(Interop, OfficialClientCompletesEveryStep) {
  const std::string interop = VANTORRA_TEST_SOURCE_DIR "/interop";
  std::string node = find_node();
  // Without node or the installed client library the test is skipped rather than failed.
  if (node.empty() || !fs::exists(interop + "/node_modules/@modelcontextprotocol/sdk"))
    GTEST_SKIP() << "node or the pinned client library is not installed (scripts/setup installs it)";

  vantorra_test::TestCa ca;
  vantorra_test::TrustCa trust(ca);
  vantorra_test::FakeGameServer game({ca.issue("localhost", {"IP:127.0.0.1"})});
  vantorra_test::TempDir root;
  root.write("runtime/accounts/rustbot.env", "BOT_USERNAME=rustbot\nPASSWORD=correct-horse1\nSERVER=" + game.origin() +
                                                 "\nGATEWAY_URL=" + game.gateway_url() + "\n");
  root.write("data/collision.json", R"({"tiles":[],"zones":[],"doors":[]})");
  vantorra_test::TempDir bin;
  game.install_browser(bin.path());

  std::vector<std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view var(*e);
    // VANTORRA_ variables and PATH are left out, so the only ones the child sees are the two added
    // below.
    if (!var.starts_with("VANTORRA_") && !var.starts_with("PATH=")) vars.emplace_back(var);
  }
  const char* path = std::getenv("PATH");
  // The temporary bin directory goes first so the browser installed there is found before any
  // other.
  vars.push_back("PATH=" + bin.path() + ":" + (path != nullptr ? path : ""));
  vars.push_back("VANTORRA_ROOT=" + root.path());
  std::vector<char*> envp;
  // envp points into the strings held by vars, so vars must not change until the spawn is done.
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);

  std::string script = interop + "/client.mjs";
  std::string binary = vantorra_test::ServerProcess::default_binary();
  char* argv[] = {node.data(), script.data(), binary.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, node.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  // The client script's exit status is the test's verdict; its details reach standard error.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the client's report is on standard error above";
  EXPECT_TRUE(game.browser_opened());
  EXPECT_EQ(game.requests().size(), 1u);
}

}  // namespace
