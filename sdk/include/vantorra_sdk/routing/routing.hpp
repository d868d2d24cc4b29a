#pragma once
// The collision map of the game world and the breadth-first tile router that walking uses.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "vantorra_sdk/world/error.hpp"

namespace vantorra_sdk::routing {

// One tile of a route on the plane the search was given.
struct Tile {
  std::int32_t x = 0;
  std::int32_t z = 0;
  friend bool operator==(const Tile&, const Tile&) = default;
};

struct Door {
  std::int32_t shape = 0;
  std::int32_t angle = 0;
  friend bool operator==(const Door&, const Door&) = default;
};

// Wall bits by side, and the bits that close a tile from every side.
inline constexpr std::uint32_t wall_north = 0x2;
inline constexpr std::uint32_t wall_east = 0x8;
inline constexpr std::uint32_t wall_south = 0x20;
inline constexpr std::uint32_t wall_west = 0x80;
inline constexpr std::uint32_t blocking = 0x100 | 0x40000 | 0x200000;

inline constexpr std::uint64_t max_file_bytes = 67108864;
inline constexpr std::size_t max_tiles = 2000000;
inline constexpr std::size_t max_zones = 200000;
inline constexpr std::size_t max_doors = 100000;
// Discovered tiles (the start included) beyond which a search gives up.
inline constexpr std::size_t search_limit = 500000;

namespace detail {

// Tile flags grouped by zone: a hash index from zone to a block with a presence bitmap of its
// 64 tiles and the flags of the present ones, stored contiguously. Neighbouring tiles share a
// block, which keeps a search's lookups local, and a sparse map costs no more than its entries.
class TileStore {
 public:
  struct Block {
    std::uint64_t present = 0;
    std::uint32_t first = 0;  // index in flags of the block's lowest present tile
  };

  // Keys of tiles in range: plane, the zone's x and z (11 bits each), then the tile's place in
  // its zone (6 bits).
  static constexpr std::uint32_t key(std::int64_t plane, std::int64_t x, std::int64_t z) {
    return static_cast<std::uint32_t>((plane << 28) | ((x >> 3) << 17) | ((z >> 3) << 6) | ((x & 7) << 3) | (z & 7));
  }

  // `entries` holds (key << 32 | flags) in file order; a later entry for a key wins.
  void build(std::span<const std::uint64_t> entries);

  const Block* block(std::uint32_t zone_key) const {
    auto it = index_.find(zone_key);
    return it == index_.end() ? nullptr : &blocks_[it->second];
  }
  std::uint32_t flags_in(const Block& b, unsigned bit) const {
    const std::uint64_t mask = std::uint64_t{1} << bit;
    if (!(b.present & mask)) return 0;
    return flags_[b.first + static_cast<std::uint32_t>(__builtin_popcountll(b.present & (mask - 1)))];
  }
  std::uint32_t* find(std::uint32_t key);
  std::uint32_t get(std::uint32_t key) const;
  std::size_t size() const { return flags_.size(); }
  bool empty() const { return flags_.empty(); }

 private:
  boost::unordered_flat_map<std::uint32_t, std::uint32_t> index_;  // zone key -> block
  std::vector<Block> blocks_;
  std::vector<std::uint32_t> flags_;
};

}  // namespace detail

class Map {
 public:
  // Reads the collision file and builds the map; read-only afterwards.
  static Result<Map> load(const std::filesystem::path& path);
  // The same reader and build on a document already in memory.
  static Result<Map> from_text(std::string_view text);

  // Shortest path on one plane from the start to the first tile found within `tolerance`
  // (Chebyshev) of the target, start and goal included.
  Result<std::vector<Tile>> route(std::int32_t plane, std::int32_t start_x, std::int32_t start_z, std::int32_t target_x,
                                  std::int32_t target_z, std::int32_t tolerance) const;

  // Whether two consecutive tiles of `path` step through an open side of the door at the tile.
  bool crosses_door(std::int32_t plane, std::int32_t x, std::int32_t z, std::span<const Tile> path) const;

  // Removes the wall on the `angle` side of the tile and the matching wall of the neighbour.
  void clear_wall(std::int32_t plane, std::int32_t x, std::int32_t z, std::int32_t angle);

  // The three parts: a tile's flags (0 without an entry), zone corners, recorded doors.
  std::uint32_t tile_flags(std::int64_t plane, std::int64_t x, std::int64_t z) const;
  bool has_zone(std::int64_t plane, std::int64_t x, std::int64_t z) const;
  std::optional<Door> door(std::int32_t plane, std::int32_t x, std::int32_t z) const;
  std::size_t tile_count() const { return tiles_.size(); }
  std::size_t zone_count() const { return zones_.size(); }
  std::size_t door_count() const { return doors_.size(); }

  // A (plane, x, z) triple of any 32-bit values, as zones and doors are keyed.
  struct Cell {
    std::int32_t plane;
    std::int32_t x;
    std::int32_t z;
    friend bool operator==(const Cell&, const Cell&) = default;
  };
  struct CellHash {
    std::size_t operator()(const Cell& c) const noexcept;
  };

 private:
  friend class Builder;

  detail::TileStore tiles_;
  boost::unordered_flat_set<Cell, CellHash> zones_;
  boost::unordered_flat_map<Cell, Door, CellHash> doors_;
};

}  // namespace vantorra_sdk::routing
