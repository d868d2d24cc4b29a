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

#include "vantorra_sdk/detail/tile_store.hpp"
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
