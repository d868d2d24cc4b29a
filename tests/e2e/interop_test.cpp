// The official MCP client library (pinned in tests/interop) against the real binary.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "server_process.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string find_node() {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const fs::path candidate = fs::path(rest.substr(0, colon)) / "node";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return {};
}

TEST(Interop, OfficialClientCompletesEveryStep) {
  const std::string interop = VANTORRA_TEST_SOURCE_DIR "/interop";
  std::string node = find_node();
  if (node.empty() || !fs::exists(interop + "/node_modules/@modelcontextprotocol/sdk"))
    GTEST_SKIP() << "node or the pinned client library is not installed (scripts/setup installs it)";

  vantorra_test::TempDir root;
  std::vector<std::string> vars;
  for (char** e = environ; *e != nullptr; ++e)
    if (!std::string_view(*e).starts_with("VANTORRA_")) vars.emplace_back(*e);
  vars.push_back("VANTORRA_ROOT=" + root.path());
  std::vector<char*> envp;
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);

  std::string script = interop + "/client.mjs";
  std::string binary = vantorra_test::ServerProcess::default_binary();
  char* argv[] = {node.data(), script.data(), binary.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, node.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the client's report is on standard error above";
}

}  // namespace
