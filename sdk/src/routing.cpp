/*
 * Holds collision data for route finding: tile flag words, the set of known 8 by 8 zones, and door
 * entries, each looked up by plane and coordinates. route runs a breadth-first search over the
 * four neighbours of each tile. It enters only tiles whose zone is known and whose flags do not
 * block the step, and it rebuilds the path from a predecessor map. clear_wall strips a wall from a
 * tile and the matching wall from its neighbour, and crosses_door tells whether a path steps
 * through a door's side.
 */
#include "vantorra_sdk/routing.hpp"

#include <algorithm>

#include "routing_keys.hpp"

namespace vantorra_sdk::routing {

std::size_t Map::CellHash::operator()(const Cell& c) const noexcept {
  const std::uint64_t xz = (std::uint64_t{static_cast<std::uint32_t>(c.x)} << 32) | static_cast<std::uint32_t>(c.z);
  // The table mixes the result further; this only has to keep the plane apart.
  return static_cast<std::size_t>(xz ^ (std::uint64_t{static_cast<std::uint32_t>(c.plane)} * 0x9E3779B97F4A7C15ull));
}

std::uint32_t Map::tile_flags(std::int64_t plane, std::int64_t x, std::int64_t z) const {
  // Tiles outside the stored range, or without an entry, read as 0, so nothing blocks there.
  if (!tile_in_range(plane, x, z)) return 0;
  auto it = tiles_.find(tile_key(plane, x, z));
  return it == tiles_.end() ? 0 : it->second;
}

bool Map::has_zone(std::int64_t plane, std::int64_t x, std::int64_t z) const {
  // Coordinates that do not fit 32 bits cannot name a cell, so they are refused before the
  // narrowing casts.
  if (!fits_i32(plane) || !fits_i32(x) || !fits_i32(z)) return false;
  return zones_.contains(Cell{static_cast<std::int32_t>(plane), static_cast<std::int32_t>(x), static_cast<std::int32_t>(z)});
}

std::optional<Door> Map::door(std::int32_t plane, std::int32_t x, std::int32_t z) const {
  auto it = doors_.find(Cell{plane, x, z});
  if (it == doors_.end()) return std::nullopt;
  return it->second;
}

void Map::clear_wall(std::int32_t plane, std::int32_t x, std::int32_t z, std::int32_t angle) {
  const Side side = side_of(angle);
  // A tile without an entry has flags 0, which clearing leaves as they are.
  auto clear = [&](std::int64_t tx, std::int64_t tz, std::uint32_t bit) {
    if (!tile_in_range(plane, tx, tz)) return;
    auto it = tiles_.find(tile_key(plane, tx, tz));
    if (it != tiles_.end()) it->second &= ~bit;
  };
  clear(x, z, side.own_wall);
  clear(std::int64_t{x} + side.dx, std::int64_t{z} + side.dz, side.neighbour_wall);
}

bool Map::crosses_door(std::int32_t plane, std::int32_t x, std::int32_t z, std::span<const Tile> path) const {
  if (doors_.empty()) return false;
  auto it = doors_.find(Cell{plane, x, z});
  if (it == doors_.end()) return false;
  const Door d = it->second;
  // Only shapes 0 and 2 are checked; shape 2 also checks the side at the next angle.
  if (d.shape != 0 && d.shape != 2) return false;
  auto crosses_side = [&](std::int64_t angle) {
    const Side side = side_of(angle);
    const std::int64_t nx = std::int64_t{x} + side.dx;
    const std::int64_t nz = std::int64_t{z} + side.dz;
    auto is_door = [&](const Tile& t) { return t.x == x && t.z == z; };
    auto is_across = [&](const Tile& t) { return t.x == nx && t.z == nz; };
    for (std::size_t i = 1; i < path.size(); ++i) {
      const Tile& a = path[i - 1];
      const Tile& b = path[i];
      // A step in either direction counts: for a door at (10, 10) with angle 0, the far tile is
      // (9, 10), and a path holding (9, 10) then (10, 10) crosses.
      if ((is_door(a) && is_across(b)) || (is_across(a) && is_door(b))) return true;
    }
    return false;
  };
  if (crosses_side(d.angle)) return true;
  return d.shape == 2 && crosses_side(second_side(d.angle));
}

namespace {

constexpr std::uint64_t pack(std::int64_t x, std::int64_t z) {
  // Casting through uint32 keeps the bit pattern, so the unpack functions restore negatives: x =
  // -1 packs as 0xFFFFFFFF in the high half and comes back as -1.
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(x)) << 32) | static_cast<std::uint32_t>(z);
}
constexpr std::int32_t unpack_x(std::uint64_t key) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(key >> 32)); }
constexpr std::int32_t unpack_z(std::uint64_t key) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(key)); }

struct Step {
  std::int64_t dx;
  std::int64_t dz;
  std::uint32_t mask;  // blocking bits and the entered tile's wall facing the mover
};
constexpr Step steps[4] = {
    {-1, 0, blocking | wall_east},   // west
    {1, 0, blocking | wall_west},    // east
    {0, -1, blocking | wall_north},  // south
    {0, 1, blocking | wall_south},   // north
};

}  // namespace

Result<std::vector<Tile>> Map::route(std::int32_t plane, std::int32_t start_x, std::int32_t start_z,
                                     std::int32_t target_x, std::int32_t target_z,
                                     std::int32_t tolerance) const {
  const std::uint64_t start = pack(start_x, start_z);
  boost::unordered_flat_map<std::uint64_t, std::uint64_t> predecessor;
  // The start is its own predecessor. This marks it as discovered, and the path walk stops there.
  predecessor.emplace(start, start);
  std::vector<std::uint64_t> queue{start};
  std::size_t head = 0;

  // Most neighbours lie in the zone of the tile just taken: remember the last zone looked up.
  std::int64_t cached_zx = 0;
  std::int64_t cached_zz = 0;
  bool cached_valid = false;
  bool cached_present = false;
  auto zone_known = [&](std::int64_t nx, std::int64_t nz) {
    // Clearing the low three bits rounds down to the zone's corner, negatives included: 13 gives 8
    // and -1 gives -8.
    const std::int64_t zx = nx & ~std::int64_t{7};
    const std::int64_t zz = nz & ~std::int64_t{7};
    if (!cached_valid || zx != cached_zx || zz != cached_zz) {
      cached_zx = zx;
      cached_zz = zz;
      cached_valid = true;
      cached_present = has_zone(plane, zx, zz);
    }
    return cached_present;
  };
  const bool no_tiles = tiles_.empty();

  while (head < queue.size()) {
    const std::uint64_t current = queue[head++];
    const std::int64_t x = unpack_x(current);
    const std::int64_t z = unpack_z(current);
    // Chebyshev distance: with target (5, 5) and tolerance 1, any of the nine tiles from (4, 4) to
    // (6, 6) ends the search.
    if (std::max(std::abs(x - target_x), std::abs(z - target_z)) <= tolerance) {
      std::vector<Tile> path;
      for (std::uint64_t at = current;; at = predecessor.find(at)->second) {
        path.push_back(Tile{unpack_x(at), unpack_z(at)});
        if (at == start) break;
      }
      std::reverse(path.begin(), path.end());
      return path;
    }
    // The count includes the start and every tile queued so far, not only the tiles already taken.
    if (predecessor.size() > search_limit) return unexpected(Error::Routing("search limit exceeded"));
    for (const Step& s : steps) {
      const std::int64_t nx = x + s.dx;
      const std::int64_t nz = z + s.dz;
      // Skipping in any order gives the same result: none of the tests marks anything.
      if (!zone_known(nx, nz)) continue;
      // With no tile entries every lookup would give 0, so the lookups are skipped.
      if (!no_tiles && (tile_flags(plane, nx, nz) & s.mask) != 0) continue;
      // Only the first discovery records a predecessor and queues the tile, so each tile is taken
      // once. In breadth-first order the path has the fewest steps, and ties follow the order
      // west, east, south, north.
      if (predecessor.try_emplace(pack(nx, nz), current).second) queue.push_back(pack(nx, nz));
    }
  }
  return unexpected(Error::Routing("no route"));
}

}  // namespace vantorra_sdk::routing
