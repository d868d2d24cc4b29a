#pragma once
// The counting and choice rules of the game actions that the client performs (walking, bank
// transfers, dialogue, interface controls, items, objects, NPCs, trees and the bank), kept apart
// from the client so they can be checked on their own.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

#include "vantorra_sdk/world/error.hpp"
#include "vantorra_sdk/world/protocol.hpp"
#include "vantorra_sdk/world/types.hpp"

namespace vantorra_sdk::actions {

// The direction of a bank transfer.
enum class Direction : std::uint8_t {
  Deposit,   // inventory to bank
  Withdraw,  // bank to inventory
};

// Chebyshev distance between two tiles (saturated at the largest 32-bit value).
std::int32_t distance(std::int32_t ax, std::int32_t az, std::int32_t bx, std::int32_t bz);

// The total count of the item in the direction's source list.
std::int64_t available(Direction direction, const types::State& state, std::int32_t item_id);

// How many of the item went the direction's way from `before` to `after`: what the inventory
// gained when it equals what the bank lost (negated for a deposit), otherwise 0.
std::int64_t moved(Direction direction, const types::State& before, const types::State& after, std::int32_t item_id);

// Whether a dialogue differs from the one seen before a click: closed, another page, other
// options, or another page text.
bool dialog_changed(const types::Dialog& before, const types::Dialog& after);

// Whether the options hold one with this opIndex; an option's position in the list never counts.
bool offers(const std::vector<types::OptionEntry>& options, std::int32_t op_index);

// The first option, in list order, whose text is one of the words ignoring ASCII case.
const types::OptionEntry* first_option(const std::vector<types::OptionEntry>& options,
                                       std::initializer_list<std::string_view> words);

// The first object with this id on this tile; given an opIndex, the first of them that offers it.
const types::Loc* find_loc(const std::vector<types::Loc>& locs, std::int32_t x, std::int32_t z, std::int32_t loc_id,
                           std::optional<std::int32_t> op_index = std::nullopt);
// The first NPC with this index; given an opIndex, the first of them that offers it.
const types::Npc* find_npc(const std::vector<types::Npc>& npcs, std::int32_t npc_index,
                           std::optional<std::int32_t> op_index = std::nullopt);

// The click a component takes: with an option, when the component publishes that option and
// lists the slot; without one, when it is a button. None when it takes neither form.
std::optional<protocol::Action> component_click(const types::Component& component,
                                                std::optional<std::int32_t> option_index, std::int32_t slot);

// A design the designer offers: every body part's kit among the requested gender's kits for that
// part, every colour below its count. Missing kits for the gender are a precondition failure, a
// choice outside them invalid input.
Result<void> check_design(const types::Design& design, bool male, const std::array<std::int32_t, 7>& body,
                          const std::array<std::int32_t, 5>& colors);
// Whether the designer shows this gender, body and colours (its kits and colour counts aside).
bool shows_design(const types::Design& design, bool male, const std::array<std::int32_t, 7>& body,
                  const std::array<std::int32_t, 5>& colors);

// What chopping a tree sends, and the logs it waits for.
struct Chop {
  protocol::Action::InteractLoc interaction;
  std::int32_t logs_id = 0;
};

// The chop decided on one observation: refused with 28 or more inventory entries; otherwise the
// nearest reachable object named "tree" (distances in IEEE 754 total order, the first listed
// among equals) with its first "chop down" option. A nearest tree without that option is refused
// rather than passed over.
Result<Chop> choose_chop(const types::State& state);

// The logs item that a tree of this id yields.
std::int32_t logs_of(std::int32_t tree_id);

// The interaction that opens the bank: the first reachable object with a "bank" or "use-quickly"
// option, else the first reachable NPC with a "bank" option, each with its first such option.
// List order alone decides; distance plays no part.
Result<protocol::Action> choose_bank(const types::State& state);

}  // namespace vantorra_sdk::actions
