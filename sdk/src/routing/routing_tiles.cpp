#include "vantorra_sdk/detail/tile_store.hpp"

namespace vantorra_sdk::routing::detail {

namespace {
constexpr std::uint32_t key_of(std::uint64_t entry) { return static_cast<std::uint32_t>(entry >> 32); }
}  // namespace

void TileStore::build(std::span<const std::uint64_t> entries) {
  index_.clear();
  blocks_.clear();
  flags_.clear();
  // Entries of one zone tend to come together: remember the last zone looked up.
  std::uint32_t last_zone = 0;
  std::uint32_t last_block = 0;
  bool have_last = false;
  auto block_of = [&](std::uint32_t zone) -> Block& {
    if (!have_last || zone != last_zone) {
      auto [it, inserted] = index_.try_emplace(zone, static_cast<std::uint32_t>(blocks_.size()));
      if (inserted) blocks_.emplace_back();
      have_last = true;
      last_zone = zone;
      last_block = it->second;
    }
    return blocks_[last_block];
  };

  // First which tiles each zone holds, then their flags in file order, so the last entry of a
  // tile is the one that stays.
  for (std::uint64_t e : entries) block_of(key_of(e) >> 6).present |= std::uint64_t{1} << (key_of(e) & 63);
  std::uint32_t total = 0;
  for (Block& b : blocks_) {
    b.first = total;
    total += static_cast<std::uint32_t>(__builtin_popcountll(b.present));
  }
  flags_.resize(total);
  for (std::uint64_t e : entries) {
    const Block& b = block_of(key_of(e) >> 6);
    const std::uint64_t mask = std::uint64_t{1} << (key_of(e) & 63);
    flags_[b.first + static_cast<std::uint32_t>(__builtin_popcountll(b.present & (mask - 1)))] =
        static_cast<std::uint32_t>(e);
  }
}

std::uint32_t* TileStore::find(std::uint32_t key) {
  auto it = index_.find(key >> 6);
  if (it == index_.end()) return nullptr;
  const Block& b = blocks_[it->second];
  const std::uint64_t mask = std::uint64_t{1} << (key & 63);
  if (!(b.present & mask)) return nullptr;
  return &flags_[b.first + static_cast<std::uint32_t>(__builtin_popcountll(b.present & (mask - 1)))];
}

std::uint32_t TileStore::get(std::uint32_t key) const {
  const Block* b = block(key >> 6);
  return b == nullptr ? 0 : flags_in(*b, key & 63);
}

}  // namespace vantorra_sdk::routing::detail
