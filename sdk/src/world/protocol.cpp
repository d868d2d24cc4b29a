/*
 * Reads messages from the gateway and writes action commands to it, both as JSON. Incoming text is
 * parsed into a json::Value, then GatewayMessage::read finds the message tag, either as the
 * object's "type" member or as the first element of an array, and read_kind fills the matching
 * kind through the RecordTraits tables, which map each record member to its JSON key. Outgoing,
 * write builds an "sdk_action" object whose nested "action" object holds the action's tag, the
 * members written by the members overload for its kind, and the reason.
 */
#include "vantorra_sdk/world/protocol.hpp"

#include <span>

#include "vantorra_sdk/json/json.hpp"
#include "vantorra_sdk/world/records.hpp"

namespace vantorra_sdk::json {

template <>
struct RecordTraits<protocol::DispatchResult> {
  using R = protocol::DispatchResult;
  static constexpr std::string_view name = "DispatchResult";
  static constexpr std::array fields{field<&R::success>("success")};
};

template <>
struct RecordTraits<protocol::GatewayMessage::Connected> {
  using R = protocol::GatewayMessage::Connected;
  static constexpr std::string_view name = "variant GatewayMessage::Connected";
  // clientAttached is marked optional and may be absent; success carries no such mark.
  static constexpr std::array fields{
      field<&R::success>("success"),
      field<&R::client_attached>("clientAttached", Presence::Optional),
  };
};

template <>
struct RecordTraits<protocol::GatewayMessage::State> {
  using R = protocol::GatewayMessage::State;
  static constexpr std::string_view name = "variant GatewayMessage::State";
  static constexpr std::array fields{
      field<&R::state>("state"),
      field<&R::state_received_at>("stateReceivedAt"),
  };
};

template <>
struct RecordTraits<protocol::GatewayMessage::Result> {
  using R = protocol::GatewayMessage::Result;
  static constexpr std::string_view name = "variant GatewayMessage::Result";
  static constexpr std::array fields{
      field<&R::action_id>("actionId"),
      field<&R::result>("result"),
  };
};

}  // namespace vantorra_sdk::json

namespace vantorra_sdk::protocol {

namespace {

using json::JsonError;

// read compares the tag against these by index (0 connected, 1 state, 2 result, 3 error, 4 info),
// and the unknown-tag message lists them in this order, so reordering changes both.
constexpr std::array<std::string_view, 5> message_tags{"sdk_connected", "sdk_state", "sdk_action_result", "sdk_error",
                                                       "sdk_info"};

unexpected<JsonError> failure(std::string text) { return unexpected(JsonError{std::move(text), {}}); }

// For a tag "sdk_ping" the text is: unknown variant, then the tag written by json::write_string,
// then expected one of `sdk_connected`, `sdk_state`, `sdk_action_result`, `sdk_error`, `sdk_info`.
std::string unknown_tag_text(const std::string& tag) {
  std::string out = "unknown variant ";
  json::write_string(out, tag);
  out += ", expected one of ";
  for (std::size_t i = 0; i < message_tags.size(); ++i) {
    if (i > 0) out += ", ";
    out += '`';
    out += message_tags[i];
    out += '`';
  }
  return out;
}

// Reads the members of one kind: from the message object itself (the tag is then an unknown
// key and skipped), or from the array elements after the tag.
template <class K>
expected<GatewayMessage, JsonError> read_kind(const json::Value& message, std::span<const json::Value> rest) {
  json::Reader r{json::gateway_regime, {}};
  K kind{};
  // The shape of the whole message picks the reader: an object is read as a record, anything else
  // as the elements in rest.
  const bool ok =
      message.as_object() != nullptr ? json::read_record(message, kind, r) : json::read_record_elements(rest, kind, r);
  // The reader's failure text becomes the error, so the caller sees why the record was rejected.
  if (!ok) return failure(std::move(r.failure));
  return GatewayMessage{std::move(kind)};
}

}  // namespace

expected<GatewayMessage, JsonError> GatewayMessage::read(const json::Value& value) {
  const json::Value* tag = nullptr;
  std::span<const json::Value> rest;
  if (const json::Object* obj = value.as_object()) {
    // Every member is scanned instead of stopping at the first match, so a second "type" key is
    // caught as a duplicate.
    for (const auto& [key, member] : *obj) {
      if (key != "type") continue;
      if (tag != nullptr) return failure("duplicate field `type`");
      tag = &member;
    }
    if (tag == nullptr) return failure("missing field `type`");
  } else if (const json::Array* arr = value.as_array()) {
    // An empty array has no element to serve as the tag.
    if (arr->empty()) return failure("invalid length 0, expected a message tag");
    tag = &arr->front();
    // Only the array form fills rest; for an object it stays empty and read_kind does not read it.
    rest = std::span<const json::Value>(*arr).subspan(1);
  } else {
    return failure("invalid type: " + json::describe_found(value) + ", expected internally tagged enum GatewayMessage");
  }
  const std::string* name = tag->as_string();
  // A tag that is not a string, such as {"type":3}, fails here before any name is compared.
  if (name == nullptr) return failure("invalid type: " + json::describe_found(*tag) + ", expected a message tag");

  if (*name == message_tags[0]) return read_kind<Connected>(value, rest);
  if (*name == message_tags[1]) return read_kind<State>(value, rest);
  if (*name == message_tags[2]) return read_kind<Result>(value, rest);
  // Notices carry nothing the client reads: every other member or element is ignored.
  if (*name == message_tags[3]) return GatewayMessage{Error{}};
  if (*name == message_tags[4]) return GatewayMessage{Info{}};
  return failure(unknown_tag_text(*name));
}

expected<GatewayMessage, JsonError> GatewayMessage::parse(std::string_view text) {
  auto value = json::parse(text);
  // A syntax error from json::parse is passed on unchanged, and read never runs.
  if (!value) return unexpected(std::move(value).error());
  return read(*value);
}

// ---------------------------------------------------------------------------------------------

namespace {

// tag() looks names up by the index of the active alternative, so this order must match
// Action::Kind exactly. More names than alternatives fails to compile, but fewer would leave the
// trailing tags empty.
constexpr std::array<std::string_view, std::variant_size_v<Action::Kind>> action_tags{
    "closeModal",         "setTab",
    "clickComponent",     "clickComponentWithOption",
    "setCharacterDesign", "acceptCharacterDesign",
    "spellOnNpc",         "useEquipmentItem",
    "pickupItem",         "useItemOnLoc",
    "useItemOnNpc",       "useItemOnItem",
    "clickDialogOption",  "walkTo",
    "interactLoc",        "interactNpc",
    "bankDeposit",        "bankWithdraw",
    "dropItem",           "useInventoryItem",
};

// Writes the array as raw text after the key: the values {1,-2,3} give [1,-2,3].
template <std::size_t N>
void int_array(json::ObjectWriter& w, std::string_view key, const std::array<std::int32_t, N>& values) {
  std::string& out = w.member_raw(key);
  out.push_back('[');
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0) out.push_back(',');
    out += std::to_string(values[i]);
  }
  out.push_back(']');
}

// Kinds with no fields still need an overload, because the std::visit in write calls members for
// whichever alternative is held.
void members(json::ObjectWriter&, const Action::CloseModal&) {}
void members(json::ObjectWriter& w, const Action::SetTab& a) { w.member("tabIndex", a.tab_index); }
void members(json::ObjectWriter& w, const Action::ClickComponent& a) { w.member("componentId", a.component_id); }
void members(json::ObjectWriter& w, const Action::ClickComponentWithOption& a) {
  w.member("componentId", a.component_id).member("optionIndex", a.option_index).member("slot", a.slot);
}
void members(json::ObjectWriter& w, const Action::SetCharacterDesign& a) {
  w.member("male", a.male);
  int_array(w, "body", a.body);
  int_array(w, "colors", a.colors);
}
void members(json::ObjectWriter&, const Action::AcceptCharacterDesign&) {}
void members(json::ObjectWriter& w, const Action::SpellOnNpc& a) {
  w.member("npcIndex", a.npc_index).member("spellComponent", a.spell_component);
}
void members(json::ObjectWriter& w, const Action::UseEquipmentItem& a) {
  w.member("slot", a.slot).member("optionIndex", a.option_index);
}
void members(json::ObjectWriter& w, const Action::PickupItem& a) {
  w.member("x", a.x).member("z", a.z).member("itemId", a.item_id);
}
void members(json::ObjectWriter& w, const Action::UseItemOnLoc& a) {
  w.member("itemSlot", a.item_slot).member("x", a.x).member("z", a.z).member("locId", a.loc_id);
}
void members(json::ObjectWriter& w, const Action::UseItemOnNpc& a) {
  w.member("itemSlot", a.item_slot).member("npcIndex", a.npc_index);
}
void members(json::ObjectWriter& w, const Action::UseItemOnItem& a) {
  w.member("sourceSlot", a.source_slot).member("targetSlot", a.target_slot);
}
void members(json::ObjectWriter& w, const Action::ClickDialogOption& a) {
  w.member("optionIndex", a.option_index);
  // Without a guard the "guard" key is left out entirely rather than written as null.
  if (a.guard) {
    // The nested writer appends into the slot member_raw opened for "guard", so pageId and
    // componentId land inside that object.
    json::ObjectWriter guard(w.member_raw("guard"));
    guard.member("pageId", std::string_view(a.guard->page_id)).member("componentId", a.guard->component_id);
  }
}
void members(json::ObjectWriter& w, const Action::WalkTo& a) {
  w.member("x", a.x).member("z", a.z).member("running", a.running);
}
void members(json::ObjectWriter& w, const Action::InteractLoc& a) {
  w.member("x", a.x).member("z", a.z).member("locId", a.loc_id).member("optionIndex", a.option_index);
}
void members(json::ObjectWriter& w, const Action::InteractNpc& a) {
  w.member("npcIndex", a.npc_index).member("optionIndex", a.option_index);
}
void members(json::ObjectWriter& w, const Action::BankDeposit& a) {
  w.member("slot", a.slot).member("amount", std::uint64_t{a.amount});
}
void members(json::ObjectWriter& w, const Action::BankWithdraw& a) {
  w.member("slot", a.slot).member("amount", std::uint64_t{a.amount});
}
void members(json::ObjectWriter& w, const Action::DropItem& a) { w.member("slot", a.slot); }
void members(json::ObjectWriter& w, const Action::UseInventoryItem& a) {
  w.member("slot", a.slot).member("optionIndex", a.option_index);
}

}  // namespace

Action::Action(const Action&) = default;
Action::Action(Action&&) noexcept = default;
Action& Action::operator=(const Action&) = default;
Action& Action::operator=(Action&&) noexcept = default;
Action::~Action() = default;

// The index of the active alternative selects the tag; for example, a held PickupItem gives
// "pickupItem".
std::string_view Action::tag() const { return action_tags[kind.index()]; }

// The member order is fixed: the outer object holds type, username, actionId and actionTimeoutMs,
// and then the action. Inside the action, the tag comes first, then the kind's own members, then
// the reason. A pickup gives {"type":"pickupItem","x":3223,"z":3219,"itemId":995,"reason":...}.
void write(std::string& out, const CommandMessage& command) {
  json::ObjectWriter w(out);
  w.member("type", "sdk_action")
      .member("username", std::string_view(command.username))
      .member("actionId", std::string_view(command.action_id))
      .member("actionTimeoutMs", command.action_timeout_ms);
  json::ObjectWriter action(w.member_raw("action"));
  action.member("type", command.action.action.tag());
  // The reason is written after the kind's members, so it is always the last member of the action
  // object.
  std::visit([&](const auto& kind) { members(action, kind); }, command.action.action.kind);
  action.member("reason", std::string_view(command.action.reason));
}

// Returns a fresh string from the appending overload above.
std::string write(const CommandMessage& command) {
  std::string out;
  write(out, command);
  return out;
}

}  // namespace vantorra_sdk::protocol
