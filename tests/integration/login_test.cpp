/*
 * Tests the browser login: turning the ticket endpoint's answer into a session URL, posting
 * credentials to a local HTTPS ticket endpoint, and starting the default browser through a fake
 * xdg-open placed first in PATH. The login coroutines are driven to completion by run on a private
 * io_context. Results are compared as text, the value on success and the error message on failure,
 * so each case names one expected string.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "https_server.hpp"
#include "operation/login.hpp"
#include "test_ca.hpp"

namespace {
namespace asio = boost::asio;
namespace http = vantorra_mcp::http;
namespace login = vantorra_mcp::login;
using vantorra_test::HttpReply;

// Spawns the awaitable on a fresh io_context and runs it until no work is left, then takes its
// value from the future; an exception thrown inside the coroutine is rethrown by fut.get().
template <class T>
T run(asio::awaitable<T> a) {
  asio::io_context io;
  auto fut = asio::co_spawn(io, std::move(a), asio::use_future);
  io.run();
  return fut.get();
}

std::string text_of(const vantorra_sdk::Result<std::string>& r) { return r ? *r : r.error().message(); }

// Statuses 200 and 299 both count as success, and a 64-character ticket of hex digits in either
// case is appended after #ticket= unchanged, with other fields ignored.
TEST(SessionUrl, TicketResponses) {
  const std::string hex64(64, 'a');
  const std::string upper64(64, 'F');
  struct Case {
    vantorra_sdk::expected<http::Response, http::Error> response;
    std::string result;
  };
  using U = vantorra_sdk::unexpected<http::Error>;
  // Refusals name the status, whether it comes as a response (302, 500) or inside a body failure
  // (503), while a body failure with 200 is a bad handoff; an empty or cut body is a bad handoff,
  // and a ticket of 63 or 65 characters, one with a non-hex character, a number or a misnamed key
  // is an invalid ticket.
  const Case cases[] = {
      {http::Response{200, R"({"ticket":")" + hex64 + R"(","other":1})"},
       "https://game.example/session?bot=bot1#ticket=" + hex64},
      {http::Response{299, R"({"ticket":")" + upper64 + R"("})"},
       "https://game.example/session?bot=bot1#ticket=" + upper64},
      {http::Response{302, ""}, "precondition not met: Browser login refused (HTTP 302)"},
      {http::Response{500, "{}"}, "precondition not met: Browser login refused (HTTP 500)"},
      {U(http::Error{http::Failure::BodyFailed, 503}), "precondition not met: Browser login refused (HTTP 503)"},
      {U(http::Error{http::Failure::BodyFailed, 200}), "gateway protocol violation: Invalid login handoff"},
      {U(http::Error{http::Failure::NotAnswered}),
       "precondition not met: Browser ticket unavailable; inspect server status"},
      {U(http::Error{http::Failure::ClientUnavailable}), "invalid configuration: HTTP client unavailable"},
      {http::Response{200, ""}, "gateway protocol violation: Invalid login handoff"},
      {http::Response{200, "{\"ticket\":"}, "gateway protocol violation: Invalid login handoff"},
      {http::Response{200, "[1]"}, "gateway protocol violation: Invalid login ticket"},
      {http::Response{200, R"({"ticket":")" + std::string(63, 'a') + R"("})"},
       "gateway protocol violation: Invalid login ticket"},
      {http::Response{200, R"({"ticket":")" + std::string(65, 'a') + R"("})"},
       "gateway protocol violation: Invalid login ticket"},
      {http::Response{200, R"({"ticket":")" + std::string(63, 'a') + R"(g"})"},
       "gateway protocol violation: Invalid login ticket"},
      {http::Response{200, R"({"ticket":12})"}, "gateway protocol violation: Invalid login ticket"},
      {http::Response{200, R"({"tickets":")" + hex64 + R"("})"}, "gateway protocol violation: Invalid login ticket"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(text_of(login::session_url("https://game.example", "bot1", c.response)), c.result);
}

// A full round trip with a ticket of 64 zeros; the server must see one POST whose body is the
// credentials with keys in sorted order, as nlohmann::json serialises an object.
TEST(BrowserUrl, PostsTheCredentialsToTheTicketEndpoint) {
  vantorra_test::TestCa ca;
  auto cert = ca.issue("localhost", {"DNS:localhost"});
  vantorra_test::TrustCa trust(ca);
  const std::string ticket(64, '0');
  vantorra_test::HttpsServer server(cert, [&](const auto&) {
    return HttpReply{200, R"({"ticket":")" + ticket + "\"}"};
  });
  const std::string origin = "https://localhost:" + std::to_string(server.port());
  auto r = run(login::browser_url(origin, "bot1", nlohmann::json{{"username", "bot1"}, {"password", "pw"}}));
  EXPECT_EQ(text_of(r), origin + "/session?bot=bot1#ticket=" + ticket);
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/api/client-ticket");
  EXPECT_EQ(seen[0].body, R"({"password":"pw","username":"bot1"})");
}

// Each test gets a per-process temporary directory placed first in PATH, so a fake xdg-open there
// is found before any other; TearDown restores PATH and removes the directory.
class Opener : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("opener-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    // An unset PATH is saved, and later restored, as empty.
    saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir_.string() + ":/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    std::filesystem::remove_all(dir_);
  }
  void fake_opener(const std::string& body) {
    auto path = dir_ / "xdg-open";
    // Writes a shell script with the given body after the shebang; mode 0755 lets it be executed.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
  }
  std::filesystem::path dir_;
  std::string saved_path_;
};

TEST_F(Opener, RunsWithTheUrlAsItsOnlyArgumentAwayFromTheProtocolStreams) {
  const auto record = dir_ / "args";
  // Reading stdin must see end of input at once, and stdout must not be the server's.
  fake_opener("printf '%s|%s' \"$#\" \"$1\" > " + record.string() + "; read x && exit 9; exit 0");
  auto r = run(login::open_session_page("https://game.example/session?bot=b#ticket=ab"));
  EXPECT_TRUE(r);
  std::string args;
  // The fake writes its argument count and first argument as count|argument, so 1|url shows one
  // argument passed unchanged, fragment included.
  std::getline(std::ifstream(record), args);
  EXPECT_EQ(args, "1|https://game.example/session?bot=b#ticket=ab");
}

// An opener that starts and exits with 1 is an unmet precondition, while an opener that cannot be
// found is a configuration error; both share the same text.
TEST_F(Opener, FailuresKeepStartingApartFromExiting) {
  fake_opener("exit 1");
  auto failed = run(login::open_session_page("https://x.example"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "precondition not met: Cannot open default browser");
  std::filesystem::remove(dir_ / "xdg-open");
  ::setenv("PATH", dir_.c_str(), 1);
  auto missing = run(login::open_session_page("https://x.example"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "invalid configuration: Cannot open default browser");
}
}  // namespace
