/*
 * Specializes the JSON layer's RecordTraits for each world-state record, pairing every member
 * pointer with its camelCase JSON key and, where one is given, a Presence mode. The generic
 * readers and writers of the JSON layer walk these tables, so a record's key names, array-form
 * order and presence rules are all set here. The three declarations marked extern keep the heavy
 * State instantiations in records.cpp. The two templates in vantorra_sdk::types are thin entry
 * points: one reads by the gateway regime, the other builds the sorted dynamic form.
 */
#pragma once
// The JSON reading and writing rules of the world-state records: one record table each for the
// JSON layer, and the readers and writers built on them.
#include <array>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vantorra_sdk/expected.hpp"
#include "vantorra_sdk/json/json.hpp"
#include "vantorra_sdk/world/types.hpp"

// --- record tables ---------------------------------------------------------------------------
// Field order is the array form's order and the order in which missing keys are reported.

namespace vantorra_sdk::json {

template <>
struct RecordTraits<types::OptionEntry> {
  using R = types::OptionEntry;
  static constexpr std::string_view name = "OptionEntry";
  // Neither field has a presence mode, so in the array form an OptionEntry is the pair [text,
  // opIndex] in that order.
  static constexpr std::array fields{field<&R::text>("text"), field<&R::op_index>("opIndex")};
};

template <>
struct RecordTraits<types::Player> {
  using R = types::Player;
  static constexpr std::string_view name = "Player";
  // isDead and lifeId are the only defaulted fields and come last, so an array-form Player may end
  // after maxHp and leave both at their defaults.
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
  // optionsWithIndex is defaulted here and is the last field, so an array-form Item may stop after
  // count.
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
  // Unlike Item, optionsWithIndex has no presence mode in this table; only reachable is Optional.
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
  // The same shape as Loc without id, level and distance; an NPC is keyed by its index.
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
  // The array form's order is id, name, count, x, z: the coordinates follow count here, whereas in
  // Loc and Npc they come right after the name.
  static constexpr std::array fields{
      field<&R::id>("id"), field<&R::name>("name"), field<&R::count>("count"), field<&R::x>("x"), field<&R::z>("z"),
  };
};

template <>
struct RecordTraits<types::GameMessage> {
  using R = types::GameMessage;
  static constexpr std::string_view name = "GameMessage";
  // This record's own "type" key is an ordinary field read from inside the state, not the tag that
  // selects a gateway message kind.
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
  // componentId is Optional, and a dialogue choice is guarded only when this id and the dialog's
  // pageId are both known.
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
  // pageId and text are both Optional and last, after the options list.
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
  // The bank's open flag, its item list and its note mode, in that array-form order.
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
  // The initializer spans two lines, but the field order is id, label, button, options, slots.
  static constexpr std::array fields{
      field<&R::id>("id"),           field<&R::label>("label"), field<&R::button>("button"),
      field<&R::options>("options"), field<&R::slots>("slots"),
  };
};

template <>
struct RecordTraits<types::Design> {
  using R = types::Design;
  static constexpr std::string_view name = "Design";
  // Five fields with no presence mode, read and written in the order male, body, colors, kits,
  // colorCounts.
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
  // design is the only Optional field and the last one, after the three lists.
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
  // The defaulted lists and controls lead the table, so tick is the first field whose key can be
  // reported missing; an object lacking both "tick" and "skills" reports tick first, by table
  // order.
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

// Reading and writing a whole state are compiled once, in records.cpp.
extern template bool read_record<types::State>(const Value&, types::State&, Reader&);
// An extern template declaration stops each file that includes this header from instantiating
// these State functions itself; the explicit instantiations in records.cpp provide the definitions
// that every caller links against.
extern template bool read_record_elements<types::State>(std::span<const Value>, types::State&, Reader&);
extern template nlohmann::json write_record<types::State>(const types::State&);

}  // namespace vantorra_sdk::json

namespace vantorra_sdk::types {

// Reads a world-state record (or a list of them) from a parsed value by the gateway rules:
// unknown keys skipped, repeated keys fail, array form accepted, strict numbers.
template <class T>
expected<T, json::JsonError> read(const json::Value& value) {
  // Every caller reads with the same gateway_regime, so the rules in the comment above cannot be
  // chosen per call site; a failure comes back as a JsonError, not as an Error.
  return json::read<T>(value, json::gateway_regime);
}

// The dynamic form of a record or list: every field, absent optionals as null, keys sorted.
template <class T>
nlohmann::json to_dynamic(const T& value) {
  // Forwards to the JSON layer's dynamic conversion, which walks the same tables, so the keys here
  // are the table's camelCase names.
  return json::to_dynamic_value(value);
}

}  // namespace vantorra_sdk::types
