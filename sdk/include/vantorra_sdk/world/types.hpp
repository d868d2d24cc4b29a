#pragma once
// The world state as the gateway relays it: the records, their JSON reading and writing rules
// (declared once here as record tables for the JSON layer), validation and the item count.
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

#include <nlohmann/json.hpp>

#include "vantorra_sdk/world/error.hpp"
#include "vantorra_sdk/expected.hpp"
#include "vantorra_sdk/json/json.hpp"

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

// Reads a world-state record (or a list of them) from a parsed value by the gateway rules:
// unknown keys skipped, repeated keys fail, array form accepted, strict numbers.
template <class T>
expected<T, json::JsonError> read(const json::Value& value) {
  return json::read<T>(value, json::gateway_regime);
}

// The dynamic form of a record or list: every field, absent optionals as null, keys sorted.
template <class T>
nlohmann::json to_dynamic(const T& value) {
  return json::to_dynamic_value(value);
}

}  // namespace vantorra_sdk::types

// --- record tables ---------------------------------------------------------------------------
// Field order is the array form's order and the order in which missing keys are reported.

namespace vantorra_sdk::json {

template <>
struct RecordTraits<types::OptionEntry> {
  using R = types::OptionEntry;
  static constexpr std::string_view name = "OptionEntry";
  static constexpr std::array fields{field<&R::text>("text"), field<&R::op_index>("opIndex")};
};

template <>
struct RecordTraits<types::Player> {
  using R = types::Player;
  static constexpr std::string_view name = "Player";
  static constexpr std::array fields{
      field<&R::name>("name"),
      field<&R::world_x>("worldX"),
      field<&R::world_z>("worldZ"),
      field<&R::level>("level"),
      field<&R::hp>("hp"),
      field<&R::max_hp>("maxHp"),
      field<&R::is_dead>("isDead", Presence::Default),
      field<&R::life_id>("lifeId", Presence::Default),
  };
};

template <>
struct RecordTraits<types::Skill> {
  using R = types::Skill;
  static constexpr std::string_view name = "Skill";
  static constexpr std::array fields{
      field<&R::name>("name"),
      field<&R::level>("level"),
      field<&R::base_level>("baseLevel"),
      field<&R::experience>("experience"),
  };
};

template <>
struct RecordTraits<types::Item> {
  using R = types::Item;
  static constexpr std::string_view name = "Item";
  static constexpr std::array fields{
      field<&R::slot>("slot"),
      field<&R::id>("id"),
      field<&R::name>("name"),
      field<&R::count>("count"),
      field<&R::options_with_index>("optionsWithIndex", Presence::Default),
  };
};

template <>
struct RecordTraits<types::Loc> {
  using R = types::Loc;
  static constexpr std::string_view name = "Loc";
  static constexpr std::array fields{
      field<&R::id>("id"),
      field<&R::name>("name"),
      field<&R::x>("x"),
      field<&R::z>("z"),
      field<&R::level>("level"),
      field<&R::distance>("distance"),
      field<&R::options_with_index>("optionsWithIndex"),
      field<&R::reachable>("reachable", Presence::Optional),
  };
};

template <>
struct RecordTraits<types::Npc> {
  using R = types::Npc;
  static constexpr std::string_view name = "Npc";
  static constexpr std::array fields{
      field<&R::index>("index"),
      field<&R::name>("name"),
      field<&R::x>("x"),
      field<&R::z>("z"),
      field<&R::options_with_index>("optionsWithIndex"),
      field<&R::reachable>("reachable", Presence::Optional),
  };
};

template <>
struct RecordTraits<types::NearbyPlayer> {
  using R = types::NearbyPlayer;
  static constexpr std::string_view name = "NearbyPlayer";
  static constexpr std::array fields{
      field<&R::index>("index"),
      field<&R::name>("name"),
      field<&R::x>("x"),
      field<&R::z>("z"),
      field<&R::combat_level>("combatLevel"),
  };
};

template <>
struct RecordTraits<types::GroundItem> {
  using R = types::GroundItem;
  static constexpr std::string_view name = "GroundItem";
  static constexpr std::array fields{
      field<&R::id>("id"), field<&R::name>("name"), field<&R::count>("count"), field<&R::x>("x"), field<&R::z>("z"),
  };
};

template <>
struct RecordTraits<types::GameMessage> {
  using R = types::GameMessage;
  static constexpr std::string_view name = "GameMessage";
  static constexpr std::array fields{
      field<&R::text>("text"),
      field<&R::sender>("sender"),
      field<&R::type>("type"),
      field<&R::tick>("tick"),
  };
};

template <>
struct RecordTraits<types::DialogOption> {
  using R = types::DialogOption;
  static constexpr std::string_view name = "DialogOption";
  static constexpr std::array fields{
      field<&R::index>("index"),
      field<&R::text>("text"),
      field<&R::component_id>("componentId", Presence::Optional),
  };
};

template <>
struct RecordTraits<types::Dialog> {
  using R = types::Dialog;
  static constexpr std::string_view name = "Dialog";
  static constexpr std::array fields{
      field<&R::is_open>("isOpen"),
      field<&R::is_waiting>("isWaiting"),
      field<&R::options>("options"),
      field<&R::page_id>("pageId", Presence::Optional),
      field<&R::text>("text", Presence::Optional),
  };
};

template <>
struct RecordTraits<types::DialogEntry> {
  using R = types::DialogEntry;
  static constexpr std::string_view name = "DialogEntry";
  static constexpr std::array fields{
      field<&R::text>("text"),
      field<&R::tick>("tick"),
      field<&R::interface_id>("interfaceId"),
  };
};

template <>
struct RecordTraits<types::Bank> {
  using R = types::Bank;
  static constexpr std::string_view name = "Bank";
  static constexpr std::array fields{
      field<&R::is_open>("isOpen"),
      field<&R::items>("items"),
      field<&R::note_mode>("noteMode"),
  };
};

template <>
struct RecordTraits<types::Tab> {
  using R = types::Tab;
  static constexpr std::string_view name = "Tab";
  static constexpr std::array fields{field<&R::index>("index"), field<&R::interface_id>("interfaceId")};
};

template <>
struct RecordTraits<types::ComponentOption> {
  using R = types::ComponentOption;
  static constexpr std::string_view name = "ComponentOption";
  static constexpr std::array fields{field<&R::index>("index"), field<&R::text>("text")};
};

template <>
struct RecordTraits<types::Component> {
  using R = types::Component;
  static constexpr std::string_view name = "Component";
  static constexpr std::array fields{
      field<&R::id>("id"),           field<&R::label>("label"), field<&R::button>("button"),
      field<&R::options>("options"), field<&R::slots>("slots"),
  };
};

template <>
struct RecordTraits<types::Design> {
  using R = types::Design;
  static constexpr std::string_view name = "Design";
  static constexpr std::array fields{
      field<&R::male>("male"),
      field<&R::body>("body"),
      field<&R::colors>("colors"),
      field<&R::kits>("kits"),
      field<&R::color_counts>("colorCounts"),
  };
};

template <>
struct RecordTraits<types::Controls> {
  using R = types::Controls;
  static constexpr std::string_view name = "Controls";
  static constexpr std::array fields{
      field<&R::active_tab>("activeTab"),
      field<&R::tabs>("tabs"),
      field<&R::components>("components"),
      field<&R::text>("text"),
      field<&R::design>("design", Presence::Optional),
  };
};

template <>
struct RecordTraits<types::State> {
  using R = types::State;
  static constexpr std::string_view name = "State";
  static constexpr std::array fields{
      field<&R::nearby_players>("nearbyPlayers", Presence::Default),
      // Reads like an optional field, but an array may end before it like a defaulted one.
      field<&R::controls>("controls", Presence::OptionalDefault),
      field<&R::ground_items>("groundItems", Presence::Default),
      field<&R::recent_dialogs>("recentDialogs", Presence::Default),
      field<&R::game_messages>("gameMessages", Presence::Default),
      field<&R::equipment>("equipment", Presence::Default),
      field<&R::tick>("tick"),
      field<&R::revision>("revision", Presence::Optional),
      field<&R::in_game>("inGame"),
      field<&R::player>("player", Presence::Optional),
      field<&R::skills>("skills"),
      field<&R::inventory>("inventory"),
      field<&R::nearby_locs>("nearbyLocs"),
      field<&R::nearby_npcs>("nearbyNpcs"),
      field<&R::dialog>("dialog"),
      field<&R::bank>("bank"),
      field<&R::modal_open>("modalOpen"),
      field<&R::modal_interface>("modalInterface"),
  };
};

}  // namespace vantorra_sdk::json
