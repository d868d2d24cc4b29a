// Items on the ground and in the inventory, world objects and NPCs: each found by what the
// observation publishes of it (id and tile, index, slot) and each option by its opIndex. Nothing
// walks, closes a modal or looks at reachability: the agent moves next to the target first.
#include <algorithm>
#include <utility>

#include "actions_confirm.hpp"
#include "vantorra_sdk/client/actions.hpp"
#include "vantorra_sdk/client/client.hpp"

namespace vantorra_sdk {

asio::awaitable<Result<types::Outcome>> Client::pickup_item(std::int32_t x, std::int32_t z, std::int32_t item_id) {
  Result<types::State> baseline = observe();
  if (!baseline) co_return unexpected(std::move(baseline.error()));
  const auto& ground = baseline->ground_items;
  // Id and both tile coordinates must match exactly; the same item id on another tile does not
  // count.
  const auto found = std::find_if(ground.begin(), ground.end(),
                                  [&](const types::GroundItem& g) { return g.id == item_id && g.x == x && g.z == z; });
  if (found == ground.end()) co_return unexpected(Error::Precondition("ground item not observed"));

  // Any rise of the item's inventory total counts, whichever slot it lands in.
  const std::int64_t before = baseline->count(item_id);
  // With 5 of the item held before, the wait ends at the first observation showing 6 or more. A
  // pickup that merges into an existing stack therefore still confirms.
  auto confirming = detail::dispatch_and_confirm(
      *this, protocol::Action::PickupItem{found->x, found->z, item_id}, timings_.pickup_wait,
      [item_id, before](const types::State& s) { return s.count(item_id) > before; }, "Item collected into inventory");
  co_return co_await std::move(confirming);
}

asio::awaitable<Result<types::Outcome>> Client::use_item_on_loc(std::int32_t item_slot, std::int32_t x, std::int32_t z,
                                                                std::int32_t loc_id) {
  // require_item_slot rejects an open modal or an empty source slot before the target is looked
  // up, and its state is reused for that lookup.
  Result<types::State> observed = require_item_slot(item_slot);
  if (!observed) co_return unexpected(std::move(observed.error()));
  // No option index is passed, so only the object's tile and id are matched, not what it offers.
  const types::Loc* loc = actions::find_loc(observed->nearby_locs, x, z, loc_id);
  if (loc == nullptr) co_return unexpected(Error::Precondition("target object not observed"));

  // Sent through raw, so no observed change is awaited here.
  auto sending = raw(protocol::Action::UseItemOnLoc{item_slot, loc->x, loc->z, loc_id});
  co_return co_await std::move(sending);
}

asio::awaitable<Result<types::Outcome>> Client::use_item_on_npc(std::int32_t item_slot, std::int32_t npc_index) {
  Result<types::State> observed = require_item_slot(item_slot);
  if (!observed) co_return unexpected(std::move(observed.error()));
  // Only the presence of this index among the nearby NPCs is checked.
  if (actions::find_npc(observed->nearby_npcs, npc_index) == nullptr)
    co_return unexpected(Error::Precondition("target NPC not observed"));

  auto sending = raw(protocol::Action::UseItemOnNpc{item_slot, npc_index});
  co_return co_await std::move(sending);
}

asio::awaitable<Result<types::Outcome>> Client::use_item_on_item(std::int32_t source_slot, std::int32_t target_slot) {
  Result<types::State> observed = require_item_slot(source_slot);
  if (!observed) co_return unexpected(std::move(observed.error()));
  const auto& inventory = observed->inventory;
  const bool target_held = std::any_of(inventory.begin(), inventory.end(),
                                       [target_slot](const types::Item& item) { return item.slot == target_slot; });
  // A target equal to the source is refused, as is an empty target. Source 3 with target 3 fails
  // even though slot 3 is occupied.
  if (source_slot == target_slot || !target_held)
    co_return unexpected(Error::Precondition("distinct occupied target slot required"));

  auto sending = raw(protocol::Action::UseItemOnItem{source_slot, target_slot});
  co_return co_await std::move(sending);
}

asio::awaitable<Result<types::Outcome>> Client::interact_loc(std::int32_t x, std::int32_t z, std::int32_t loc_id,
                                                             std::int32_t option_index) {
  Result<types::State> observed = observe();
  if (!observed) co_return unexpected(std::move(observed.error()));
  // The option index goes to find_loc too, so an object that does not offer that option is
  // reported as not observed.
  const types::Loc* loc = actions::find_loc(observed->nearby_locs, x, z, loc_id, option_index);
  if (loc == nullptr) co_return unexpected(Error::Precondition("object or option not observed"));

  auto sending = raw(protocol::Action::InteractLoc{loc->x, loc->z, loc_id, option_index});
  co_return co_await std::move(sending);
}

asio::awaitable<Result<types::Outcome>> Client::interact_npc(std::int32_t npc_index, std::int32_t option_index) {
  Result<types::State> observed = observe();
  if (!observed) co_return unexpected(std::move(observed.error()));
  // As with objects, an NPC that lacks the requested option is treated as not observed.
  if (actions::find_npc(observed->nearby_npcs, npc_index, option_index) == nullptr)
    co_return unexpected(Error::Precondition("NPC or option not observed"));

  auto sending = raw(protocol::Action::InteractNpc{npc_index, option_index});
  co_return co_await std::move(sending);
}

asio::awaitable<Result<types::Outcome>> Client::inventory_action(std::int32_t slot,
                                                                 std::optional<std::int32_t> option_index) {
  Result<types::State> observed = observe();
  if (!observed) co_return unexpected(std::move(observed.error()));
  // Unlike require_item_slot, this reports an open modal and an empty slot as separate errors.
  if (observed->modal_open) co_return unexpected(Error::Precondition("close the modal before inventory actions"));
  const auto& inventory = observed->inventory;
  const auto item =
      std::find_if(inventory.begin(), inventory.end(), [slot](const types::Item& i) { return i.slot == slot; });
  if (item == inventory.end()) co_return unexpected(Error::Precondition("inventory slot empty"));

  // Without an option the item is dropped, whether or not it lists a drop option.
  protocol::Action action = protocol::Action::DropItem{slot};
  if (option_index) {
    // offers checks the requested opIndex against the options the item lists. For an item listing
    // ops 1 and 3, option 2 is refused.
    if (!actions::offers(item->options_with_index, *option_index))
      co_return unexpected(Error::Precondition("inventory option not observed"));
    // A given option replaces the drop action entirely.
    action = protocol::Action::UseInventoryItem{slot, *option_index};
  }
  auto sending = raw(std::move(action));
  co_return co_await std::move(sending);
}

}  // namespace vantorra_sdk
