// The counting rules shared by the client's game actions.
#include "vantorra_sdk/client/actions.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace vantorra_sdk::actions {

namespace {

std::int64_t total(const std::vector<types::Item>& items, std::int32_t item_id) {
  std::int64_t sum = 0;
  for (const auto& item : items)
    if (item.id == item_id) sum += item.count;
  return sum;
}

const std::vector<types::Item>& source_of(Direction direction, const types::State& state) {
  return direction == Direction::Deposit ? state.inventory : state.bank.items;
}

}  // namespace

std::int32_t distance(std::int32_t ax, std::int32_t az, std::int32_t bx, std::int32_t bz) {
  const std::int64_t dx = std::llabs(std::int64_t{ax} - bx);
  const std::int64_t dz = std::llabs(std::int64_t{az} - bz);
  return static_cast<std::int32_t>(std::min<std::int64_t>(std::max(dx, dz), std::numeric_limits<std::int32_t>::max()));
}

std::int64_t available(Direction direction, const types::State& state, std::int32_t item_id) {
  return total(source_of(direction, state), item_id);
}

std::int64_t moved(Direction direction, const types::State& before, const types::State& after, std::int32_t item_id) {
  const std::int64_t inventory_gain = total(after.inventory, item_id) - total(before.inventory, item_id);
  const std::int64_t bank_loss = total(before.bank.items, item_id) - total(after.bank.items, item_id);
  if (inventory_gain != bank_loss) return 0;
  return direction == Direction::Withdraw ? inventory_gain : -inventory_gain;
}

bool dialog_changed(const types::Dialog& before, const types::Dialog& after) {
  if (!after.is_open) return true;
  if (before.page_id != after.page_id) return true;
  if (before.options.size() != after.options.size()) return true;
  for (std::size_t i = 0; i < before.options.size(); ++i) {
    const auto& a = before.options[i];
    const auto& b = after.options[i];
    if (a.index != b.index || a.text != b.text || a.component_id != b.component_id) return true;
  }
  // A multi-page dialogue may keep its page id and options and change only its words.
  return before.text != after.text;
}

}  // namespace vantorra_sdk::actions
