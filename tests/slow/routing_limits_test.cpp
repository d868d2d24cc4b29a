// The collision file's entry limits at full size (tens of megabytes of text).
#include <gtest/gtest.h>

#include "collision_doc.hpp"
#include "vantorra_sdk/routing/routing.hpp"

namespace {

using test_support::counted_collision_doc;
using vantorra_sdk::routing::Map;

// The three counts 2000000, 200000 and 100000 are taken as the tile, zone and door limits, so a
// document holding exactly that many entries of each must parse.
TEST(CollisionLimits, ExactlyAtEveryLimitIsAcceptedAndOneTileMoreIsNot) {
  auto at_limits = Map::from_text(counted_collision_doc(2000000, 200000, 100000, false));
  ASSERT_TRUE(at_limits) << at_limits.error();

  struct Case {
    std::size_t tiles;
    const char* message;
  };
  // With 2000000 tiles and an out-of-range first tile the count still passes and the tile check
  // reports; at 2000001 the count check answers instead, which shows that one tile is past the
  // limit.
  const Case cases[] = {
      {2000000, "invalid configuration: invalid collision tile"},
      {2000001, "invalid configuration: collision data exceeds entry limits"},
  };
  for (const auto& c : cases) {
    auto r = Map::from_text(counted_collision_doc(c.tiles, 0, 0, true));
    ASSERT_FALSE(r) << c.tiles;
    EXPECT_EQ(r.error().message(), c.message) << c.tiles;
  }
}

}  // namespace
