#pragma once
// The counting rules of the game actions that the client performs (walking, bank transfers,
// dialogue), kept apart from the client so they can be checked on their own.
#include <cstdint>
#include <string_view>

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

}  // namespace vantorra_sdk::actions
