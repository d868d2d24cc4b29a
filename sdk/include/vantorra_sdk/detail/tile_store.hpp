#pragma once
// The collision map's store of tile flags; only the map, its reader and the router use it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

namespace vantorra_sdk::routing::detail {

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

}  // namespace vantorra_sdk::routing::detail
