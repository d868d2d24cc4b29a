#pragma once
// The world state as the gateway relays it: the records, validation and the item count. Their
// JSON reading and writing rules are in world/records.hpp.
//
// Coordinates of objects, NPCs and the like are kept as the gateway's signed 32-bit values.
// Validation bounds only the player, nearby players and ground items; `Loc` and `Npc`
// coordinates can be anything from INT32_MIN to INT32_MAX, so code that does arithmetic on them
// (distances, neighbouring tiles) must widen to 64 bits first.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vantorra_sdk/expected.hpp"
#include "vantorra_sdk/world/error.hpp"

namespace vantorra_sdk::types {

// --- the player and the surroundings ---------------------------------------------------------

struct OptionEntry {
  std::string text;
  std::int32_t op_index = 0;
  friend bool operator==(const OptionEntry&, const OptionEntry&) = default;
};

struct Player {
  std::string name;
  std::int32_t world_x = 0;
  std::int32_t world_z = 0;
  std::int32_t level = 0;
  std::int32_t hp = 0;
  std::int32_t max_hp = 0;
  bool is_dead = false;
  std::int64_t life_id = 0;
  friend bool operator==(const Player&, const Player&) = default;
};

struct Skill {
  std::string name;
  std::int32_t level = 0;
  std::int32_t base_level = 0;
  std::int64_t experience = 0;
  friend bool operator==(const Skill&, const Skill&) = default;
};

// An entry of the inventory, the equipment or the bank. A bank slot is bounded only below
// (it may be INT32_MAX), so slot arithmetic must widen too.
struct Item {
  std::int32_t slot = 0;
  std::int32_t id = 0;
  std::string name;
  std::int64_t count = 0;
  std::vector<OptionEntry> options_with_index;
  friend bool operator==(const Item&, const Item&) = default;
};

// A world object. Its coordinates are never validated (see the note at the top).
struct Loc {
  std::int32_t id = 0;
  std::string name;
  std::int32_t x = 0;
  std::int32_t z = 0;
  std::int32_t level = 0;
  double distance = 0.0;
  std::vector<OptionEntry> options_with_index;
  std::optional<bool> reachable;
  friend bool operator==(const Loc&, const Loc&) = default;
};

// A non-player character. Its coordinates are never validated (see the note at the top).
struct Npc {
  std::int32_t index = 0;
  std::string name;
  std::int32_t x = 0;
  std::int32_t z = 0;
  std::vector<OptionEntry> options_with_index;
  std::optional<bool> reachable;
  friend bool operator==(const Npc&, const Npc&) = default;
};

struct NearbyPlayer {
  std::int32_t index = 0;
  std::string name;
  std::int32_t x = 0;
  std::int32_t z = 0;
  std::int32_t combat_level = 0;
  friend bool operator==(const NearbyPlayer&, const NearbyPlayer&) = default;
};

struct GroundItem {
  std::int32_t id = 0;
  std::string name;
  std::int64_t count = 0;
  std::int32_t x = 0;
  std::int32_t z = 0;
  friend bool operator==(const GroundItem&, const GroundItem&) = default;
};

struct GameMessage {
  std::string text;
  std::string sender;
  std::int32_t type = 0;
  std::int64_t tick = 0;
  friend bool operator==(const GameMessage&, const GameMessage&) = default;
};

// --- panels ----------------------------------------------------------------------------------

struct DialogOption {
  std::int32_t index = 0;
  std::string text;
  std::optional<std::int32_t> component_id;
  friend bool operator==(const DialogOption&, const DialogOption&) = default;
};

struct Dialog {
  bool is_open = false;
  bool is_waiting = false;
  std::vector<DialogOption> options;
  std::optional<std::string> page_id;
  std::optional<std::string> text;
  friend bool operator==(const Dialog&, const Dialog&) = default;
};

struct DialogEntry {
  std::vector<std::string> text;
  std::int64_t tick = 0;
  std::int32_t interface_id = 0;
  friend bool operator==(const DialogEntry&, const DialogEntry&) = default;
};

struct Bank {
  bool is_open = false;
  std::vector<Item> items;
  bool note_mode = false;
  friend bool operator==(const Bank&, const Bank&) = default;
};

struct Tab {
  std::int32_t index = 0;
  std::int32_t interface_id = 0;
  friend bool operator==(const Tab&, const Tab&) = default;
};

struct ComponentOption {
  std::int32_t index = 0;
  std::string text;
  friend bool operator==(const ComponentOption&, const ComponentOption&) = default;
};

struct Component {
  std::int32_t id = 0;
  std::string label;
  bool button = false;
  std::vector<ComponentOption> options;
  std::vector<std::int32_t> slots;
  friend bool operator==(const Component&, const Component&) = default;
};

// The character designer. kits[0] is offered for a male body, kits[1] for a female one, each
// with one list of kit ids per body part; colour i allows 0 to color_counts[i] - 1.
struct Design {
  bool male = false;
  std::array<std::int32_t, 7> body{};
  std::array<std::int32_t, 5> colors{};
  std::vector<std::vector<std::vector<std::int32_t>>> kits;
  std::array<std::int32_t, 5> color_counts{};
  friend bool operator==(const Design&, const Design&) = default;
};

struct Controls {
  std::int32_t active_tab = 0;
  std::vector<Tab> tabs;
  std::vector<Component> components;
  std::vector<std::string> text;
  std::optional<Design> design;
  friend bool operator==(const Controls&, const Controls&) = default;
};

// --- the whole observation -------------------------------------------------------------------

// The inventory's slots: a state holds at most this many entries.
inline constexpr std::size_t inventory_slots = 28;

struct State {
  std::vector<NearbyPlayer> nearby_players;
  std::optional<Controls> controls;
  std::vector<GroundItem> ground_items;
  std::vector<DialogEntry> recent_dialogs;
  std::vector<GameMessage> game_messages;
  std::vector<Item> equipment;
  std::int64_t tick = 0;
  std::optional<std::uint64_t> revision;
  bool in_game = false;
  std::optional<Player> player;
  std::vector<Skill> skills;
  std::vector<Item> inventory;
  std::vector<Loc> nearby_locs;
  std::vector<Npc> nearby_npcs;
  Dialog dialog;
  Bank bank;
  bool modal_open = false;
  std::int32_t modal_interface = 0;

  // Accepts the state only within the fixed limits; every failure is the same protocol error.
  Result<void> validate() const;
  // Sum of the counts of the inventory entries with this item id (0 when there is none).
  std::int64_t count(std::int32_t item_id) const;

  friend bool operator==(const State&, const State&) = default;
};

}  // namespace vantorra_sdk::types
