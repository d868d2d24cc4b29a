#pragma once
// The argument records' tables: each field's JSON key and presence, which decoding reads, and
// what the catalog's input schema states of it beyond its JSON type. One table per record, its
// fields in declaration order (also the order of the array form).
#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "tools/tool_call.hpp"
#include "vantorra_sdk/json/json.hpp"

namespace vantorra_mcp {

using Presence = vantorra_sdk::json::Presence;

// The JSON types an input schema names.
enum class SchemaType : std::uint8_t { string, integer, boolean, array };

template <class T>
struct SchemaOf;
template <>
struct SchemaOf<bool> {
  static constexpr SchemaType type = SchemaType::boolean;
};
template <>
struct SchemaOf<std::string> {
  static constexpr SchemaType type = SchemaType::string;
};
template <std::integral T>
struct SchemaOf<T> {
  static constexpr SchemaType type = SchemaType::integer;
};
template <class T>
struct SchemaOf<std::optional<T>> : SchemaOf<T> {};
// An array of exactly N values, each of one type.
template <class T, std::size_t N>
struct SchemaOf<std::array<T, N>> {
  static constexpr SchemaType type = SchemaType::array;
  static constexpr SchemaType items = SchemaOf<T>::type;
  static constexpr std::size_t length = N;
};

// One argument of record R: the reader's field and what the input schema states of it.
template <class R>
struct Argument {
  vantorra_sdk::json::Field<R> field;
  SchemaType type = SchemaType::string;
  // An array's element type and its exact length.
  SchemaType items = SchemaType::integer;
  std::size_t length = 0;
  // "minimum"/"maximum" of an integer, "minLength"/"maxLength" of a text.
  std::optional<Range> bounds;
  // The bounds belong to this tool's schema alone (several tools share the record).
  std::optional<Tool> bounds_only_for;
  // "pattern": the script name rule.
  bool script_name = false;
  // "default": the record's own initial value.
  bool shows_default = false;

  constexpr Argument bounded(Range range) const {
    Argument out = *this;
    out.bounds = range;
    return out;
  }
  constexpr Argument bounded(Range range, Tool only) const {
    Argument out = bounded(range);
    out.bounds_only_for = only;
    return out;
  }
  constexpr Argument named_script() const {
    Argument out = *this;
    out.script_name = true;
    return out;
  }
  constexpr Argument with_default() const {
    Argument out = *this;
    out.shows_default = true;
    return out;
  }
};

// The argument behind a member of its record.
template <auto M>
constexpr auto arg(std::string_view key, Presence presence = Presence::Required) {
  using R = typename vantorra_sdk::json::detail::MemberOf<decltype(M)>::record;
  using T = typename vantorra_sdk::json::detail::MemberOf<decltype(M)>::type;
  Argument<R> out{vantorra_sdk::json::field<M>(key, presence)};
  out.type = SchemaOf<T>::type;
  if constexpr (SchemaOf<T>::type == SchemaType::array) {
    out.items = SchemaOf<T>::items;
    out.length = SchemaOf<T>::length;
  }
  return out;
}

// The fields that the record reader takes, in the same order.
template <class R, std::size_t N>
constexpr std::array<vantorra_sdk::json::Field<R>, N> fields_of(const std::array<Argument<R>, N>& arguments) {
  std::array<vantorra_sdk::json::Field<R>, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = arguments[i].field;
  return out;
}

// The arguments of one record, and its short name for the failure texts.
template <class R>
struct ArgumentTable;

#define VANTORRA_ARGUMENTS(Type, ...)                   \
  template <>                                           \
  struct ArgumentTable<Type> {                          \
    static constexpr std::string_view name = #Type;     \
    static constexpr std::array arguments{__VA_ARGS__}; \
  };

VANTORRA_ARGUMENTS(CredentialInput, arg<&CredentialInput::password>("password").bounded(password_length),
                   arg<&CredentialInput::server_url>("server_url", Presence::Default).with_default())
VANTORRA_ARGUMENTS(RegisterInput, arg<&RegisterInput::server_url>("server_url", Presence::Default).with_default())
VANTORRA_ARGUMENTS(
    ScriptInput, arg<&ScriptInput::name>("name").named_script(),
    arg<&ScriptInput::max_calls>("max_calls", Presence::Default).bounded(script_calls).with_default(),
    arg<&ScriptInput::timeout_seconds>("timeout_seconds", Presence::Default).bounded(script_seconds).with_default())
VANTORRA_ARGUMENTS(ScriptSource, arg<&ScriptSource::name>("name"), arg<&ScriptSource::source>("source"),
                   arg<&ScriptSource::overwrite>("overwrite", Presence::Default).with_default())
VANTORRA_ARGUMENTS(ScriptName, arg<&ScriptName::name>("name"))
// The tab range is set_tab's; remove_equipment's index is an equipment slot.
VANTORRA_ARGUMENTS(TabInput, arg<&TabInput::index>("index").bounded(tab_index, Tool::set_tab))
VANTORRA_ARGUMENTS(ComponentInput, arg<&ComponentInput::component_id>("component_id"),
                   arg<&ComponentInput::option_index>("option_index", Presence::Optional),
                   arg<&ComponentInput::slot>("slot", Presence::Default))
VANTORRA_ARGUMENTS(DesignInput, arg<&DesignInput::male>("male"), arg<&DesignInput::body>("body"),
                   arg<&DesignInput::colors>("colors"))
VANTORRA_ARGUMENTS(SpellInput, arg<&SpellInput::npc_index>("npc_index"),
                   arg<&SpellInput::spell_component>("spell_component"))
VANTORRA_ARGUMENTS(Pickup, arg<&Pickup::x>("x"), arg<&Pickup::z>("z"), arg<&Pickup::item_id>("item_id"))
VANTORRA_ARGUMENTS(ItemLoc, arg<&ItemLoc::item_slot>("item_slot"), arg<&ItemLoc::x>("x"), arg<&ItemLoc::z>("z"),
                   arg<&ItemLoc::loc_id>("loc_id"))
VANTORRA_ARGUMENTS(ItemNpc, arg<&ItemNpc::item_slot>("item_slot"), arg<&ItemNpc::npc_index>("npc_index"))
VANTORRA_ARGUMENTS(ItemItem, arg<&ItemItem::source_slot>("source_slot"), arg<&ItemItem::target_slot>("target_slot"))
// The map range of x and z is held by validation and not stated.
VANTORRA_ARGUMENTS(Walk, arg<&Walk::x>("x"), arg<&Walk::z>("z"),
                   arg<&Walk::tolerance>("tolerance", Presence::Default).bounded(walk_tolerance))
VANTORRA_ARGUMENTS(Transfer, arg<&Transfer::item_id>("item_id"), arg<&Transfer::amount>("amount"))
VANTORRA_ARGUMENTS(Dialog, arg<&Dialog::index>("index"))
VANTORRA_ARGUMENTS(Loc, arg<&Loc::x>("x"), arg<&Loc::z>("z"), arg<&Loc::loc_id>("loc_id"),
                   arg<&Loc::option_index>("option_index"))
VANTORRA_ARGUMENTS(Npc, arg<&Npc::npc_index>("npc_index"), arg<&Npc::option_index>("option_index"))
VANTORRA_ARGUMENTS(Inventory, arg<&Inventory::slot>("slot").bounded(inventory_slot),
                   arg<&Inventory::option_index>("option_index", Presence::Optional),
                   arg<&Inventory::drop>("drop", Presence::Default))
#undef VANTORRA_ARGUMENTS

template <>
struct ArgumentTable<Empty> {
  static constexpr std::string_view name = "Empty";
  static constexpr std::array<Argument<Empty>, 0> arguments{};
};

template <class R>
concept ArgumentRecord = requires {
  ArgumentTable<R>::arguments;
};

}  // namespace vantorra_mcp

// The record reader's table of an argument record: the fields of its arguments.
template <vantorra_mcp::ArgumentRecord R>
struct vantorra_sdk::json::RecordTraits<R> {
  static constexpr std::string_view name = vantorra_mcp::ArgumentTable<R>::name;
  static constexpr auto fields = vantorra_mcp::fields_of(vantorra_mcp::ArgumentTable<R>::arguments);
};
