#pragma once
// Key packing and door sides shared by the map and its reader.
#include <cstdint>
#include <limits>

#include "vantorra_sdk/routing/routing.hpp"

namespace vantorra_sdk::routing {

constexpr std::int64_t max_coordinate = 16383;
constexpr std::int64_t max_plane = 3;

constexpr bool fits_i32(std::int64_t v) {
  return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}

constexpr bool tile_in_range(std::int64_t plane, std::int64_t x, std::int64_t z) {
  return plane >= 0 && plane <= max_plane && x >= 0 && x <= max_coordinate && z >= 0 && z <= max_coordinate;
}

// A side of a door tile: the step to the neighbour across it and the wall bits it names.
struct Side {
  std::int32_t dx;
  std::int32_t dz;
  std::uint32_t own_wall;
  std::uint32_t neighbour_wall;
};

constexpr Side side_of(std::int64_t angle) {
  switch (angle) {
    case 0: return {-1, 0, wall_west, wall_east};
    case 1: return {0, 1, wall_north, wall_south};
    case 2: return {1, 0, wall_east, wall_west};
    default: return {0, -1, wall_south, wall_north};
  }
}

// The second side of a two-sided door: the next angle, with a truncating remainder, computed
// wide so that the largest angle does not overflow.
constexpr std::int64_t second_side(std::int32_t angle) { return (std::int64_t{angle} + 1) % 4; }

}  // namespace vantorra_sdk::routing
