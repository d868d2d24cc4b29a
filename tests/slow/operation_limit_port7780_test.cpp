// The real 130 s operation limit: a local login whose game client never comes up. The first attach
// times out on authentication, the desktop launcher starts and never exits, and the operation's
// limit ends it all: the answer is the operation time-out and the launcher is killed.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "fake_gateway.hpp"
#include "server_process.hpp"

namespace {

using vantorra_test::FakeGateway;
using vantorra_test::ServerEnv;
using vantorra_test::ServerProcess;
using vantorra_test::TempDir;

bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_text, name;
  char state = 'X';
  if (!(stat >> pid_text >> name >> state)) return false;
  return state != 'Z' && state != 'X';
}

TEST(OperationLimit, LocalLoginWhoseLauncherNeverEndsTimesOutAt130Seconds) {
  TempDir install;
  const std::string server = install.path() + "/vantorra-mcp";
  const std::string pid_file = install.path() + "/launcher.pid";
  std::filesystem::copy_file(ServerProcess::default_binary(), server);
  ::chmod(server.c_str(), 0755);
  install.write("vantorra", "#!/bin/sh\necho $$ > '" + pid_file + "'\nexec sleep 600\n");
  ::chmod((install.path() + "/vantorra").c_str(), 0755);

  TempDir root;
  root.write("runtime/accounts/rustbot.env",
             "BOT_USERNAME=rustbot\nPASSWORD=correct-horse1\nGATEWAY_URL=ws://127.0.0.1:7780\n");
  root.write("data/collision.json", R"({"tiles":[],"zones":[],"doors":[]})");

  // The server starts first, so it inherits none of the gateway's sockets.
  ServerProcess process(ServerEnv{root.path(), std::nullopt, {}}, server);
  FakeGateway::Options silent;
  silent.port = 7780;
  silent.answer = FakeGateway::Answer::Silence;
  FakeGateway gateway(silent);

  process.send_line(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})");
  ASSERT_TRUE(process.read_line());
  const auto start = std::chrono::steady_clock::now();
  process.send_line(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"login","arguments":{}}})");
  auto answer = process.read_line(std::chrono::seconds(200));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(answer);
  EXPECT_NE(answer->find(R"(operation timed out; outcome Unknown)"), std::string::npos) << *answer;
  EXPECT_GE(took, std::chrono::seconds(129));

  std::ifstream pid_in(pid_file);
  pid_t launcher = 0;
  ASSERT_TRUE(pid_in >> launcher);
  EXPECT_TRUE(vantorra_test::eventually([&] { return !alive(launcher); }, std::chrono::seconds(30)));
  process.close_stdin();
  EXPECT_EQ(process.wait(), 0);
}

}  // namespace
