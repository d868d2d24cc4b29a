#pragma once
// Builds small collision documents for tests.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

struct CollisionDoc {
  std::vector<std::array<std::int64_t, 4>> tiles;  // plane, x, z, flags
  std::vector<std::array<std::int64_t, 3>> zones;  // plane, x, z
  std::vector<std::array<std::int64_t, 6>> doors;  // plane, x, z, shape, angle, extra

  // Every zone of the rectangle [x0, x1) x [z0, z1) on a plane (corners on multiples of 8).
  CollisionDoc& zone_block(std::int64_t plane, std::int64_t x0, std::int64_t z0, std::int64_t x1, std::int64_t z1) {
    for (std::int64_t x = x0; x < x1; x += 8)
      for (std::int64_t z = z0; z < z1; z += 8) zones.push_back({plane, x, z});
    return *this;
  }
  CollisionDoc& tile(std::int64_t plane, std::int64_t x, std::int64_t z, std::int64_t flags) {
    tiles.push_back({plane, x, z, flags});
    return *this;
  }
  CollisionDoc& door(std::int64_t plane, std::int64_t x, std::int64_t z, std::int64_t shape, std::int64_t angle) {
    doors.push_back({plane, x, z, shape, angle, 0});
    return *this;
  }

  template <class Entries>
  static void append_list(std::string& out, const Entries& entries) {
    out += '[';
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i > 0) out += ',';
      out += '[';
      for (std::size_t j = 0; j < entries[i].size(); ++j) {
        if (j > 0) out += ',';
        out += std::to_string(entries[i][j]);
      }
      out += ']';
    }
    out += ']';
  }

  std::string text() const {
    std::string out = "{\"tiles\":";
    append_list(out, tiles);
    out += ",\"zones\":";
    append_list(out, zones);
    out += ",\"doors\":";
    append_list(out, doors);
    out += '}';
    return out;
  }
};

// A document of that many entries, all alike (the count is what matters), with an out-of-range
// first tile when asked.
inline std::string counted_collision_doc(std::size_t tiles, std::size_t zones, std::size_t doors, bool bad_first_tile) {
  std::string out;
  out.reserve(tiles * 10 + zones * 8 + doors * 14 + 64);
  auto list = [&out](std::size_t n, const char* entry, const char* first) {
    out += '[';
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) out += ',';
      out += i == 0 && first ? first : entry;
    }
    out += ']';
  };
  out += "{\"tiles\":";
  list(tiles, "[0,0,0,0]", bad_first_tile ? "[9,0,0,0]" : nullptr);
  out += ",\"zones\":";
  list(zones, "[0,0,0]", nullptr);
  out += ",\"doors\":";
  list(doors, "[0,0,0,0,0,0]", nullptr);
  out += '}';
  return out;
}

}  // namespace test_support
