/*
 * Checks the SDK's Error type through its public surface. A table of one row per factory call pins
 * each kind's code() and message(), and also proves the codes are distinct and match
 * Error::kind_count. Further tests check that I/O and JSON errors carry a source while Protocol
 * and InvalidInput do not, that debug() names the kind and, for a timeout, its stage and effect
 * fields, and that required() turns a present value into a result and an absent pointer into a
 * Precondition error.
 */
#include <gtest/gtest.h>

#include <set>

#include "vantorra_sdk/world/error.hpp"

namespace {
using vantorra_sdk::Effect;
using vantorra_sdk::Error;
using vantorra_sdk::error::JsonError;

// One table row: an error built by a factory, and the code and full message it must report.
struct KindCase {
  Error error;
  std::string_view code;
  std::string_view message;
};

TEST(Error, EveryKindHasItsCodeAndMessage) {
  // Rows show that an empty detail still keeps the prefix and its trailing space, that Timeout and
  // Cancelled print the effect by name, that the Io text comes from the platform's system_category
  // message for error 2, and that Json adds a line and column only when a position is given.
  const KindCase cases[] = {
      {Error::InvalidInput(""), "invalid_input", "invalid input: "},
      {Error::InvalidInput("bad x"), "invalid_input", "invalid input: bad x"},
      {Error::Precondition("item not found"), "precondition", "precondition not met: item not found"},
      {Error::Configuration("GATEWAY_URL is required"), "configuration",
       "invalid configuration: GATEWAY_URL is required"},
      {Error::NoGameClient(), "no_game_client", "No game client is attached; call login to open the browser"},
      {Error::Authentication(), "authentication", "gateway authentication failed"},
      {Error::Protocol("malformed or invalid gateway message"), "protocol",
       "gateway protocol violation: malformed or invalid gateway message"},
      {Error::Disconnected(), "disconnected", "disconnected; outcome unknown; reconnect and observe before retrying"},
      {Error::StaleState(), "stale_state", "stale state; no recent authoritative observation"},
      {Error::Timeout("operation", Effect::Unknown), "timeout", "operation timed out; outcome Unknown"},
      {Error::Timeout("operation", Effect::NotDispatched), "timeout", "operation timed out; outcome NotDispatched"},
      {Error::Cancelled(Effect::NotDispatched), "cancelled", "cancelled; outcome NotDispatched"},
      {Error::Cancelled(Effect::Unknown), "cancelled", "cancelled; outcome Unknown"},
      {Error::Rejected(), "rejected", "client rejected action; inspect current game state"},
      {Error::Routing("no route"), "routing", "routing failed: no route"},
      {Error::Io(std::error_code(2, std::system_category())), "io",
       "file access failed: No such file or directory (os error 2)"},
      {Error::Json(JsonError{"missing field `tick`", {}}), "invalid_json", "invalid JSON: missing field `tick`"},
      {Error::Json(JsonError{"expected value", std::pair<std::size_t, std::size_t>{1, 3}}), "invalid_json",
       "invalid JSON: expected value at line 1 column 3"},
  };
  // The set collapses repeated kinds: the 18 rows hold 14 distinct codes, so the check below fails
  // if two kinds share a code or if a kind has no row.
  std::set<std::string_view> codes;
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.code(), c.code);
    EXPECT_EQ(c.error.message(), c.message);
    codes.insert(c.error.code());
  }
  EXPECT_EQ(codes.size(), static_cast<std::size_t>(Error::kind_count));
}

TEST(Error, OnlyIoAndJsonHaveASource) {
  // The io_source() pointer must hand back the very error_code value that went in.
  auto io = Error::Io(std::error_code(13, std::system_category()));
  // An assertion here, not an expectation, because the next line dereferences the pointer.
  ASSERT_NE(io.io_source(), nullptr);
  EXPECT_EQ(io.io_source()->value(), 13);
  EXPECT_TRUE(Error::Json(JsonError{"x", {}}).has_source());
  EXPECT_FALSE(Error::Protocol("x").has_source());
  EXPECT_FALSE(Error::InvalidInput("x").has_source());
}

TEST(Error, DebugFormNamesKindAndTimeoutFields) {
  // String fields are shown quoted, and the effect is shown by its bare name.
  EXPECT_EQ(Error::Timeout("route", Effect::Unknown).debug(), "Timeout { stage: \"route\", effect: Unknown }");
  EXPECT_EQ(Error::Disconnected().debug(), "Disconnected");
  EXPECT_EQ(Error::Precondition("x").debug(), "Precondition(\"x\")");
}

TEST(Error, RequiredKeepsPresentValuesAndCopiesTheText) {
  std::optional<int> present = 4;
  // A present optional yields a successful result holding its value.
  auto ok = vantorra_sdk::required(present, "none");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 4);
  // The text is changed after the call, so the message below shows that the error holds its own
  // copy and not a view of the caller's string.
  std::string text = "no such loc";
  const int* absent = nullptr;
  auto failed = vantorra_sdk::required(absent, text);
  text.assign("changed");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "precondition not met: no such loc");
}
}  // namespace
