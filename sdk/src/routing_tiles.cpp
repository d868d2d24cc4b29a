/*
 * Builds and queries a compact sparse map from 32-bit tile keys to 32-bit flag words. build sorts
 * packed entries by key and keeps one entry per key. It then groups the keys by key >> 6 into
 * zones. Each zone becomes a Block with a 64-bit presence mask and the offset of its first slot in
 * flags_, and index_ maps a zone number to its Block. find and get read only that layout, so they
 * see what the last build stored.
 */
#include <array>

#include "vantorra_sdk/routing.hpp"

namespace vantorra_sdk::routing::detail {

namespace {
// An entry carries its key in the upper 32 bits and its flag word in the lower 32.
constexpr std::uint32_t key_of(std::uint64_t entry) { return static_cast<std::uint32_t>(entry >> 32); }
}  // namespace

void TileStore::build(std::vector<std::uint64_t>& entries) {
  index_.clear();
  blocks_.clear();
  flags_.clear();
  if (entries.empty()) return;

  // Stable radix sort on the 30-bit key, so that of equal keys the last in file order is last.
  std::vector<std::uint64_t> sorted(entries.size());
  // The passes at shifts 32, 42 and 52 each sort by one 10-bit digit, least significant first, so
  // bits 62 and 63 of an entry take no part in the order.
  for (int shift = 32; shift < 62; shift += 10) {
    std::array<std::size_t, 1025> start{};
    // Counts are stored one slot up so that after the prefix sum start[d] is the first output slot
    // of digit d; digits 3,1,3 leave start[1]=0 and start[3]=1, so the 1 lands in slot 0 and both
    // 3s land in slots 1 and 2 in their old order.
    for (std::uint64_t e : entries) ++start[((e >> shift) & 1023) + 1];
    for (std::size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
    for (std::uint64_t e : entries) sorted[start[(e >> shift) & 1023]++] = e;
    entries.swap(sorted);
  }
  sorted = {};

  std::size_t tiles = 0;
  std::size_t zones = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Skipping each entry whose successor has the same key keeps only the last of a run, which the
    // stable sort made the last one in input order.
    if (i + 1 < entries.size() && key_of(entries[i + 1]) == key_of(entries[i])) continue;
    ++tiles;
    if (tiles == 1 || (key_of(entries[i]) >> 6) != (key_of(entries[i - 1]) >> 6)) ++zones;
  }
  flags_.reserve(tiles);
  blocks_.reserve(zones);
  index_.reserve(zones);
  std::uint32_t zone = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::uint32_t k = key_of(entries[i]);
    if (i + 1 < entries.size() && key_of(entries[i + 1]) == k) continue;
    // The empty check is needed because zone starts at 0, so keys 0 to 63 would otherwise never
    // open a block.
    if (blocks_.empty() || (k >> 6) != zone) {
      zone = k >> 6;
      index_.emplace(zone, static_cast<std::uint32_t>(blocks_.size()));
      blocks_.push_back(Block{0, static_cast<std::uint32_t>(flags_.size())});
    }
    blocks_.back().present |= std::uint64_t{1} << (k & 63);
    flags_.push_back(static_cast<std::uint32_t>(entries[i]));
  }
}

std::uint32_t* TileStore::find(std::uint32_t key) {
  auto it = index_.find(key >> 6);
  if (it == index_.end()) return nullptr;
  const Block& b = blocks_[it->second];
  const std::uint64_t mask = std::uint64_t{1} << (key & 63);
  if (!(b.present & mask)) return nullptr;
  // The offset is the number of present keys below this one in the zone; with bits 0 and 2 set,
  // key 130 (zone 2, bit 2) counts one lower bit and reads flags_[first + 1].
  return &flags_[b.first + static_cast<std::uint32_t>(__builtin_popcountll(b.present & (mask - 1)))];
}

std::uint32_t TileStore::get(std::uint32_t key) const {
  const Block* b = block(key >> 6);
  return b == nullptr ? 0 : flags_in(*b, key & 63);
}

}  // namespace vantorra_sdk::routing::detail
