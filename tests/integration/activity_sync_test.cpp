// The activity sync task against a local HTTPS game server trusted through a test CA, with its
// pause and request limit shortened.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "activity/sync.hpp"
#include "async_runner.hpp"
#include "https_server.hpp"
#include "os/blocking.hpp"
#include "server_process.hpp"
#include "test_ca.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vantorra_test::HttpExchange;
using vantorra_test::HttpReply;
using vantorra_test::HttpsServer;
using vantorra_test::TempDir;

constexpr auto interval = 100ms;
// Long beside the time a TLS connection takes on a loaded machine, so that only a request the
// server holds reaches it.
constexpr auto request_limit = 3s;
// Long enough for several passes.
constexpr auto quiet = 8 * interval;

const std::string document = "runtime/ui-bot1.json";

// The password needs escaping in the body.
const std::string password = R"(pa"ss\word)";

std::string https_account(unsigned short port) {
  const std::string host = "127.0.0.1:" + std::to_string(port);
  return "BOT_USERNAME=bot1\nPASSWORD=" + password + "\nGATEWAY_URL=wss://" + host + "/gateway\nSERVER=https://" +
         host + "/\n";
}

const std::string local_account = "BOT_USERNAME=bot1\nPASSWORD=pw\nGATEWAY_URL=ws://127.0.0.1:7780\n";

std::string body_of(const std::string& activity) {
  return R"({"activity":)" + activity + R"(,"password":"pa\"ss\\word","username":"bot1"})";
}

using vantorra_test::eventually;

// A game server whose answer a test can change while the task runs; it notes when each request
// arrived and whether it was answered with a success.
class GameServer {
 public:
  explicit GameServer(const vantorra_test::ServerCertificate& cert)
      : server_(cert, [this](const HttpExchange& ex) { return answer(ex); }) {}

  void reply_with(HttpReply reply) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
  }
  unsigned short port() const { return server_.port(); }
  std::vector<HttpExchange> requests() const { return server_.requests(); }
  std::vector<Clock::time_point> arrivals() const {
    std::lock_guard lock(mutex_);
    return arrivals_;
  }
  std::size_t delivered() const { return delivered_; }

 private:
  HttpReply answer(const HttpExchange& ex) {
    std::lock_guard lock(mutex_);
    arrivals_.push_back(Clock::now());
    if (ex.target != "/api/activity") return HttpReply{404, "not here"};
    if (reply_.status >= 200 && reply_.status <= 299 && reply_.mode != HttpReply::Mode::StallBeforeHead &&
        reply_.mode != HttpReply::Mode::Close)
      ++delivered_;
    return reply_;
  }

  mutable std::mutex mutex_;
  HttpReply reply_{200, "{}"};
  std::vector<Clock::time_point> arrivals_;
  std::atomic<std::size_t> delivered_{0};
  HttpsServer server_;  // last: its thread stops before the rest goes
};

class ActivitySync : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ca_ = new vantorra_test::TestCa();
    stranger_ = new vantorra_test::TestCa();
    good_ = new vantorra_test::ServerCertificate(ca_->issue("game", {"IP:127.0.0.1"}));
    other_host_ = new vantorra_test::ServerCertificate(ca_->issue("elsewhere", {"DNS:elsewhere.example"}));
    untrusted_ = new vantorra_test::ServerCertificate(stranger_->issue("game", {"IP:127.0.0.1"}));
  }
  static void TearDownTestSuite() {
    delete good_;
    delete other_host_;
    delete untrusted_;
    delete stranger_;
    delete ca_;
  }

  // Replaces a file below the data root by a rename, as the system's own writers do, so a pass
  // never reads it half written.
  void replace(const std::string& relative, const std::string& content) {
    root_.write(relative + ".part", content);
    fs::rename(fs::path(root_.path()) / (relative + ".part"), fs::path(root_.path()) / relative);
  }
  void remove(const std::string& relative) { fs::remove(fs::path(root_.path()) / relative); }

  // A push given up with its runtime may still be inside the HTTP and TLS libraries; it must have
  // ended before the process does, or it races their exit handlers.
  void TearDown() override {
    runner_.stop();
    EXPECT_TRUE(eventually([] { return vantorra_mcp::blocking_calls_settled(); }, 30s));
  }

  void start() {
    started_ = Clock::now();
    vantorra_mcp::presentation::sync_remote(runner_.io().get_executor(), root_.path(), "bot1",
                                            {interval, request_limit});
  }

  static vantorra_test::TestCa* ca_;
  static vantorra_test::TestCa* stranger_;
  static vantorra_test::ServerCertificate* good_;
  static vantorra_test::ServerCertificate* other_host_;
  static vantorra_test::ServerCertificate* untrusted_;
  vantorra_test::TrustCa trust_{*ca_};
  TempDir root_;
  Clock::time_point started_;
  vantorra_test::AsyncRunner runner_{2};  // last: the task stops before the files go
};
vantorra_test::TestCa* ActivitySync::ca_ = nullptr;
vantorra_test::TestCa* ActivitySync::stranger_ = nullptr;
vantorra_test::ServerCertificate* ActivitySync::good_ = nullptr;
vantorra_test::ServerCertificate* ActivitySync::other_host_ = nullptr;
vantorra_test::ServerCertificate* ActivitySync::untrusted_ = nullptr;

// The document is parsed and written again compactly with sorted keys inside the body; bytes that
// do not change are not sent again, even when the file is rewritten, and a new "updatedAt" is.
TEST_F(ActivitySync, EachChangeOfTheDocumentIsPostedOnceWithTheExactBody) {
  GameServer server(*good_);
  replace("runtime/accounts/bot1.env", https_account(server.port()));
  const std::string first =
      "{ \"updatedAt\": 1, \"events\": [],\n \"active\": null, \"script\": {\"z\": \"\\u00e9\\u0001\", \"a\": [1, "
      "2.5, true, -3]} }\n";
  replace(document, first);
  start();

  ASSERT_TRUE(eventually([&] { return server.requests().size() == 1; }));
  EXPECT_GE(server.arrivals()[0] - started_, interval);
  auto seen = server.requests()[0];
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/api/activity");
  EXPECT_EQ(seen.headers["content-type"], "application/json");
  EXPECT_EQ(seen.headers["user-agent"], "VantorraClient/0.1");
  EXPECT_EQ(seen.body,
            body_of("{\"active\":null,\"events\":[],\"script\":{\"a\":[1,2.5,true,-3],\"z\":\"\xc3\xa9\\u0001\"},"
                    "\"updatedAt\":1}"));

  replace(document, first);
  std::this_thread::sleep_for(quiet);
  EXPECT_EQ(server.requests().size(), 1u);

  replace(document, R"({"active":null,"events":[],"script":null,"updatedAt":2})");
  ASSERT_TRUE(eventually([&] { return server.requests().size() == 2; }));
  EXPECT_EQ(server.requests()[1].body, body_of(R"({"active":null,"events":[],"script":null,"updatedAt":2})"));
  std::this_thread::sleep_for(quiet);
  EXPECT_EQ(server.requests().size(), 2u);
}

// Only a status from 200 to 299 counts as delivered, and the status alone: a success whose body
// never comes is not sent again. A refusal (a redirect included, whose target is never asked for)
// leaves the same bytes to be sent on every pass.
TEST_F(ActivitySync, OnlyASuccessStatusEndsTheResending) {
  const HttpReply refusals[] = {
      {500, "busy"},
      {302, "", {{"Location", "/elsewhere"}}},
  };
  const HttpReply successes[] = {
      {204, ""},
      {200, "{\"ok", {}, HttpReply::Mode::StallBody},
  };
  for (const auto& refusal : refusals) {
    for (const auto& success : successes) {
      SCOPED_TRACE(std::to_string(refusal.status) + " then " + std::to_string(success.status));
      GameServer server(*good_);
      server.reply_with(refusal);
      replace("runtime/accounts/bot1.env", https_account(server.port()));
      replace(document, "[]");
      vantorra_test::AsyncRunner runner(2);
      vantorra_mcp::presentation::sync_remote(runner.io().get_executor(), root_.path(), "bot1",
                                              {interval, request_limit});
      ASSERT_TRUE(eventually([&] { return server.requests().size() >= 3; }));
      server.reply_with(success);
      ASSERT_TRUE(eventually([&] { return server.delivered() == 1; }));
      const auto answered = server.requests().size();
      // Past the limit of a push that would wait for the stalled body.
      std::this_thread::sleep_for(request_limit + quiet);
      const auto seen = server.requests();
      EXPECT_EQ(seen.size(), answered);
      for (const auto& r : seen) {
        EXPECT_EQ(r.target, "/api/activity");
        EXPECT_EQ(r.body, body_of("[]"));
      }
    }
  }
}

// A server that takes the request and never answers holds the task for the request limit, then the
// same bytes go again a pause later.
TEST_F(ActivitySync, AHangingPushIsGivenUpAtTheRequestLimitAndSentAgain) {
  GameServer server(*good_);
  server.reply_with(HttpReply{200, "", {}, HttpReply::Mode::StallBeforeHead});
  replace("runtime/accounts/bot1.env", https_account(server.port()));
  replace(document, R"({"updatedAt":7})");
  start();
  ASSERT_TRUE(eventually([&] { return server.requests().size() == 1; }));
  server.reply_with(HttpReply{200, "{}"});
  ASSERT_TRUE(eventually([&] { return server.requests().size() == 2; }));
  const auto arrivals = server.arrivals();
  // The first push begins a pause after the start and is held for the whole limit; the second
  // begins a pause after that. How long each connection takes is not part of it, so the second
  // arrival is measured from the start, and the gap between the arrivals, which lacks the first
  // connection's time and holds the second one's, only from above.
  EXPECT_GE(arrivals[1] - started_, interval + request_limit + interval);
  EXPECT_LT(arrivals[1] - arrivals[0], 2 * request_limit + interval);
  EXPECT_EQ(server.requests()[1].body, server.requests()[0].body);
  std::this_thread::sleep_for(quiet);
  EXPECT_EQ(server.requests().size(), 2u);
}

// A certificate for another host name, or one from an authority the client does not trust: the
// connection is refused before any request is made, pass after pass.
TEST_F(ActivitySync, AServerItCannotTrustGetsNothing) {
  for (const auto* cert : {other_host_, untrusted_}) {
    SCOPED_TRACE(cert == other_host_ ? "another host name" : "untrusted authority");
    GameServer server(*cert);
    replace("runtime/accounts/bot1.env", https_account(server.port()));
    replace(document, "{}");
    vantorra_test::AsyncRunner runner(2);
    vantorra_mcp::presentation::sync_remote(runner.io().get_executor(), root_.path(), "bot1",
                                            {interval, request_limit});
    std::this_thread::sleep_for(quiet);
    EXPECT_TRUE(server.requests().empty());
  }
}

// Each case breaks what a push needs after a first delivery, changes the document, and mends it:
// nothing goes out meanwhile, and the next pass after the mend sends the document as it stands.
TEST_F(ActivitySync, NothingIsSentWhileTheAccountOrTheDocumentDoesNotQualify) {
  // A valid document of exactly `size` bytes.
  auto padded = [](std::size_t size) {
    const std::string frame = R"({"pad":""})";
    return R"({"pad":")" + std::string(size - frame.size(), 'x') + "\"}";
  };
  unsigned short port = 0;  // the current case's server
  auto account = [&] { replace("runtime/accounts/bot1.env", https_account(port)); };
  // Breaks the account, then changes the document.
  auto account_broken = [&](std::function<void()> change) {
    return [this, change] {
      change();
      replace(document, "[2]");
    };
  };
  auto doc = [this](std::string content) { return [this, content] { replace(document, content); }; };
  struct Case {
    const char* name;
    std::function<void()> break_it;
    std::function<void()> mend;
    std::string sent;  // the activity that the first pass after the mend sends
  };
  const Case cases[] = {
      {"the local game server by default", account_broken([&] { replace("runtime/accounts/bot1.env", local_account); }),
       account, "[2]"},
      {"the local game server named",
       account_broken([&] { replace("runtime/accounts/bot1.env", local_account + "SERVER=localhost:8888\n"); }),
       account, "[2]"},
      {"the account file removed", account_broken([&] { remove("runtime/accounts/bot1.env"); }), account, "[2]"},
      {"the account file invalid",
       account_broken([&] { replace("runtime/accounts/bot1.env", "PASSWORD=pw\n" + https_account(port)); }), account,
       "[2]"},
      {"a document over the limit", doc(padded(131073)), doc(padded(131072)), padded(131072)},
      {"a document that is not JSON", doc(R"({"updatedAt":)"), doc("[3]"), "[3]"},
      {"the document removed", [&] { remove(document); }, doc("[3]"), "[3]"},
      {"a FIFO in the document's place",
       [&] {
         remove(document);
         ASSERT_EQ(::mkfifo((fs::path(root_.path()) / document).c_str(), 0600), 0);
       },
       [&] {
         remove(document);
         replace(document, "[3]");
       },
       "[3]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GameServer server(*good_);
    port = server.port();
    account();
    replace(document, "[1]");
    vantorra_test::AsyncRunner runner(2);
    vantorra_mcp::presentation::sync_remote(runner.io().get_executor(), root_.path(), "bot1",
                                            {interval, request_limit});
    ASSERT_TRUE(eventually([&] { return server.requests().size() == 1; }));

    c.break_it();
    std::this_thread::sleep_for(quiet);
    EXPECT_EQ(server.requests().size(), 1u);

    c.mend();
    ASSERT_TRUE(eventually([&] { return server.requests().size() == 2; }));
    EXPECT_EQ(server.requests()[1].body, body_of(c.sent));
  }
}

}  // namespace
