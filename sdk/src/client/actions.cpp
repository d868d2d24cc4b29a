// The counting and choice rules shared by the client's game actions.
#include "vantorra_sdk/client/actions.hpp"

#include <algorithm>
#include <compare>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>

#include "vantorra_sdk/json/ascii.hpp"

namespace vantorra_sdk::actions {

namespace {

// Sums every stack with the id, so split stacks add up.
std::int64_t total(const std::vector<types::Item>& items, std::int32_t item_id) {
  std::int64_t sum = 0;
  for (const auto& item : items)
    if (item.id == item_id) sum += item.count;
  return sum;
}

// Trees of one id yield logs of their own; every other tree yields the ordinary logs.
constexpr std::int32_t tree_with_own_logs = 3033;
constexpr std::int32_t its_logs_id = 2511;
constexpr std::int32_t ordinary_logs_id = 1511;

// An unknown reachability counts as unreachable.
bool reachable(const std::optional<bool>& flag) { return flag.value_or(false); }

const types::Loc* nearest_tree(const std::vector<types::Loc>& locs) {
  const types::Loc* nearest = nullptr;
  for (const auto& loc : locs) {
    if (!reachable(loc.reachable) || !ascii::equals_ignoring_case(loc.name, "tree")) continue;
    // std::strong_order totally orders doubles, so a NaN distance cannot make the comparison
    // inconsistent; ties keep the earlier loc.
    if (nearest == nullptr || std::strong_order(loc.distance, nearest->distance) < 0) nearest = &loc;
  }
  return nearest;
}

// Deposit draws from the inventory, withdraw from the bank.
const std::vector<types::Item>& source_of(Direction direction, const types::State& state) {
  return direction == Direction::Deposit ? state.inventory : state.bank.items;
}

}  // namespace

// Option order outranks word order: the first option matching any of the words is returned.
const types::OptionEntry* first_option(const std::vector<types::OptionEntry>& options,
                                       std::initializer_list<std::string_view> words) {
  for (const auto& option : options)
    for (std::string_view word : words)
      if (ascii::equals_ignoring_case(option.text, word)) return &option;
  return nullptr;
}

// Chebyshev distance, widened to 64 bits because coordinates span the full int32 range; from
// (INT32_MIN,0) to (INT32_MAX,0) the difference is 2^32 - 1, clamped to INT32_MAX.
std::int32_t distance(std::int32_t ax, std::int32_t az, std::int32_t bx, std::int32_t bz) {
  const std::int64_t dx = std::llabs(std::int64_t{ax} - bx);
  const std::int64_t dz = std::llabs(std::int64_t{az} - bz);
  return static_cast<std::int32_t>(std::min<std::int64_t>(std::max(dx, dz), std::numeric_limits<std::int32_t>::max()));
}

std::int64_t available(Direction direction, const types::State& state, std::int32_t item_id) {
  return total(source_of(direction, state), item_id);
}

// Counts a move only when the inventory gain equals the bank loss; inventory +5 with bank -3 gives
// 0. A deposit shows a negative gain, so its sign is flipped.
std::int64_t moved(Direction direction, const types::State& before, const types::State& after, std::int32_t item_id) {
  const std::int64_t inventory_gain = total(after.inventory, item_id) - total(before.inventory, item_id);
  const std::int64_t bank_loss = total(before.bank.items, item_id) - total(after.bank.items, item_id);
  if (inventory_gain != bank_loss) return 0;
  return direction == Direction::Withdraw ? inventory_gain : -inventory_gain;
}

bool dialog_changed(const types::Dialog& before, const types::Dialog& after) {
  // A closed dialog counts as changed whatever it was before.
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

bool offers(const std::vector<types::OptionEntry>& options, std::int32_t op_index) {
  return std::any_of(options.begin(), options.end(),
                     [op_index](const types::OptionEntry& option) { return option.op_index == op_index; });
}

// Matches id and exact position; with no op_index any option list is accepted.
const types::Loc* find_loc(const std::vector<types::Loc>& locs, std::int32_t x, std::int32_t z, std::int32_t loc_id,
                           std::optional<std::int32_t> op_index) {
  for (const auto& loc : locs)
    if (loc.id == loc_id && loc.x == x && loc.z == z && (!op_index || offers(loc.options_with_index, *op_index)))
      return &loc;
  return nullptr;
}

const types::Npc* find_npc(const std::vector<types::Npc>& npcs, std::int32_t npc_index,
                           std::optional<std::int32_t> op_index) {
  for (const auto& npc : npcs)
    if (npc.index == npc_index && (!op_index || offers(npc.options_with_index, *op_index))) return &npc;
  return nullptr;
}

std::optional<protocol::Action> component_click(const types::Component& component,
                                                std::optional<std::int32_t> option_index, std::int32_t slot) {
  // Without an option index, only a button can be clicked.
  if (!option_index) {
    if (!component.button) return std::nullopt;
    return protocol::Action::ClickComponent{component.id};
  }
  const bool published = std::any_of(component.options.begin(), component.options.end(),
                                     [&](const types::ComponentOption& o) { return o.index == *option_index; });
  const bool listed = std::find(component.slots.begin(), component.slots.end(), slot) != component.slots.end();
  // With an option index, the option must be published and the slot listed; otherwise nothing is
  // clicked.
  if (!published || !listed) return std::nullopt;
  return protocol::Action::ClickComponentWithOption{component.id, *option_index, slot};
}

Result<void> check_design(const types::Design& design, bool male, const std::array<std::int32_t, 7>& body,
                          const std::array<std::int32_t, 5>& colors) {
  // kits[0] is for male, kits[1] for female.
  const std::size_t gender = male ? 0 : 1;
  if (design.kits.size() <= gender) return unexpected(Error::Precondition("No design kits for gender"));
  const auto& kits = design.kits[gender];
  const auto not_offered = [] { return unexpected(Error::InvalidInput("Design not in observed choices")); };
  // Each of the seven body parts must appear in its kit list; a list with fewer than seven parts
  // rejects the design.
  for (std::size_t part = 0; part < body.size(); ++part)
    if (part >= kits.size() || std::find(kits[part].begin(), kits[part].end(), body[part]) == kits[part].end())
      return not_offered();
  for (std::size_t i = 0; i < colors.size(); ++i)
    if (colors[i] < 0 || colors[i] >= design.color_counts[i]) return not_offered();
  return {};
}

bool shows_design(const types::Design& design, bool male, const std::array<std::int32_t, 7>& body,
                  const std::array<std::int32_t, 5>& colors) {
  // Compares only gender, body and colours; kits and colour counts are ignored.
  return design.male == male && design.body == body && design.colors == colors;
}

std::int32_t logs_of(std::int32_t tree_id) { return tree_id == tree_with_own_logs ? its_logs_id : ordinary_logs_id; }

Result<Chop> choose_chop(const types::State& state) {
  // Fullness is judged by the number of inventory entries against 28 slots.
  if (state.inventory.size() >= types::inventory_slots) return unexpected(Error::Precondition("inventory full"));
  const types::Loc* tree = nearest_tree(state.nearby_locs);
  if (tree == nullptr) return unexpected(Error::Precondition("no reachable tree observed"));
  const types::OptionEntry* option = first_option(tree->options_with_index, {"chop down"});
  if (option == nullptr) return unexpected(Error::Precondition("no chop option observed"));
  // Carries the tree's position, id and chop option with the logs it is expected to yield.
  return Chop{{tree->x, tree->z, tree->id, option->op_index}, logs_of(tree->id)};
}

Result<protocol::Action> choose_bank(const types::State& state) {
  // Locs are searched before NPCs, and the first reachable match in list order wins, not the
  // nearest.
  for (const auto& loc : state.nearby_locs) {
    if (!reachable(loc.reachable)) continue;
    if (const auto* option = first_option(loc.options_with_index, {"bank", "use-quickly"}))
      return protocol::Action(protocol::Action::InteractLoc{loc.x, loc.z, loc.id, option->op_index});
  }
  for (const auto& npc : state.nearby_npcs) {
    if (!reachable(npc.reachable)) continue;
    if (const auto* option = first_option(npc.options_with_index, {"bank"}))
      return protocol::Action(protocol::Action::InteractNpc{npc.index, option->op_index});
  }
  return unexpected(Error::Precondition("no reachable bank observed; walk to the bank at (3092,3243)"));
}

}  // namespace vantorra_sdk::actions
