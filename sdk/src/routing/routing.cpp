#include "vantorra_sdk/routing/routing.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "routing_keys.hpp"

namespace vantorra_sdk::routing {

std::size_t Map::CellHash::operator()(const Cell& c) const noexcept {
  const std::uint64_t xz = (std::uint64_t{static_cast<std::uint32_t>(c.x)} << 32) | static_cast<std::uint32_t>(c.z);
  // The table mixes the result further; this only has to keep the plane apart.
  return static_cast<std::size_t>(xz ^ (std::uint64_t{static_cast<std::uint32_t>(c.plane)} * 0x9E3779B97F4A7C15ull));
}

std::uint32_t Map::tile_flags(std::int64_t plane, std::int64_t x, std::int64_t z) const {
  if (!tile_in_range(plane, x, z)) return 0;
  return tiles_.get(detail::TileStore::key(plane, x, z));
}

bool Map::has_zone(std::int64_t plane, std::int64_t x, std::int64_t z) const {
  if (!fits_i32(plane) || !fits_i32(x) || !fits_i32(z)) return false;
  return zones_.contains(
      Cell{static_cast<std::int32_t>(plane), static_cast<std::int32_t>(x), static_cast<std::int32_t>(z)});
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
    if (std::uint32_t* flags = tiles_.find(detail::TileStore::key(plane, tx, tz))) *flags &= ~bit;
  };
  clear(x, z, side.own_wall);
  clear(std::int64_t{x} + side.dx, std::int64_t{z} + side.dz, side.neighbour_wall);
}

bool Map::crosses_door(std::int32_t plane, std::int32_t x, std::int32_t z, std::span<const Tile> path) const {
  if (doors_.empty()) return false;
  auto it = doors_.find(Cell{plane, x, z});
  if (it == doors_.end()) return false;
  const Door d = it->second;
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
      if ((is_door(a) && is_across(b)) || (is_across(a) && is_door(b))) return true;
    }
    return false;
  };
  if (crosses_side(d.angle)) return true;
  return d.shape == 2 && crosses_side(second_side(d.angle));
}

namespace {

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

// The discovered tiles of one zone during a search, with the step by which each was entered;
// together these are the predecessor map, kept zone by zone so that neighbours stay close.
struct SearchZone {
  std::uint64_t seen = 0;
  const detail::TileStore::Block* tiles = nullptr;
  std::array<std::uint8_t, 64> step{};
};

constexpr unsigned bit_in_zone(std::int64_t x, std::int64_t z) {
  return static_cast<unsigned>(((x & 7) << 3) | (z & 7));
}

constexpr std::uint64_t pack(std::int64_t a, std::int64_t b) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(a)) << 32) | static_cast<std::uint32_t>(b);
}

}  // namespace

Result<std::vector<Tile>> Map::route(std::int32_t plane, std::int32_t start_x, std::int32_t start_z,
                                     std::int32_t target_x, std::int32_t target_z, std::int32_t tolerance) const {
  // Zones met so far by their (x >> 3, z >> 3), to an index in `zones`, or -1 for a zone that
  // the map does not know (whose tiles are never entered).
  boost::unordered_flat_map<std::uint64_t, std::int32_t> slots;
  std::vector<SearchZone> zones;
  std::uint64_t last_key = 0;
  std::int32_t last_slot = -1;
  bool have_last = false;
  // Coordinates come in 64 bits: the neighbours of a tile at the ends of the 32-bit range lie
  // outside it, where no zone can be.
  auto slot_of = [&](std::int64_t x, std::int64_t z) {
    const std::int64_t zx = x >> 3;  // rounds towards minus infinity
    const std::int64_t zz = z >> 3;
    const std::uint64_t key = pack(zx, zz);
    if (have_last && key == last_key) return last_slot;
    auto [it, inserted] = slots.try_emplace(key, -1);
    if (inserted && has_zone(plane, zx * 8, zz * 8)) {
      it->second = static_cast<std::int32_t>(zones.size());
      SearchZone& zone = zones.emplace_back();
      if (tile_in_range(plane, zx * 8, zz * 8))
        zone.tiles = tiles_.block(detail::TileStore::key(plane, zx * 8, zz * 8) >> 6);
    }
    have_last = true;
    last_key = key;
    last_slot = it->second;
    return last_slot;
  };

  const std::int64_t sx = start_x;
  const std::int64_t sz = start_z;
  // The start counts as discovered; in a zone that the map does not know it can never be
  // entered again, so it needs no mark there.
  if (const std::int32_t s = slot_of(sx, sz); s >= 0)
    zones[static_cast<std::size_t>(s)].seen |= std::uint64_t{1} << bit_in_zone(sx, sz);
  std::size_t discovered = 1;
  std::vector<std::uint64_t> queue{pack(sx, sz)};
  std::size_t head = 0;

  while (head < queue.size()) {
    const std::uint64_t current = queue[head++];
    const std::int64_t x = static_cast<std::int32_t>(static_cast<std::uint32_t>(current >> 32));
    const std::int64_t z = static_cast<std::int32_t>(static_cast<std::uint32_t>(current));
    if (std::max(std::abs(x - target_x), std::abs(z - target_z)) <= tolerance) {
      std::vector<Tile> path;
      std::int64_t px = x;
      std::int64_t pz = z;
      path.push_back(Tile{static_cast<std::int32_t>(px), static_cast<std::int32_t>(pz)});
      while (px != sx || pz != sz) {
        const SearchZone& zone = zones[static_cast<std::size_t>(slot_of(px, pz))];
        const Step& s = steps[zone.step[bit_in_zone(px, pz)]];
        px -= s.dx;
        pz -= s.dz;
        path.push_back(Tile{static_cast<std::int32_t>(px), static_cast<std::int32_t>(pz)});
      }
      std::reverse(path.begin(), path.end());
      return path;
    }
    if (discovered > search_limit) return unexpected(Error::Routing("search limit exceeded"));
    for (std::uint8_t i = 0; i < 4; ++i) {
      const Step& s = steps[i];
      const std::int64_t nx = x + s.dx;
      const std::int64_t nz = z + s.dz;
      // The three tests mark nothing, so their order does not change the result.
      const std::int32_t slot = slot_of(nx, nz);
      if (slot < 0) continue;
      SearchZone& zone = zones[static_cast<std::size_t>(slot)];
      const unsigned bit = bit_in_zone(nx, nz);
      const std::uint64_t mask = std::uint64_t{1} << bit;
      if (zone.seen & mask) continue;
      if (zone.tiles != nullptr && (tiles_.flags_in(*zone.tiles, bit) & s.mask) != 0) continue;
      zone.seen |= mask;
      zone.step[bit] = i;
      ++discovered;
      queue.push_back(pack(nx, nz));
    }
  }
  return unexpected(Error::Routing("no route"));
}

}  // namespace vantorra_sdk::routing
