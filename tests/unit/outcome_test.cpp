/*
 * Checks the exact JSON text written for each Outcome kind, and the accepted ranges of
 * TransferAmount and Destination. Range failures are checked against the full error message.
 */
#include <gtest/gtest.h>

#include "vantorra_sdk/json/json.hpp"
#include "vantorra_sdk/world/outcome.hpp"

namespace {
using vantorra_sdk::types::Destination;
using vantorra_sdk::types::Outcome;
using vantorra_sdk::types::TransferAmount;
namespace json = vantorra_sdk::json;

// Keys come out compact and sorted. A confirmed outcome without data writes "data":null, while
// unconfirmed leaves data out. Partial and Unknown put their two counts under data as requested
// and confirmedMoved, and only Unknown adds an error text. success is true only for confirmed and
// unconfirmed.
TEST(Outcome, WrittenForms) {
  struct Case {
    Outcome outcome;
    std::string_view text;
  };
  const Case cases[] = {
      {Outcome::confirmed("Modal closed"),
       R"({"data":null,"message":"Modal closed","outcome":"confirmed","phase":"completion","success":true})"},
      {Outcome::confirmed("Transfer completed", nlohmann::json{{"requested", 3}, {"confirmedMoved", 3}}),
       R"({"data":{"confirmedMoved":3,"requested":3},"message":"Transfer completed","outcome":"confirmed","phase":"completion","success":true})"},
      {Outcome::unconfirmed(),
       R"({"message":"Client dispatched the action; game effect is not confirmed","outcome":"unconfirmed","phase":"dispatch","success":true})"},
      {Outcome(Outcome::Partial{10, 3}),
       R"({"data":{"confirmedMoved":3,"requested":10},"outcome":"partial","phase":"completion","success":false})"},
      {Outcome(Outcome::Unknown{"bank_closed", 28, 4}),
       R"({"data":{"confirmedMoved":4,"requested":28},"error":"bank_closed","outcome":"unknown","phase":"observation","success":false})"},
  };
  // The whole written text is compared, not a parsed value, so member order, spacing and escapes
  // all count.
  for (const auto& c : cases) EXPECT_EQ(json::write(c.outcome.to_json()), c.text);
}

// -1 is the one negative value accepted and means all. Positive amounts run from 1 to 2147483647,
// the largest int32. Zero, -2, one past that maximum and both int64 extremes all fail with the
// same message.
TEST(TransferAmount, Bounds) {
  EXPECT_TRUE(TransferAmount::try_from(-1)->is_all());
  EXPECT_EQ(TransferAmount::try_from(2147483647)->raw(), 2147483647u);
  EXPECT_EQ(TransferAmount::try_from(1)->raw(), 1u);
  for (std::int64_t bad : {std::int64_t{0}, std::int64_t{-2}, std::int64_t{2147483648}, INT64_MIN, INT64_MAX}) {
    auto r = TransferAmount::try_from(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), "invalid input: amount must be -1 (all) or 1..2147483647");
  }
}

// Both coordinates accept 0 through 16383 and tolerance accepts up to 5. Each bad case breaks
// exactly one bound: x one over the top, x negative, tolerance 6, or z at INT32_MIN.
TEST(Destination, Bounds) {
  EXPECT_TRUE(Destination::create(16383, 0, 5));
  EXPECT_TRUE(Destination::create(0, 16383, 0));
  struct Bad {
    std::int32_t x, z;
    std::uint32_t tolerance;
  };
  for (auto b : {Bad{16384, 0, 0}, Bad{-1, 5, 0}, Bad{5, 5, 6}, Bad{5, INT32_MIN, 0}}) {
    auto r = Destination::create(b.x, b.z, b.tolerance);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "invalid input: destination outside supported bounds");
  }
}
}  // namespace
