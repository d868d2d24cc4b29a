// Routes, walls, zones and doors of the collision map.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "collision_doc.hpp"
#include "vantorra_sdk/routing/routing.hpp"

namespace {

using test_support::CollisionDoc;
using vantorra_sdk::routing::Door;
using vantorra_sdk::routing::Map;
using vantorra_sdk::routing::Tile;
using Path = std::vector<Tile>;

// Ends of the 32-bit coordinate range, used for tiles, zones and doors whose neighbour one step
// further out would fall outside the range.
constexpr std::int32_t i32_min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t i32_max = std::numeric_limits<std::int32_t>::max();

// On a parse error this records a non-fatal failure carrying the error text and returns an empty
// Map. The rest of the test still runs, and its expectations fail visibly instead of stopping at
// the load.
Map load(const CollisionDoc& doc) {
  auto map = Map::from_text(doc.text());
  if (!map) {
    ADD_FAILURE() << map.error();
    return Map{};
  }
  return std::move(*map);
}

// Each tile is written as (x,z) with no separator, so a whole path compares as one string; an
// empty path gives an empty string.
std::string show(const Path& path) {
  std::string out;
  for (const Tile& t : path) out += "(" + std::to_string(t.x) + "," + std::to_string(t.z) + ")";
  return out;
}

// The route's path, or the routing error text.
std::string route_text(const Map& map, std::int32_t plane, Tile start, Tile target, std::int32_t tolerance) {
  // The error branch is prefixed with "error: ", so one string comparison covers both a found path
  // and each kind of routing failure.
  auto r = map.route(plane, start.x, start.z, target.x, target.z, tolerance);
  if (!r) return "error: " + r.error().message();
  return show(*r);
}

// Plane 1 holds one zone, x and z 8 to 15; nothing else of the fixed block reaches it.
CollisionDoc one_zone() {
  // A zone entry is plane, x, z. As the zone tests show, a zone covers the 8 by 8 tiles whose
  // coordinates, with the low three bits cleared, equal its corner.
  CollisionDoc doc;
  doc.zones.push_back({1, 8, 8});
  return doc;
}

// One route query on a fixed plane, with the exact route_text output it must give; what labels the
// case in failure messages.
struct RouteCase {
  const char* what;
  Tile start;
  Tile target;
  std::int32_t tolerance;
  const char* expected;
};

TEST(Route, BreadthFirstInNeighbourOrderWestEastSouthNorth) {
  const Map map = load(one_zone());
  // Each expected path is the breadth-first one that results from trying neighbours west, east,
  // south, north. A tile keeps the parent that discovered it first, so paths run along x before z.
  // Tolerance acts as a square: for target (14,14) with tolerance 2, the search stops at (12,12).
  // That is the first tile taken that lies within 2 on both axes, eight steps from (8,8).
  const RouteCase cases[] = {
      {"north-east: east before north", {8, 8}, {10, 10}, 0, "(8,8)(9,8)(10,8)(10,9)(10,10)"},
      {"south-west: west before south", {15, 15}, {13, 13}, 0, "(15,15)(14,15)(13,15)(13,14)(13,13)"},
      {"straight south", {9, 12}, {9, 9}, 0, "(9,12)(9,11)(9,10)(9,9)"},
      {"tolerance 2 stops at the first tile taken within it",
       {8, 8},
       {14, 14},
       2,
       "(8,8)(9,8)(10,8)(11,8)(12,8)(12,9)(12,10)(12,11)(12,12)"},
      {"start within tolerance", {8, 8}, {9, 9}, 1, "(8,8)"},
      {"start on the target", {12, 12}, {12, 12}, 0, "(12,12)"},
      {"target outside every zone", {8, 8}, {20, 8}, 0, "error: routing failed: no route"},
      {"negative tolerance is never met", {8, 8}, {8, 8}, -1, "error: routing failed: no route"},
  };
  for (const auto& c : cases) EXPECT_EQ(route_text(map, 1, c.start, c.target, c.tolerance), c.expected) << c.what;
}

// The start (100,100) is within 2 of (102,98) on both axes, so it is returned at once, although it
// lies in no zone and carries the blocking 0x100. At 3 away, the missing zone leaves no tile to
// step to. Plane 7 has no zone at all, yet a start equal to its target still succeeds at the far
// end of the range.
TEST(Route, StartWithinToleranceNeedsNoZoneAndIgnoresItsFlags) {
  CollisionDoc doc;
  doc.tile(2, 100, 100, 0x100 | 0xFF);
  const Map map = load(doc);
  EXPECT_EQ(route_text(map, 2, {100, 100}, {102, 98}, 2), "(100,100)");
  EXPECT_EQ(route_text(map, 2, {100, 100}, {103, 100}, 2), "error: routing failed: no route");
  EXPECT_EQ(route_text(map, 7, {-5, i32_max}, {-5, i32_max}, 0), "(-5,2147483647)");
}

// One step from the fixed start (11,11) to a neighbouring target. flags go on the target and
// start_flags on the start, both written into a fresh one_zone map.
struct WallCase {
  const char* what;
  Tile target;         // a neighbour of (11, 11)
  std::int64_t flags;  // on the target, the tile being entered
  std::int64_t start_flags;
  const char* expected;
};

TEST(Route, OnlyTheEnteredTilesWallFacingTheMoverAndBlockingBitsStopAStep) {
  // Wall bits as the labels use them: 0x2 north, 0x8 east, 0x20 south, 0x80 west. Only the side of
  // the entered tile that faces the mover stops a step. Moving west into (10,11) with its east
  // wall set fails, so the route goes round through (11,10) and (10,10), south being tried before
  // north. A target with a blocking bit cannot be entered from any side, which leaves no route.
  const WallCase cases[] = {
      {"west into an east wall", {10, 11}, 0x8, 0, "(11,11)(11,10)(10,10)(10,11)"},
      {"west into a west wall", {10, 11}, 0x80, 0, "(11,11)(10,11)"},
      {"east into a west wall", {12, 11}, 0x80, 0, "(11,11)(11,10)(12,10)(12,11)"},
      {"east into an east wall", {12, 11}, 0x8, 0, "(11,11)(12,11)"},
      {"south into a north wall", {11, 10}, 0x2, 0, "(11,11)(10,11)(10,10)(11,10)"},
      {"south into a south wall", {11, 10}, 0x20, 0, "(11,11)(11,10)"},
      {"north into a south wall", {11, 12}, 0x20, 0, "(11,11)(10,11)(10,12)(11,12)"},
      {"north into a north wall", {11, 12}, 0x2, 0, "(11,11)(11,12)"},
      {"bits the router does not read",
       {12, 11},
       0x1 | 0x4 | 0x10 | 0x40 | 0x200 | 0x80000 | 0x80000000,
       0,
       "(11,11)(12,11)"},
      {"blocking 0x100", {12, 11}, 0x100, 0, "error: routing failed: no route"},
      {"blocking 0x40000", {11, 12}, 0x40000, 0, "error: routing failed: no route"},
      {"blocking 0x200000", {10, 11}, 0x200000, 0, "error: routing failed: no route"},
      {"flags -1 set every bit", {11, 10}, -1, 0, "error: routing failed: no route"},
      {"walls of the tile being left are not consulted",
       {12, 11},
       0,
       0x2 | 0x8 | 0x20 | 0x80 | 0x100,
       "(11,11)(12,11)"},
  };
  for (const auto& c : cases) {
    CollisionDoc doc = one_zone();
    doc.tile(1, c.target.x, c.target.z, c.flags).tile(1, 11, 11, c.start_flags);
    const Map map = load(doc);
    EXPECT_EQ(route_text(map, 1, {11, 11}, c.target, 0), c.expected) << c.what;
  }
}

// Moving east from (8,8) meets the west wall of (9,8), and (7,8) lies outside the zone, so the
// search goes north. The refused tile must not be marked as discovered; otherwise the later
// southward step from (9,9) could never enter it.
TEST(Route, ABlockedNeighbourStaysUndiscoveredAndIsEnteredFromAnotherSide) {
  // (9,8) refuses entry from the west only; it is reached from the north instead.
  CollisionDoc doc = one_zone();
  doc.tile(1, 9, 8, 0x80);
  const Map map = load(doc);
  EXPECT_EQ(route_text(map, 1, {8, 8}, {9, 8}, 0), "(8,8)(8,9)(9,9)(9,8)");
}

// A tile's zone is found by clearing the low three bits of each coordinate. -1 & ~7 is -8, so
// (-1,-1) lies in zone (-8,-8). (7,3) and (16,3) lie in zones (0,0) and (16,0), with (8,0) missing
// between them.
TEST(Route, ZonesAreFoundByClearingTheLowThreeBits) {
  CollisionDoc doc;
  doc.zones = {{1, -8, -8},
               {1, 0, 0},
               {1, 16, 0},
               // Zones are taken as given, even at the ends of the 32-bit range.
               {3, i32_min, 0},
               {3, 2147483640, 0},
               {3, 0, i32_min},
               {3, 0, 2147483640}};
  const Map map = load(doc);
  // From (-1,-1) the only steps toward (0,0) are (0,-1) and (-1,0), which lie in the unlisted
  // zones (0,-8) and (-8,0); no path moves diagonally.
  const RouteCase cases[] = {
      {"negative tiles round down to (-8,-8)",
       {-1, -1},
       {-8, -8},
       0,
       "(-1,-1)(-2,-1)(-3,-1)(-4,-1)(-5,-1)(-6,-1)(-7,-1)(-8,-1)(-8,-2)(-8,-3)(-8,-4)(-8,-5)(-8,-6)(-8,-7)(-8,-8)"},
      {"from (-8,-8) into (0,0) across the diagonal is impossible",
       {-1, -1},
       {0, 0},
       0,
       "error: routing failed: no route"},
      {"a missing zone between two known ones is a gap", {7, 3}, {16, 3}, 0, "error: routing failed: no route"},
  };
  for (const auto& c : cases) EXPECT_EQ(route_text(map, 1, c.start, c.target, c.tolerance), c.expected) << c.what;

  // Neighbours past the 32-bit range lie in no zone; wrapping around would find the other end.
  const RouteCase edges[] = {
      {"west of the smallest x", {i32_min, 3}, {i32_max, 3}, 0, "error: routing failed: no route"},
      {"east of the largest x", {i32_max, 3}, {i32_min, 3}, 0, "error: routing failed: no route"},
      {"south of the smallest z", {3, i32_min}, {3, i32_max}, 0, "error: routing failed: no route"},
      {"north of the largest z", {3, i32_max}, {3, i32_min}, 0, "error: routing failed: no route"},
      {"along the edge", {i32_min, 0}, {i32_min + 2, 0}, 0, "(-2147483648,0)(-2147483647,0)(-2147483646,0)"},
  };
  // On plane 3, i32_max lies in zone 2147483640 and i32_min in zone i32_min, so each target would
  // be reachable only if a step off the end wrapped around. Along the edge, inside one zone, the
  // route runs normally.
  for (const auto& c : edges) EXPECT_EQ(route_text(map, 3, c.start, c.target, c.tolerance), c.expected) << c.what;
}

TEST(Route, TheFixedPlaneZeroBlockIsAlwaysKnown) {
  const Map map = load(CollisionDoc{});
  // The fixed block is 137 columns by 81 rows of zones on plane 0, covering x 2304 to 3399 and z
  // 2944 to 3591. That is why zone (3400,3584) is absent and (3399,3591) is its last tile.
  EXPECT_EQ(map.zone_count(), 137u * 81u);
  EXPECT_TRUE(map.has_zone(0, 2304, 2944));
  EXPECT_TRUE(map.has_zone(0, 3392, 3584));
  EXPECT_FALSE(map.has_zone(0, 3400, 3584));
  EXPECT_FALSE(map.has_zone(1, 2304, 2944));
  // A start outside every zone can still step in: (2303,2944) has the neighbour (2304,2944)
  // inside, while (2302,2944) has none. Targets one tile past the east or north edge are never
  // reached, and the flood of 1096 by 648 tiles trips the limit.
  const RouteCase cases[] = {
      {"inside the block", {2304, 2944}, {2306, 2944}, 0, "(2304,2944)(2305,2944)(2306,2944)"},
      {"from just outside into it", {2303, 2944}, {2305, 2944}, 0, "(2303,2944)(2304,2944)(2305,2944)"},
      {"no neighbour inside", {2302, 2944}, {2305, 2944}, 0, "error: routing failed: no route"},
      {"the north-east corner is the last tile", {3398, 3591}, {3399, 3591}, 0, "(3398,3591)(3399,3591)"},
      // Tiles past the block's edge are never entered, so the search floods the block instead:
      // its 710,208 tiles are more than a search may discover.
      {"east of the block", {3398, 3591}, {3400, 3591}, 0, "error: routing failed: search limit exceeded"},
      {"north of the block", {3399, 3590}, {3399, 3592}, 0, "error: routing failed: search limit exceeded"},
  };
  for (const auto& c : cases) EXPECT_EQ(route_text(map, 0, c.start, c.target, c.tolerance), c.expected) << c.what;
  // The same coordinates on plane 1 have no fixed zone, so nothing can be entered.
  EXPECT_EQ(route_text(map, 1, {2304, 2944}, {2306, 2944}, 0), "error: routing failed: no route");

  // A file zone that repeats a fixed one does not count twice.
  CollisionDoc doc;
  // Zone (0,2304,2944) is already part of the fixed block and adds nothing; only the plane 2 zone
  // raises the count, by one.
  doc.zones = {{0, 2304, 2944}, {2, 0, 0}};
  EXPECT_EQ(load(doc).zone_count(), 137u * 81u + 1);
}

// A region on plane 1 of 1000 x 504 tiles whose far corner (999, 503) can only be reached last,
// through a one-tile corridor, shrunk by blocked tiles to `size` tiles.
CollisionDoc region_of(std::size_t size) {
  // The block covers 504,000 tiles. Rows z 500 to 503 are blocked for x 0 to 998, which is 3,996
  // tiles, leaving column 999 as the corridor and 500,004 tiles open. Row 499 is then blocked from
  // x = 0 until size tiles remain open: four tiles for 500,000 and three for 500,001.
  CollisionDoc doc;
  doc.zone_block(1, 0, 0, 1000, 504);
  std::size_t blocked = 0;
  for (std::int64_t z = 500; z < 504; ++z)
    for (std::int64_t x = 0; x < 999; ++x, ++blocked) doc.tile(1, x, z, 0x100);
  for (std::int64_t x = 0; 1000 * 504 - blocked > size; ++x, ++blocked) doc.tile(1, x, 499, 0x100);
  return doc;
}

// The limit is 500,000 discovered tiles; reaching it exactly is not exceeding it. The corner's
// distance, 999 + 503 = 1502, is the largest in the region, so it is discovered last, and its path
// holds 1503 tiles. Target (999,504) lies outside every zone, so the search floods: 500,001 tiles
// exceed the limit, while 500,000 end in no route.
TEST(Route, SearchLimitCountsDiscoveredTilesAndComesAfterTheGoalTest) {
  const Map at_limit = load(region_of(500000));
  const Map past_limit = load(region_of(500001));
  // 500,001 discovered tiles: the corner is found when it is taken, before the limit is tested.
  auto corner = past_limit.route(1, 0, 0, 999, 503, 0);
  ASSERT_TRUE(corner) << corner.error();
  EXPECT_EQ(corner->size(), 1503u);
  EXPECT_EQ(corner->back(), (Tile{999, 503}));
  EXPECT_EQ(route_text(past_limit, 1, {0, 0}, {999, 504}, 0), "error: routing failed: search limit exceeded");
  EXPECT_EQ(route_text(at_limit, 1, {0, 0}, {999, 504}, 0), "error: routing failed: no route");
}

// ---------------------------------------------------------------------------------------------
// Doors

// The door tile (10,10) on plane 1 with walls on every side, and each neighbour walled on both
// of its sides along the same axis; blocking and unread bits on the door tile must survive.
constexpr std::int64_t door_tile_flags = 0x2 | 0x8 | 0x20 | 0x80 | 0x100 | 0x400;
// Each neighbour of the door gets walls on both of its sides along the axis toward the door.
// Clearing the wall that faces the door therefore leaves the other one visible in tile_flags.
constexpr std::int64_t east_west_walls = 0x8 | 0x80;
constexpr std::int64_t north_south_walls = 0x2 | 0x20;

CollisionDoc walled_door_tile() {
  CollisionDoc doc;
  doc.zones.push_back({1, 8, 8});
  doc.tile(1, 10, 10, door_tile_flags)
      .tile(1, 9, 10, east_west_walls)
      .tile(1, 10, 11, north_south_walls)
      .tile(1, 11, 10, east_west_walls)
      .tile(1, 10, 9, north_south_walls);
  return doc;
}

// A bit set naming which sides of the door tile a case expects opened.
enum Sides : unsigned { none = 0, west = 1, north = 2, east = 4, south = 8 };

// One side of the door tile (10,10): the neighbour across it, the door tile's wall bit on that
// side, the neighbour's wall bit facing the door, and the neighbour's flags as walled_door_tile
// writes them. The west row, for example, pairs the door's 0x80 with the 0x8 of (9,10).
struct SideView {
  unsigned side;
  Tile neighbour;
  std::uint32_t own_bit;
  std::uint32_t neighbour_bit;
  std::int64_t neighbour_flags;
};
constexpr SideView side_views[] = {
    {west, {9, 10}, 0x80, 0x8, east_west_walls},
    {north, {10, 11}, 0x2, 0x20, north_south_walls},
    {east, {11, 10}, 0x8, 0x80, east_west_walls},
    {south, {10, 9}, 0x20, 0x2, north_south_walls},
};

// A door's shape and angle as written to the file, with the sides the case expects opened.
struct DoorCase {
  std::int64_t shape;
  std::int64_t angle;
  unsigned open;
};

TEST(Doors, ShapesZeroAndTwoOpenTheirSidesOnBothTiles) {
  // The table reads as follows. Shape 0 opens one side: angles 0 to 3 give west, north, east,
  // south, and any other angle gives south. Shape 2 also opens the side named by the C++ remainder
  // of angle + 1 by 4. So 4 adds north (5 % 4 = 1) and -1 adds west, while -2 and -3 add nothing
  // new because their remainders are negative. Other shapes open nothing but are still recorded.
  const DoorCase cases[] = {
      {0, 0, west},
      {0, 1, north},
      {0, 2, east},
      {0, 3, south},
      {0, 4, south},
      {0, -1, south},
      {0, i32_min, south},
      {2, 0, west | north},
      {2, 1, north | east},
      {2, 2, east | south},
      {2, 3, south | west},
      {2, -1, south | west},
      {2, -2, south},
      {2, -3, south},
      {2, 4, south | north},
      {2, 5, south | east},
      {2, i32_max, south | west},
      {1, 0, none},
      {3, 2, none},
      {-1, 0, none},
      {4, 1, none},
  };
  for (const auto& c : cases) {
    CollisionDoc doc = walled_door_tile();
    doc.door(1, 10, 10, c.shape, c.angle);
    const Map map = load(doc);
    const std::string what = "shape " + std::to_string(c.shape) + " angle " + std::to_string(c.angle);
    EXPECT_EQ(map.door(1, 10, 10), (Door{static_cast<std::int32_t>(c.shape), static_cast<std::int32_t>(c.angle)}))
        << what;
    // Start from the door tile's flags and clear its own wall bit for every opened side; 0x100 and
    // 0x400 are never cleared. A neighbour loses only the bit facing the door, and only when that
    // side opens. Crossing counts in both directions, exactly on the opened sides.
    std::uint32_t expected_own = door_tile_flags;
    for (const SideView& s : side_views) {
      const bool open = (c.open & s.side) != 0;
      if (open) expected_own &= ~s.own_bit;
      const std::uint32_t expected_neighbour =
          static_cast<std::uint32_t>(s.neighbour_flags) & (open ? ~s.neighbour_bit : ~0u);
      EXPECT_EQ(map.tile_flags(1, s.neighbour.x, s.neighbour.z), expected_neighbour) << what << " side " << s.side;
      const Path out{{10, 10}, s.neighbour};
      const Path in{s.neighbour, {10, 10}};
      EXPECT_EQ(map.crosses_door(1, 10, 10, out), open) << what << " side " << s.side;
      EXPECT_EQ(map.crosses_door(1, 10, 10, in), open) << what << " side " << s.side;
    }
    EXPECT_EQ(map.tile_flags(1, 10, 10), expected_own) << what;
  }
}

TEST(Doors, AnOpenedDoorLetsTheRouteThroughAWall) {
  // A wall between x = 11 and x = 12 splits the zone; a door at (12,12) opens its west side.
  CollisionDoc doc = one_zone();
  for (std::int64_t z = 8; z < 16; ++z) doc.tile(1, 11, z, 0x8).tile(1, 12, z, 0x80);
  // Before any door, every step between x = 11 and x = 12 meets a wall on both tiles, so the zone
  // is cut in two.
  EXPECT_EQ(route_text(load(doc), 1, {9, 9}, {14, 9}, 0), "error: routing failed: no route");

  // Shape 0 with angle 0 opens the west side of (12,12), clearing its 0x80 and the 0x8 of (11,12);
  // this is the only gap the route can use.
  doc.door(1, 12, 12, 0, 0);
  const Map map = load(doc);
  EXPECT_EQ(route_text(map, 1, {9, 9}, {14, 9}, 0),
            "(9,9)(10,9)(11,9)(11,10)(11,11)(11,12)(12,12)(13,12)(14,12)(14,11)(14,10)(14,9)");
  auto path = map.route(1, 9, 9, 14, 9, 0);
  ASSERT_TRUE(path);
  // crosses_door finds the step from (11,12) to (12,12) in the found path. (12,11) holds no door,
  // so the same path does not count there.
  EXPECT_TRUE(map.crosses_door(1, 12, 12, *path));
  EXPECT_FALSE(map.crosses_door(1, 12, 11, *path));
}

// At these five tiles on plane 0 the door leaves both walls in place, yet a step across still
// counts as crossing it. On plane 1 the same door clears them as any other door does.
TEST(Doors, TheFiveFixedDoorsKeepTheirWallsButStillCount) {
  const Tile fixed[] = {{2924, 9654}, {2927, 9649}, {2931, 9640}, {3108, 3353}, {3109, 3353}};
  for (const Tile& t : fixed) {
    const std::string what = std::to_string(t.x) + "," + std::to_string(t.z);
    for (std::int64_t plane : {0, 1}) {
      CollisionDoc doc;
      doc.tile(plane, t.x, t.z, 0x80).tile(plane, t.x - 1, t.z, 0x8).door(plane, t.x, t.z, 0, 0);
      const Map map = load(doc);
      const bool kept = plane == 0;
      EXPECT_EQ(map.tile_flags(plane, t.x, t.z), kept ? 0x80u : 0u) << what << " plane " << plane;
      EXPECT_EQ(map.tile_flags(plane, t.x - 1, t.z), kept ? 0x8u : 0u) << what << " plane " << plane;
      const Path step{{t.x - 1, t.z}, t};
      EXPECT_TRUE(map.crosses_door(static_cast<std::int32_t>(plane), t.x, t.z, step)) << what;
    }
  }
  // Inside the fixed zone block the closed side forces a detour.
  CollisionDoc doc;
  doc.tile(0, 3108, 3353, 0x80).tile(0, 3107, 3353, 0x8).door(0, 3108, 3353, 0, 0);
  // (3108,3353) lies inside the fixed block, so a route exists. The kept walls make it leave south
  // and come back north instead of stepping east.
  EXPECT_EQ(route_text(load(doc), 0, {3107, 3353}, {3108, 3353}, 0), "(3107,3353)(3107,3352)(3108,3352)(3108,3353)");
}

TEST(Doors, RepeatsAndFileOrder) {
  // A door listed twice keeps its last shape and angle, and each entry opens its walls.
  CollisionDoc twice = walled_door_tile();
  twice.door(1, 10, 10, 0, 0).door(1, 10, 10, 0, 1);
  // Walls stay cleared from both entries: the door tile loses 0x80 and 0x2, (9,10) keeps only
  // 0x80, and (10,11) only 0x2. crosses_door follows the stored angle 1, so the west step,
  // although open, does not count.
  const Map map = load(twice);
  EXPECT_EQ(map.door(1, 10, 10), (Door{0, 1}));
  EXPECT_EQ(map.tile_flags(1, 10, 10), static_cast<std::uint32_t>(door_tile_flags & ~0x80 & ~0x2));
  EXPECT_EQ(map.tile_flags(1, 9, 10), 0x80u);
  EXPECT_EQ(map.tile_flags(1, 10, 11), 0x2u);
  EXPECT_FALSE(map.crosses_door(1, 10, 10, Path{{9, 10}, {10, 10}}));
  EXPECT_TRUE(map.crosses_door(1, 10, 10, Path{{10, 11}, {10, 10}}));

  // A later shape that does not act leaves the walls open but is never crossed.
  CollisionDoc inert = walled_door_tile();
  inert.door(1, 10, 10, 0, 0).door(1, 10, 10, 1, 0);
  const Map inert_map = load(inert);
  EXPECT_EQ(inert_map.tile_flags(1, 9, 10), 0x80u);
  EXPECT_FALSE(inert_map.crosses_door(1, 10, 10, Path{{9, 10}, {10, 10}}));

  // Doors act on the finished tiles, whatever the order of the keys; a tile listed twice keeps
  // its last flags.
  const auto doors_first =
      Map::from_text(R"({"doors":[[1,10,10,0,0,0]],"zones":[],"tiles":[[1,10,10,255],[1,10,10,128],[1,9,10,8]]})");
  ASSERT_TRUE(doors_first) << doors_first.error();
  // Tile (10,10) is listed as 255 and then 128. The door clears the west wall 0x80 from the kept
  // value 128, and the east wall 8 from (9,10), leaving both at 0. Using the first value, or
  // applying the door before the tiles, would leave bits set.
  EXPECT_EQ(doors_first->tile_flags(1, 10, 10), 0u);
  EXPECT_EQ(doors_first->tile_flags(1, 9, 10), 0u);

  // A door whose tile has no entry still clears its neighbour's wall.
  CollisionDoc bare;
  // (19,20) is the door's west neighbour, so only its east wall 0x8 is cleared and its south wall
  // 0x20 stays. The door tile itself, having no entry, reads 0.
  bare.tile(1, 19, 20, 0x8 | 0x20).door(1, 20, 20, 0, 0);
  const Map bare_map = load(bare);
  EXPECT_EQ(bare_map.tile_flags(1, 19, 20), 0x20u);
  EXPECT_EQ(bare_map.tile_flags(1, 20, 20), 0u);
}

TEST(Doors, CrossesDoorNeedsTwoConsecutiveTilesAcrossAnOpenSide) {
  CollisionDoc doc;
  // The door at (i32_max,0) with angle 2 opens east, and the one at (0,i32_min) with angle 3 opens
  // south; both face neighbours outside the range.
  doc.door(1, 10, 10, 0, 0).door(1, i32_max, 0, 0, 2).door(1, 0, i32_min, 0, 3);
  const Map map = load(doc);
  struct Case {
    const char* what;
    std::int32_t plane;
    Tile door;
    Path path;
    bool crosses;
  };
  // A crossing is any consecutive pair of path tiles made of the door tile and its neighbour
  // across an open side, in either order. Tiles visited apart, a single tile, an empty path, a
  // tile without a door and another plane never count.
  const Case cases[] = {
      {"west to east", 1, {10, 10}, {{8, 10}, {9, 10}, {10, 10}, {10, 11}}, true},
      {"east to west", 1, {10, 10}, {{10, 10}, {9, 10}}, true},
      {"the other side", 1, {10, 10}, {{10, 10}, {11, 10}}, false},
      {"not consecutive", 1, {10, 10}, {{9, 10}, {9, 11}, {10, 11}, {10, 10}}, false},
      {"one tile", 1, {10, 10}, {{10, 10}}, false},
      {"no tiles", 1, {10, 10}, {}, false},
      {"no door there", 1, {9, 10}, {{9, 10}, {10, 10}}, false},
      {"another plane", 0, {10, 10}, {{9, 10}, {10, 10}}, false},
      // The neighbour across lies outside the 32-bit range; nothing wraps around onto it.
      {"east of the largest x", 1, {i32_max, 0}, {{i32_max, 0}, {i32_min, 0}}, false},
      {"south of the smallest z", 1, {0, i32_min}, {{0, i32_min}, {0, i32_max}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(map.crosses_door(c.plane, c.door.x, c.door.z, c.path), c.crosses) << c.what;
  // A map with no doors never reports a crossing.
  EXPECT_FALSE(load(CollisionDoc{}).crosses_door(1, 10, 10, Path{{9, 10}, {10, 10}}));
}

}  // namespace
