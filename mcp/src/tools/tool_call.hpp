#pragma once
// One decoded tool call: which of the 32 tools, with that tool's argument record.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "vantorra_sdk/world/error.hpp"
#include "vantorra_sdk/expected.hpp"

namespace vantorra_mcp {

// The game server origin that server_url defaults to (a build setting).
inline constexpr std::string_view default_server_origin = VANTORRA_DEFAULT_SERVER;

struct CredentialInput {
  std::string password;
  std::string server_url{default_server_origin};
};
struct RegisterInput {
  std::string server_url{default_server_origin};
};
struct Empty {};
struct Walk {
  std::int32_t x = 0;
  std::int32_t z = 0;
  std::int32_t tolerance = 2;
};
struct Transfer {
  std::int32_t item_id = 0;
  std::int64_t amount = 0;
};
struct Dialog {
  std::int32_t index = 0;
};
struct Loc {
  std::int32_t x = 0;
  std::int32_t z = 0;
  std::int32_t loc_id = 0;
  std::int32_t option_index = 0;
};
struct Npc {
  std::int32_t npc_index = 0;
  std::int32_t option_index = 0;
};
struct Inventory {
  std::int32_t slot = 0;
  std::optional<std::int32_t> option_index;
  bool drop = false;
};
struct Pickup {
  std::int32_t x = 0;
  std::int32_t z = 0;
  std::int32_t item_id = 0;
};
struct ItemLoc {
  std::int32_t item_slot = 0;
  std::int32_t x = 0;
  std::int32_t z = 0;
  std::int32_t loc_id = 0;
};
struct ItemNpc {
  std::int32_t item_slot = 0;
  std::int32_t npc_index = 0;
};
struct ItemItem {
  std::int32_t source_slot = 0;
  std::int32_t target_slot = 0;
};
struct TabInput {
  std::int32_t index = 0;
};
struct ComponentInput {
  std::int32_t component_id = 0;
  std::optional<std::int32_t> option_index;
  std::int32_t slot = 0;
};
struct DesignInput {
  bool male = false;
  std::array<std::int32_t, 7> body{};
  std::array<std::int32_t, 5> colors{};
};
struct ScriptInput {
  std::string name;
  std::uint32_t max_calls = 100;
  std::uint64_t timeout_seconds = 300;
};
struct ScriptName {
  std::string name;
};
struct ScriptSource {
  std::string name;
  std::string source;
  bool overwrite = false;
};
struct SpellInput {
  std::int32_t npc_index = 0;
  std::int32_t spell_component = 0;
};

// The tools in tag order; tables keyed by tool follow it.
enum class Tool : std::uint8_t {
  save_credentials,
  create_account,
  observe,
  run_script,
  write_script,
  read_script,
  list_scripts,
  set_tab,
  component,
  design_character,
  accept_design,
  spell_on_npc,
  remove_equipment,
  logout,
  login,
  pickup_item,
  use_item_on_loc,
  use_item_on_npc,
  use_item_on_item,
  reconnect,
  walk_to,
  chop_tree,
  open_bank,
  deposit,
  withdraw,
  dialog,
  skip_tutorial,
  close_modal,
  interact_loc,
  interact_npc,
  inventory_action,
  cancel,
};
inline constexpr std::size_t tool_count = 32;

std::string_view tool_name(Tool tool);
std::optional<Tool> tool_from_name(std::string_view name);

using ToolArguments = std::variant<CredentialInput, RegisterInput, Empty, Walk, Transfer, Dialog, Loc, Npc, Inventory,
                                   Pickup, ItemLoc, ItemNpc, ItemItem, TabInput, ComponentInput, DesignInput,
                                   ScriptInput, ScriptName, ScriptSource, SpellInput>;

struct ToolCall {
  Tool tool = Tool::observe;
  ToolArguments arguments = Empty{};

  std::string_view name() const { return tool_name(tool); }
  // The record of this call's tool; asking for another record is a programming error.
  template <class R>
  const R& args() const {
    return std::get<R>(arguments);
  }

  // Decodes the params of a tools/call (object or array form); the failure is one line of text.
  static vantorra_sdk::expected<ToolCall, std::string> from_json(const nlohmann::json& value);
  // The bounds that decoding leaves open.
  vantorra_sdk::Result<void> validate() const;
};

}  // namespace vantorra_mcp
