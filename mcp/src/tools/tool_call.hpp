#pragma once
// One decoded tool call: which of the 32 tools, with that tool's argument record. The tools
// themselves are the rows of tools/tool_table.inc.
#include <concepts>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "vantorra_sdk/expected.hpp"
#include "vantorra_sdk/world/error.hpp"
#include "vantorra_sdk/world/protocol.hpp"

namespace vantorra_mcp {

// The game server origin that server_url defaults to (a build setting).
inline constexpr std::string_view default_server_origin = VANTORRA_DEFAULT_SERVER;

// A closed range of whole numbers: the bounds of a value, or of a text's length in bytes.
struct Range {
  std::int64_t min = 0;
  std::int64_t max = 0;
  template <std::integral T>
  constexpr bool holds(T value) const {
    return std::cmp_greater_equal(value, min) && std::cmp_less_equal(value, max);
  }
};

// The bounds of the arguments, each stated once for validation and the catalog alike.
inline constexpr Range map_coordinate{0, 16383};
inline constexpr Range walk_tolerance{0, 5};
inline constexpr Range inventory_slot{0, 27};
inline constexpr Range tab_index{0, 13};
inline constexpr Range script_calls{1, 1000};
inline constexpr Range script_seconds{1, 900};
inline constexpr Range script_name_length{1, 48};
inline constexpr Range script_source_length{0, 32768};
// A script's name: 1 to 48 letters, digits, "_" or "-"; the rule's text as the tools give it.
bool valid_script_name(std::string_view name);
inline constexpr std::string_view script_name_rule =
    "Script name must be 1\u201348 letters, numbers, underscores or hyphens";
// Stated by the catalog; save_credentials holds the password to its own rule.
inline constexpr Range password_length{12, 20};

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
struct Inventory {
  std::int32_t slot = 0;
  std::optional<std::int32_t> option_index;
  bool drop = false;
};
struct TabInput {
  std::int32_t index = 0;
};
struct ComponentInput {
  std::int32_t component_id = 0;
  std::optional<std::int32_t> option_index;
  std::int32_t slot = 0;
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
// Records that carry exactly the values of the game action they ask for, in its field order, are
// that action's own record; the tool's keys and the gateway's keys stay in their own tables.
using DesignInput = vantorra_sdk::protocol::Action::SetCharacterDesign;
using SpellInput = vantorra_sdk::protocol::Action::SpellOnNpc;
using Pickup = vantorra_sdk::protocol::Action::PickupItem;
using ItemLoc = vantorra_sdk::protocol::Action::UseItemOnLoc;
using ItemNpc = vantorra_sdk::protocol::Action::UseItemOnNpc;
using ItemItem = vantorra_sdk::protocol::Action::UseItemOnItem;
using Loc = vantorra_sdk::protocol::Action::InteractLoc;
using Npc = vantorra_sdk::protocol::Action::InteractNpc;

// The tools in tag order; tables keyed by tool follow it.
enum class Tool : std::uint8_t {
#define VANTORRA_TOOL(name, ...) name,
#include "tools/tool_table.inc"
#undef VANTORRA_TOOL
};

// Where a tool's call is performed: by the main loop, by an operation task of the server's own,
// or by an operation task through execute (the column of tools/tool_table.inc).
enum class Runs : std::uint8_t { loop, host, game };

inline constexpr Runs tool_runs[] = {
#define VANTORRA_TOOL(name, record, runs, ...) Runs::runs,
#include "tools/tool_table.inc"
#undef VANTORRA_TOOL
};
inline constexpr std::size_t tool_count = std::size(tool_runs);

constexpr Runs runs(Tool tool) { return tool_runs[static_cast<std::size_t>(tool)]; }

// Whether a running agent script may call the tool (the column of tools/tool_table.inc).
enum class FromScripts : std::uint8_t { callable, forbidden };

inline constexpr FromScripts tool_from_scripts[] = {
#define VANTORRA_TOOL(name, record, runs, scripts, ...) FromScripts::scripts,
#include "tools/tool_table.inc"
#undef VANTORRA_TOOL
};

constexpr bool callable_from_scripts(Tool tool) {
  return tool_from_scripts[static_cast<std::size_t>(tool)] == FromScripts::callable;
}

std::string_view tool_name(Tool tool);
std::optional<Tool> tool_from_name(std::string_view name);

namespace detail {
// The variant of the distinct types among Rest, in the order they first appear.
template <class Variant, class... Rest>
struct Distinct {
  using type = Variant;
};
template <class... Seen, class Next, class... Rest>
struct Distinct<std::variant<Seen...>, Next, Rest...>
    : Distinct<
          std::conditional_t<(std::is_same_v<Seen, Next> || ...), std::variant<Seen...>, std::variant<Seen..., Next>>,
          Rest...> {};
}  // namespace detail

// Every argument record once (several tools share one).
using ToolArguments = detail::Distinct<std::variant<>
#define VANTORRA_TOOL(name, record, ...) , record
#include "tools/tool_table.inc"
#undef VANTORRA_TOOL
                                       >::type;

struct ToolCall {
  Tool tool = Tool::observe;
  ToolArguments arguments = Empty{};

  std::string_view name() const { return tool_name(tool); }
  // The record of this call's tool; asking for another record is a programming error.
  template <class R>
  const R& args() const {
    return std::get<R>(arguments);
  }

  // Decodes a tool call (object or array form); the failure is one line of text. A script's
  // request is read strictly; the params of a host's tools/call may also carry the host's "_meta"
  // member, which is ignored, and may leave out "arguments", which then reads as {}.
  enum class From : std::uint8_t { script, host };
  static vantorra_sdk::expected<ToolCall, std::string> from_json(const nlohmann::json& value, From from);
  // The bounds that decoding leaves open.
  vantorra_sdk::Result<void> validate() const;
};

}  // namespace vantorra_mcp
