#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "https_server.hpp"
#include "os/http.hpp"
#include "server_process.hpp"
#include "test_ca.hpp"

namespace {
using namespace std::chrono_literals;
namespace http = vantorra_mcp::http;
using vantorra_test::HttpReply;

class HttpPost : public ::testing::Test {
 protected:
  // Built once for the suite and held through static pointers, so every test shares the same
  // authority and certificates; TearDownTestSuite frees them after the last test.
  static void SetUpTestSuite() {
    ca_ = new vantorra_test::TestCa();
    good_ = new vantorra_test::ServerCertificate(ca_->issue("localhost", {"DNS:localhost", "IP:127.0.0.1"}));
    other_ = new vantorra_test::ServerCertificate(ca_->issue("elsewhere", {"DNS:elsewhere.example"}));
  }
  static void TearDownTestSuite() {
    delete good_;
    delete other_;
    delete ca_;
  }
  // Targets localhost on the server's port, so the host name checked against the certificate is
  // localhost; the fixed credential body is what the tests compare with what the server saw.
  http::Request request(const vantorra_test::HttpsServer& s, std::string path = "/api/client-ticket") {
    http::Request r;
    r.url = "https://localhost:" + std::to_string(s.port()) + path;
    r.body = R"({"password":"p","username":"u"})";
    // Long beside a loaded machine: a request that is answered never waits it.
    r.timeout = 30s;
    return r;
  }
  static vantorra_test::TestCa* ca_;
  static vantorra_test::ServerCertificate* good_;
  static vantorra_test::ServerCertificate* other_;
  // Each test object trusts the authority for its own lifetime; it is built after SetUpTestSuite
  // has set ca_, so dereferencing ca_ here is valid.
  vantorra_test::TrustCa trust_{*ca_};
};
vantorra_test::TestCa* HttpPost::ca_ = nullptr;
vantorra_test::ServerCertificate* HttpPost::good_ = nullptr;
vantorra_test::ServerCertificate* HttpPost::other_ = nullptr;

TEST_F(HttpPost, SendsJsonWithTheUserAgentAndReadsStatusAndBody) {
  // The handler ignores the request and answers 201, so a 2xx status other than 200 still comes
  // back with its body.
  vantorra_test::HttpsServer server(*good_, [](const auto&) { return HttpReply{201, R"({"ticket":"x"})"}; });
  auto r = http::post_json(request(server));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->body, R"({"ticket":"x"})");
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/api/client-ticket");
  // The request sets no user agent or content type, so both headers are added by the client
  // itself.
  EXPECT_EQ(seen[0].headers["user-agent"], "VantorraClient/0.1");
  EXPECT_EQ(seen[0].headers["content-type"], "application/json");
  EXPECT_EQ(seen[0].body, R"({"password":"p","username":"u"})");
}

// A status outside 200 to 299 is the answer as soon as the head is in: a redirect is not followed
// and the body of a refusal is not waited for, even when it never comes.
TEST_F(HttpPost, StatusesOutsideTheSuccessRangeEndAtTheHead) {
  // The 302 checks that redirects are not followed, since /elsewhere would get 200; the 503 sends
  // part of a body and then stalls; the 404 sends its whole body, which must still not be
  // returned.
  const HttpReply cases[] = {
      {302, "", {{"Location", "/elsewhere"}}},
      {503, "{\"busy", {}, HttpReply::Mode::StallBody},
      {404, "not here"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    vantorra_test::HttpsServer server(*good_, [&](const vantorra_test::HttpExchange& ex) {
      if (ex.target == "/elsewhere") return HttpReply{200, "followed"};
      return c;
    });
    auto req = request(server);
    req.timeout = 30s;
    auto r = http::post_json(req);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    // The body is empty in every case, even for the 404 whose body was sent in full.
    EXPECT_EQ(r->body, "");
    // One recorded request means the redirect led to no second request.
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

// Only the stalls end at the time limit; a stalled body still has its head come within it.
TEST_F(HttpPost, FailureStages) {
  struct Case {
    HttpReply reply;
    http::Failure failure;
    std::chrono::milliseconds timeout;
  };
  // Without a head, a stall runs into the 1s limit and a close ends at once, both as NotAnswered;
  // a stalled body and a body one byte over default_body_limit both fail as BodyFailed.
  const Case cases[] = {
      {HttpReply{200, "", {}, HttpReply::Mode::StallBeforeHead}, http::Failure::NotAnswered, 1s},
      {HttpReply{200, "", {}, HttpReply::Mode::Close}, http::Failure::NotAnswered, 30s},
      {HttpReply{200, "{\"tick", {}, HttpReply::Mode::StallBody}, http::Failure::BodyFailed, 5s},
      {HttpReply{200, std::string(http::default_body_limit + 1, 'x')}, http::Failure::BodyFailed, 30s},
  };
  for (const auto& c : cases) {
    vantorra_test::HttpsServer server(*good_, [&](const auto&) { return c.reply; });
    auto req = request(server);
    req.timeout = c.timeout;
    auto r = http::post_json(req);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().failure, c.failure);
  }
  // A URL that cannot be parsed is reported as NotAnswered, like a server that never replies.
  http::Request bad;
  bad.url = "not a url";
  ASSERT_FALSE(http::post_json(bad));
  EXPECT_EQ(http::post_json(bad).error().failure, http::Failure::NotAnswered);
}

// With the over-limit case above, this pins the bound: exactly default_body_limit bytes pass, and
// one more fails.
TEST_F(HttpPost, AcceptsABodyAtTheLimit) {
  vantorra_test::HttpsServer server(*good_, [](const auto&) {
    return HttpReply{200, std::string(http::default_body_limit, 'x')};
  });
  auto r = http::post_json(request(server));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body.size(), http::default_body_limit);
}

// One client serves request after request, also after one that failed; a request that does not
// read the body has its answer at the head, even when the body stalls.
TEST_F(HttpPost, AClientServesRequestsInTurnAndCanStopAtTheHead) {
  vantorra_test::HttpsServer server(*good_, [](const vantorra_test::HttpExchange& ex) {
    if (ex.body == "stall") return HttpReply{200, "", {}, HttpReply::Mode::StallBeforeHead};
    if (ex.body == "unread") return HttpReply{202, "{\"par", {}, HttpReply::Mode::StallBody};
    return HttpReply{200, "read"};
  });
  // create can fail, and the rest of the test dereferences its result, so it must hold a client.
  auto client = http::Client::create();
  ASSERT_TRUE(client);
  auto req = request(server);
  req.timeout = 1s;
  req.body = "stall";
  // The first request is held unanswered until its 1s limit; the same client must then serve the
  // next two.
  auto stalled = (*client)->post_json(req);
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().failure, http::Failure::NotAnswered);

  req.timeout = 30s;
  req.body = "unread";
  // With read_body false the client returns at the head: status 202 and an empty body, although
  // the server stalls in the body; the 5s bound shows the 30s limit was not waited out.
  req.read_body = false;
  const auto before = std::chrono::steady_clock::now();
  auto unread = (*client)->post_json(req);
  ASSERT_TRUE(unread);
  EXPECT_EQ(unread->status, 202);
  EXPECT_EQ(unread->body, "");
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);

  req.body = "{}";
  req.read_body = true;
  auto read = (*client)->post_json(req);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->body, "read");
  // Three recorded requests, one for each post_json, so none was retried.
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(HttpPost, RefusesACertificateForAnotherHost) {
  // other_ is issued only for elsewhere.example, so the check against localhost fails during the
  // handshake, and the empty request list shows the handler was never reached.
  vantorra_test::HttpsServer server(*other_, [](const auto&) { return HttpReply{200, "{}"}; });
  auto r = http::post_json(request(server));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().failure, http::Failure::NotAnswered);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpPost, AbortGivesUpAStalledRequest) {
  vantorra_test::HttpsServer server(*good_, [](const auto&) {
    return HttpReply{200, "", {}, HttpReply::Mode::StallBeforeHead};
  });
  // req.abort points at this flag, so the flag must outlive the call; the test expects the call to
  // give up once it turns true, well before the 60s limit.
  std::atomic<bool> abort{false};
  auto req = request(server);
  req.timeout = 60s;
  req.abort = &abort;
  // Aborts once the request is held at the server, unanswered.
  bool held = false;
  // The thread waits until the server has recorded the request, so the abort comes while the
  // request is held rather than before it was sent; abort is set even when held stays false, so
  // the call can still end.
  std::thread t([&] {
    held = vantorra_test::eventually([&] { return server.requests().size() == 1; }, 30s);
    abort = true;
  });
  auto r = http::post_json(req);
  // The thread is joined before held is read, so its write is seen.
  t.join();
  EXPECT_TRUE(held) << "the request never reached the server";
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().failure, http::Failure::NotAnswered);
}
}  // namespace
