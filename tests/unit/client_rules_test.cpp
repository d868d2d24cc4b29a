// The rules of freshness, receipt stamps and action ids, on their own.
#include <gtest/gtest.h>

#include "vantorra_sdk/detail/transport.hpp"

namespace {

using namespace vantorra_sdk;
using namespace vantorra_sdk::detail;
using namespace std::chrono_literals;
using std::chrono::system_clock;

// Receipt cases use boot to test stamps that would fall before the monotonic clock's zero.
const Clock::time_point boot{};              // the monotonic clock's zero
const Clock::time_point now = boot + 1000h;  // well after it

// The bound is inclusive: an age of exactly 5 s is fresh, and 5 s + 1 ns is stale.
TEST(Freshness, AStateIsUsableUpToFiveSecondsIncluded) {
  struct Case {
    Clock::duration age;
    bool fresh;
  };
  const Case cases[] = {{0s, true}, {4999ms, true}, {5s, true}, {5s + 1ns, false}, {6s, false}};
  for (const Case& c : cases) {
    // The trace is in nanoseconds because milliseconds would show 5 s + 1 ns as 5000, the same as
    // 5 s.
    SCOPED_TRACE(std::chrono::duration_cast<std::chrono::nanoseconds>(c.age).count());
    EXPECT_EQ(is_fresh(now - c.age, now, 5s), c.fresh);
  }
}

// Waiting and Closed map to Disconnected, and Invalid maps to Protocol. A Ready snapshot gives its
// state, or StaleState past the same inclusive 5 s bound.
TEST(Freshness, ObservationOfEachConnectionState) {
  types::State state;
  state.tick = 42;
  auto ready = [&](Clock::duration age) {
    return ConnectionState{ConnectionState::Ready{std::make_unique<Snapshot>(Snapshot{state, now - age})}};
  };
  struct Case {
    const char* name;
    ConnectionState cell;
    std::optional<Error::Kind> error;
  };
  Case cases[] = {
      {"waiting", ConnectionState{ConnectionState::Waiting{}}, Error::Kind::Disconnected},
      {"closed", ConnectionState{ConnectionState::Closed{}}, Error::Kind::Disconnected},
      {"invalid", ConnectionState{ConnectionState::Invalid{}}, Error::Kind::Protocol},
      {"fresh", ready(5s), std::nullopt},
      {"stale", ready(5s + 1ns), Error::Kind::StaleState},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto observed = observe_state(c.cell, now, 5s);
    if (!c.error) {
      ASSERT_TRUE(observed.has_value());
      EXPECT_EQ(observed->tick, 42);
      continue;
    }
    ASSERT_FALSE(observed.has_value());
    EXPECT_EQ(observed.error().kind(), *c.error);
    if (*c.error == Error::Kind::Protocol) {
      EXPECT_EQ(observed.error().message(), "gateway protocol violation: malformed or invalid gateway message");
    }
  }
}

// The received instant is mono minus (wall − stamp); for example, stamp = wall − 2000 with mono =
// now gives now − 2 s. Stamps up to 1000 ms ahead count as age 0, and anything further ahead gives
// nullopt. So does an instant before the monotonic zero: 3000 ms back from boot + 3 s is boot,
// while 3001 ms back is refused.
TEST(ReceiptStamp, AgeCountsFromTheStampAndTheFutureIsBounded) {
  const std::uint64_t wall = 1'700'000'000'000;
  struct Case {
    const char* name;
    std::uint64_t stamp;
    Clock::time_point mono;
    std::optional<Clock::time_point> received;
  };
  const Case cases[] = {
      {"stamped now", wall, now, now},
      {"2 s behind", wall - 2000, now, now - 2s},
      {"6 s behind", wall - 6000, now, now - 6s},
      {"1000 ms ahead counts as age 0", wall + 1000, now, now},
      {"1001 ms ahead", wall + 1001, now, std::nullopt},
      {"as far back as the monotonic clock reaches", wall - 3000, boot + 3s, boot},
      {"further back than it reaches", wall - 3001, boot + 3s, std::nullopt},
      {"the Unix epoch itself", 0, now, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(receipt_instant(c.stamp, wall, c.mono), c.received);
  }
  // A state stamped 2 s behind the local clock is stale 3 s after it arrived.
  auto received = receipt_instant(wall - 2000, wall, now);
  // The received instant is now − 2 s, so at now + 3 s its age is exactly 5 s, which is fresh, and
  // one nanosecond later it is stale.
  ASSERT_TRUE(received);
  EXPECT_TRUE(is_fresh(*received, now + 3s, 5s));
  EXPECT_FALSE(is_fresh(*received, now + 3s + 1ns, 5s));
}

// Conversion truncates toward the epoch, so 1999999 µs gives 1999. Any instant before the epoch
// gives nullopt rather than a negative count.
TEST(ReceiptStamp, WallClockInWholeMillisecondsAndNothingBeforeTheEpoch) {
  system_clock::time_point epoch{};
  EXPECT_EQ(wall_clock_ms(epoch), 0u);
  EXPECT_EQ(wall_clock_ms(epoch + 1999999us), 1999u) << "rounded down";
  EXPECT_EQ(wall_clock_ms(epoch + 1'700'000'000'123ms), 1'700'000'000'123u);
  EXPECT_EQ(wall_clock_ms(epoch - 1ns), std::nullopt);
}

// An id is the fixed prefix shown followed by the decimal counter, written in full up to the
// largest uint64 value.
TEST(Commands, ActionIdsAndTheAuthenticationMessage) {
  EXPECT_EQ(action_id(1), "rust-1");
  EXPECT_EQ(action_id(10), "rust-10");
  EXPECT_EQ(action_id(18446744073709551615u), "rust-18446744073709551615");
  // Members in ascending key order; the password's quote and backslash escaped.
  EXPECT_EQ(authentication_message({{"password", "p\"w\\1"}, {"username", "bot"}}),
            R"({"mode":"control","password":"p\"w\\1","type":"sdk_connect","username":"bot"})");
}

}  // namespace
