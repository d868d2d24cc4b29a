/*
 * Checks the JSON-RPC line layer. read_request turns one input line into an id, method and params
 * or rejects it, same_id matches ids, and rpc_error, rpc_success and tool_response build the reply
 * envelopes. answer_line serialises a reply compactly with a trailing newline and swaps a reply
 * over 262,144 bytes for an error. write_line sends that text to a file descriptor and reports a
 * failed write as text. The pipe test relies on a reader thread draining the pipe concurrently,
 * and on SIGPIPE being ignored while the read end is closed.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include <string>
#include <thread>

#include "protocol/rpc.hpp"
#include "vantorra_sdk/json/json.hpp"
#include "protocol/writer.hpp"

namespace {

using namespace vantorra_mcp;
namespace json = vantorra_sdk::json;

// "invalid" for a line answered with -32600, otherwise the request's id (or "notification") and
// method, and the params as compact JSON.
std::string classify(std::string_view line) {
  // A failed read_request stands for the -32600 case here. A request without an id, or with a null
  // id, counts as a notification, and absent params print as null.
  auto r = read_request(line);
  if (!r) return "invalid";
  std::string out = r->id ? json::write(*r->id) : "notification";
  return out + " " + r->method + " " + json::write(r->params);
}

TEST(RequestLine, Classification) {
  const std::string deep_params = std::string(126, '[') + std::string(126, ']');
  const std::string too_deep = std::string(127, '[') + std::string(127, ']');
  struct Case {
    std::string line;
    std::string result;
  };
  // The cases fix the accepted forms: an object with exactly jsonrpc "2.0", method, and optional
  // id and params in any key order, or an array of 3 or 4 items in that order. Integer ids from
  // the signed 64-bit minimum to the unsigned maximum pass; a number with a fraction or exponent,
  // a bool, an array or an object does not. Duplicate keys in params keep the last value, a
  // repeated id is refused, and params 126 levels deep pass where 127 do not.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", "1 ping null"},
      {R"({"method":"ping","id":"a","jsonrpc":"2.0"})", "\"a\" ping null"},
      {R"({"jsonrpc":"2.0","id":-3,"method":"ping"})", "-3 ping null"},
      {R"({"jsonrpc":"2.0","id":18446744073709551615,"method":"ping"})", "18446744073709551615 ping null"},
      {R"({"jsonrpc":"2.0","id":-9223372036854775808,"method":"ping"})", "-9223372036854775808 ping null"},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", "notification ping null"},
      {R"({"jsonrpc":"2.0","method":"tools/call","params":{"b":1,"a":2,"a":3}})",
       "notification tools/call {\"a\":3,\"b\":1}"},
      {R"( ["2.0",9,"ping"] )", "9 ping null"},
      {R"(["2.0",null,"ping"])", "notification ping null"},
      {R"(["2.0","x","tools/call",["observe",{}]])", "\"x\" tools/call [\"observe\",{}]"},
      {R"({"jsonrpc":"2.0","id":1,"method":"m","params":)" + deep_params + "}", "1 m " + deep_params},
      {R"({"jsonrpc":"2.0","id":1,"method":"m","params":)" + too_deep + "}", "invalid"},
      {"", "invalid"},
      {"   ", "invalid"},
      {"not json", "invalid"},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"} x)", "invalid"},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping",})", "invalid"},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping","extra":true})", "invalid"},
      {R"({"jsonrpc":"2.0","id":1,"id":2,"method":"ping"})", "invalid"},
      {R"({"jsonrpc":"2.0","id":1})", "invalid"},
      {R"({"id":1,"method":"ping"})", "invalid"},
      {R"({"jsonrpc":"2.0","id":1,"method":5})", "invalid"},
      {R"({"jsonrpc":2.0,"id":1,"method":"ping"})", "invalid"},
      {R"({"jsonrpc":"1.0","id":4,"method":"ping"})", "invalid"},
      {R"({"jsonrpc":"2.0 ","id":4,"method":"ping"})", "invalid"},
      {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", "invalid"},
      {R"({"jsonrpc":"2.0","id":1.0,"method":"ping"})", "invalid"},
      {R"({"jsonrpc":"2.0","id":1e2,"method":"ping"})", "invalid"},
      {R"({"jsonrpc":"2.0","id":18446744073709551616,"method":"ping"})", "invalid"},
      {R"({"jsonrpc":"2.0","id":true,"method":"notifications/cancelled"})", "invalid"},
      {R"({"jsonrpc":"2.0","id":[1],"method":"ping"})", "invalid"},
      {R"({"jsonrpc":"2.0","id":{},"method":"ping"})", "invalid"},
      {R"(["2.0",9])", "invalid"},
      {R"(["2.0",9,"ping",null,5])", "invalid"},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","id":2,"method":"ping"}])", "invalid"},
      {"\xEF\xBB\xBF{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}", "invalid"},
      {std::string("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\0", 42), "invalid"},
  };
  // Only the first 100 characters go into the failure message, which keeps the deep cases
  // readable.
  for (const auto& c : cases) EXPECT_EQ(classify(c.line), c.result) << c.line.substr(0, 100);
}

// Ids match only by kind and value. Signed and unsigned 7 match; a string and a number do not; a
// float never matches an integer; null never matches, not even null. -1 differs from
// 18446744073709551615, although both share one 64-bit pattern.
TEST(RequestLine, IdsCompareByKindAndValue) {
  using nlohmann::json;
  EXPECT_TRUE(same_id(json(7), json(7u)));
  EXPECT_TRUE(same_id(json("7"), json("7")));
  EXPECT_TRUE(same_id(json(-7), json(-7)));
  EXPECT_FALSE(same_id(json("7"), json(7)));
  EXPECT_FALSE(same_id(json(7.0), json(7)));
  EXPECT_FALSE(same_id(json(nullptr), json(nullptr)));
  EXPECT_FALSE(same_id(json(-1), json(18446744073709551615ull)));
}

TEST(Envelopes, ErrorsSuccessesAndToolResults) {
  EXPECT_EQ(json::write(rpc_error(nullptr, -32600, "Invalid JSON-RPC request")),
            R"({"error":{"code":-32600,"message":"Invalid JSON-RPC request"},"id":null,"jsonrpc":"2.0"})");
  EXPECT_EQ(json::write(rpc_success("a", nlohmann::json::object())), R"({"id":"a","jsonrpc":"2.0","result":{}})");

  struct Case {
    ToolResult result;
    std::string text;  // the "text" member
    bool is_error;
  };
  // The expected isError values read as follows. It is true when the value is an object whose
  // success is the boolean false, or whose error is present and not null, or when the result is an
  // SDK error; a string success or an array is not an error. The text is the compact JSON with
  // sorted keys, and SDK errors become an object of code, instruction and message.
  const Case cases[] = {
      {nlohmann::json::parse(R"({"success":false,"phase":"completion","outcome":"partial"})"),
       R"({"outcome":"partial","phase":"completion","success":false})", true},
      {nlohmann::json::parse(R"({"success":true,"error":null})"), R"({"error":null,"success":true})", false},
      {nlohmann::json::parse(R"({"error":"bank_closed"})"), R"({"error":"bank_closed"})", true},
      {nlohmann::json::parse(R"({"success":"no"})"), R"({"success":"no"})", false},
      {nlohmann::json::parse(R"([{"success":false}])"), R"([{"success":false}])", false},
      {nlohmann::json::parse(R"({"q":"\"x\u0001/é"})"), R"({"q":"\"x\u0001/é"})", false},
      {vantorra_sdk::unexpected(Error::Precondition("item not found")),
       R"({"error":"precondition","instruction":"Inspect current state before retrying an action with an unknown outcome.","message":"precondition not met: item not found"})",
       true},
      {vantorra_sdk::unexpected(Error::Cancelled(vantorra_sdk::Effect::Unknown)),
       R"({"error":"cancelled","instruction":"Inspect current state before retrying an action with an unknown outcome.","message":"cancelled; outcome Unknown"})",
       true},
  };
  for (const auto& c : cases) {
    const auto response = tool_response(5, c.result);
    nlohmann::json want = nlohmann::json::object();
    want["id"] = 5;
    want["jsonrpc"] = "2.0";
    want["result"] = {{"content", nlohmann::json::array({{{"text", c.text}, {"type", "text"}}})},
                      {"isError", c.is_error}};
    EXPECT_EQ(json::write(response), json::write(want)) << c.text;
  }
}

// A success answer whose compact text is exactly n bytes.
nlohmann::json answer_of_size(std::size_t n) {
  // The reply with an empty string result measures the framing. Each added 'x' needs no escaping
  // and adds exactly one byte, so n must be at least that frame size.
  const std::size_t frame = json::write(rpc_success(12, "")).size();
  return rpc_success(12, std::string(n - frame, 'x'));
}

TEST(Writer, SizeLimitReplacesTheWholeAnswer) {
  const std::string replaced =
      R"({"error":{"code":-32603,"message":"Response exceeds size limit"},"id":12,"jsonrpc":"2.0"})";
  // A reply of exactly 262,144 bytes passes unchanged with a newline added. One byte more replaces
  // it whole with a -32603 error carrying the reply's id, or null when the reply has no id member.
  const auto at_limit = answer_of_size(262144);
  ASSERT_EQ(json::write(at_limit).size(), 262144u);
  EXPECT_EQ(answer_line(at_limit), json::write(at_limit) + "\n");
  EXPECT_EQ(answer_line(answer_of_size(262145)), replaced + "\n");
  // Without an id member the replacement carries null.
  EXPECT_EQ(answer_line(nlohmann::json(std::string(262144, 'y'))),
            R"({"error":{"code":-32603,"message":"Response exceeds size limit"},"id":null,"jsonrpc":"2.0"})"
            "\n");
}

TEST(Writer, WritesWholeLinesAndReportsAClosedReader) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string received;
  // The reader runs on its own thread because a line of this size need not fit in the pipe's
  // buffer, and a blocked write_line would otherwise never return. Closing the write end later
  // gives the reader end of file.
  std::thread reader([&] {
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) received.append(buf, static_cast<std::size_t>(n));
  });
  const std::string big = answer_line(answer_of_size(262144));
  ASSERT_TRUE(write_line(fds[1], big));
  ASSERT_TRUE(write_line(fds[1], "{}\n"));
  ::close(fds[1]);
  reader.join();
  EXPECT_EQ(received, big + "{}\n");
  ::close(fds[0]);

  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  // With the read end closed, the write raises SIGPIPE. Ignoring it turns that into an EPIPE
  // failure that write_line reports as text; the old handler is put back afterwards.
  auto old = std::signal(SIGPIPE, SIG_IGN);
  auto failed = write_line(fds[1], "{}\n");
  std::signal(SIGPIPE, old);
  ::close(fds[1]);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Broken pipe (os error 32)");
}

}  // namespace
