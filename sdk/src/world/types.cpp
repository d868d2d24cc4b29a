#include "vantorra_sdk/world/types.hpp"

#include <bitset>

#include <boost/unordered/unordered_flat_set.hpp>

namespace vantorra_sdk::types {

namespace {

// A range from 0 to `max` on a signed field compares its bits unsigned, so negatives fail.
constexpr bool within(std::int32_t value, std::uint32_t max) { return static_cast<std::uint32_t>(value) <= max; }
constexpr bool count_ok(std::int64_t count) { return count >= 1 && count <= 2147483647; }

constexpr std::uint32_t max_coordinate = 16383;

bool player_ok(const Player& p) {
  return within(p.world_x, max_coordinate) && within(p.world_z, max_coordinate) && within(p.level, 3) &&
         p.max_hp >= 1 && p.hp >= 0;
}

bool nearby_player_ok(const NearbyPlayer& p) {
  return p.name.size() <= 24 && within(p.index, 2047) && within(p.x, max_coordinate) && within(p.z, max_coordinate);
}

bool design_ok(const Design& d) {
  if (d.kits.size() != 2) return false;
  for (const auto& gender : d.kits) {
    if (gender.size() != 7) return false;
    for (const auto& part : gender)
      if (part.size() > 256) return false;
  }
  for (std::int32_t n : d.color_counts)
    if (n < 1 || n > 256) return false;
  return true;
}

bool controls_ok(const Controls& c) {
  if (c.tabs.size() > 14 || c.components.size() > 512 || c.text.size() > 100) return false;
  for (const auto& line : c.text)
    if (line.size() > 4000) return false;
  if (c.active_tab < -1 || c.active_tab > 13) return false;
  // Component ids are at most 65535 once checked, so a fixed bit set stands in for a hash set.
  std::bitset<65536> seen;
  for (const auto& comp : c.components) {
    if (!within(comp.id, 65535)) return false;
    if (seen.test(static_cast<std::size_t>(comp.id))) return false;
    seen.set(static_cast<std::size_t>(comp.id));
    if (comp.label.size() > 4000 || comp.options.size() > 5 || comp.slots.size() > 1000) return false;
    for (std::int32_t slot : comp.slots)
      if (!within(slot, 999)) return false;
  }
  for (const auto& tab : c.tabs)
    if (!within(tab.index, 13) || !within(tab.interface_id, 65535)) return false;
  if (c.design && !design_ok(*c.design)) return false;
  return true;
}

bool ground_item_ok(const GroundItem& g) {
  return g.id >= 0 && count_ok(g.count) && within(g.x, max_coordinate) && within(g.z, max_coordinate);
}

bool inventory_ok(const std::vector<Item>& inventory) {
  // Inventory slots are 0 to 27 once checked: one bit each.
  std::uint32_t used = 0;
  for (const auto& item : inventory) {
    if (!within(item.slot, 27) || !count_ok(item.count) || item.id < 0) return false;
    const std::uint32_t bit = std::uint32_t{1} << item.slot;
    if ((used & bit) != 0) return false;
    used |= bit;
  }
  return true;
}

bool bank_ok(const std::vector<Item>& items) {
  // Bank slots have no upper bound; this set is the one allocation of the validation.
  boost::unordered_flat_set<std::int32_t> used;
  used.reserve(items.size());
  for (const auto& item : items) {
    if (item.slot < 0 || !count_ok(item.count) || item.id < 0) return false;
    if (!used.insert(item.slot).second) return false;
  }
  return true;
}

bool state_ok(const State& s) {
  if (s.tick < 0) return false;
  if (s.in_game && !s.player) return false;
  if (s.inventory.size() > inventory_slots || s.bank.items.size() > 1000 || s.ground_items.size() > 10000 ||
      s.recent_dialogs.size() > 256 || s.nearby_locs.size() > 10000 || s.nearby_npcs.size() > 2048 ||
      s.nearby_players.size() > 2048 || s.skills.size() > 32 || s.dialog.options.size() > 256)
    return false;
  if (s.player && !player_ok(*s.player)) return false;
  for (const auto& p : s.nearby_players)
    if (!nearby_player_ok(p)) return false;
  if (s.controls && !controls_ok(*s.controls)) return false;
  for (const auto& g : s.ground_items)
    if (!ground_item_ok(g)) return false;
  if (!inventory_ok(s.inventory)) return false;
  return bank_ok(s.bank.items);
}

}  // namespace

Result<void> State::validate() const {
  if (state_ok(*this)) return {};
  return unexpected(Error::Protocol("invalid world state"));
}

std::int64_t State::count(std::int32_t item_id) const {
  // Cannot overflow for a validated state (28 entries of at most 2^31 - 1); unvalidated
  // input is summed with wrap-around rather than undefined behaviour.
  std::uint64_t sum = 0;
  for (const auto& item : inventory)
    if (item.id == item_id) sum += static_cast<std::uint64_t>(item.count);
  return static_cast<std::int64_t>(sum);
}

}  // namespace vantorra_sdk::types
