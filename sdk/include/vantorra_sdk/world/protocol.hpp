#pragma once
// Gateway messages: the incoming messages (tagged by "type", read from the message text) and the
// outgoing action command (written in its fixed member order).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "vantorra_sdk/expected.hpp"
#include "vantorra_sdk/world/error.hpp"
#include "vantorra_sdk/world/types.hpp"

namespace vantorra_sdk::json {
class Value;
using error::JsonError;
}  // namespace vantorra_sdk::json

namespace vantorra_sdk::protocol {

// The gateway's verdict on one dispatched action.
struct DispatchResult {
  bool success = false;
  friend bool operator==(const DispatchResult&, const DispatchResult&) = default;
};

struct GatewayMessage {
  // "sdk_connected": the answer to authentication.
  struct Connected {
    bool success = false;
    std::optional<bool> client_attached;
    friend bool operator==(const Connected&, const Connected&) = default;
  };
  // "sdk_state": one observation, stamped with the gateway's receipt time (ms since the epoch).
  struct State {
    types::State state;
    std::uint64_t state_received_at = 0;
    friend bool operator==(const State&, const State&) = default;
  };
  // "sdk_action_result": the verdict for the command with this action id.
  struct Result {
    std::string action_id;
    DispatchResult result;
    friend bool operator==(const Result&, const Result&) = default;
  };
  // "sdk_error" and "sdk_info" carry nothing the client reads.
  struct Error {
    friend bool operator==(const Error&, const Error&) = default;
  };
  struct Info {
    friend bool operator==(const Info&, const Info&) = default;
  };

  using Kind = std::variant<Connected, State, Result, Error, Info>;
  Kind kind;

  // Reads one message text: exactly one JSON value, an object with its "type" tag anywhere (or
  // an array with the tag first), members of the kind by the world-state reading rules.
  static expected<GatewayMessage, json::JsonError> parse(std::string_view text);
  // The same from an already parsed value.
  static expected<GatewayMessage, json::JsonError> read(const json::Value& value);

  friend bool operator==(const GatewayMessage&, const GatewayMessage&) = default;
};

// The dialogue page and component on which a dialogue choice was made.
struct DialogGuard {
  std::string page_id;
  std::int32_t component_id = 0;
  friend bool operator==(const DialogGuard&, const DialogGuard&) = default;
};

// One game command. Members are written in the order declared here. The server's tool arguments
// that carry exactly a command's values are that command's record (SetCharacterDesign,
// SpellOnNpc, PickupItem, UseItemOnLoc, UseItemOnNpc, UseItemOnItem, InteractLoc, InteractNpc), so
// their field types are also the types those tool arguments are read as.
struct Action {
  struct CloseModal {};
  struct SetTab {
    std::int32_t tab_index = 0;
  };
  struct ClickComponent {
    std::int32_t component_id = 0;
  };
  struct ClickComponentWithOption {
    std::int32_t component_id = 0;
    std::int32_t option_index = 0;
    std::int32_t slot = 0;
  };
  struct SetCharacterDesign {
    bool male = false;
    std::array<std::int32_t, 7> body{};
    std::array<std::int32_t, 5> colors{};
  };
  struct AcceptCharacterDesign {};
  struct SpellOnNpc {
    std::int32_t npc_index = 0;
    std::int32_t spell_component = 0;
  };
  struct UseEquipmentItem {
    std::int32_t slot = 0;
    std::int32_t option_index = 0;
  };
  struct PickupItem {
    std::int32_t x = 0;
    std::int32_t z = 0;
    std::int32_t item_id = 0;
  };
  struct UseItemOnLoc {
    std::int32_t item_slot = 0;
    std::int32_t x = 0;
    std::int32_t z = 0;
    std::int32_t loc_id = 0;
  };
  struct UseItemOnNpc {
    std::int32_t item_slot = 0;
    std::int32_t npc_index = 0;
  };
  struct UseItemOnItem {
    std::int32_t source_slot = 0;
    std::int32_t target_slot = 0;
  };
  struct ClickDialogOption {
    std::int32_t option_index = 0;
    // Sent only when both the page id and the option's component id are known.
    std::optional<DialogGuard> guard;
  };
  struct WalkTo {
    std::int32_t x = 0;
    std::int32_t z = 0;
    bool running = false;
  };
  struct InteractLoc {
    std::int32_t x = 0;
    std::int32_t z = 0;
    std::int32_t loc_id = 0;
    std::int32_t option_index = 0;
  };
  struct InteractNpc {
    std::int32_t npc_index = 0;
    std::int32_t option_index = 0;
  };
  struct BankDeposit {
    std::int32_t slot = 0;
    std::uint32_t amount = 0;
  };
  struct BankWithdraw {
    std::int32_t slot = 0;
    std::uint32_t amount = 0;
  };
  struct DropItem {
    std::int32_t slot = 0;
  };
  struct UseInventoryItem {
    std::int32_t slot = 0;
    std::int32_t option_index = 0;
  };

  using Kind = std::variant<CloseModal, SetTab, ClickComponent, ClickComponentWithOption, SetCharacterDesign,
                            AcceptCharacterDesign, SpellOnNpc, UseEquipmentItem, PickupItem, UseItemOnLoc, UseItemOnNpc,
                            UseItemOnItem, ClickDialogOption, WalkTo, InteractLoc, InteractNpc, BankDeposit,
                            BankWithdraw, DropItem, UseInventoryItem>;
  Kind kind;

  template <class K>
  requires std::is_constructible_v<Kind, K&&> Action(K&& k) : kind(std::forward<K>(k)) {}
  // Copying, moving and destroying the variant are compiled once, in protocol.cpp.
  Action(const Action&);
  Action(Action&&) noexcept;
  Action& operator=(const Action&);
  Action& operator=(Action&&) noexcept;
  ~Action();

  // The "type" tag of this action ("walkTo", ...).
  std::string_view tag() const;
};

// An action with the reason sent along with it.
struct ActionWithReason {
  Action action;
  std::string reason;
};

inline constexpr std::uint64_t action_timeout_ms = 10000;

// One outgoing command; "type" is always "sdk_action".
struct CommandMessage {
  std::string username;
  std::string action_id;
  std::uint64_t action_timeout_ms = protocol::action_timeout_ms;
  ActionWithReason action;
};

// Appends the compact JSON text of the command: members in their fixed order, not sorted.
void write(std::string& out, const CommandMessage& command);
std::string write(const CommandMessage& command);

}  // namespace vantorra_sdk::protocol
