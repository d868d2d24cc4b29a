/*
 * Decodes tool calls from JSON and checks the bounds that decoding leaves open. A table built from
 * tools/tool_table.inc holds each tool's name and argument reader in tag order. tool_name,
 * tool_from_name and argument reading all index that table. from_json accepts an object with
 * "name" and "arguments" members, or an array of a name followed by its arguments. Every failure
 * is recorded on a json::Reader and returned as its one line of text. validate is a separate step
 * to run on an already decoded call.
 */
#include "tools/tool_call.hpp"

#include "tools/arguments.hpp"
#include "vantorra_sdk/json/json.hpp"
#include "vantorra_sdk/world/outcome.hpp"

namespace vantorra_mcp {

namespace json = vantorra_sdk::json;

namespace {

using json::Value;

using ReadArguments = bool (*)(const Value&, json::Reader&, ToolArguments&);

// out is assigned only after the whole record reads, so a failed read leaves the caller's variant
// untouched.
template <class R>
bool read_arguments(const Value& value, json::Reader& reader, ToolArguments& out) {
  R record{};
  if (!json::read_record(value, record, reader)) return false;
  out = std::move(record);
  return true;
}

struct ToolEntry {
  std::string_view name;
  ReadArguments read;
};

// Rows follow tag order, so static_cast<std::size_t>(tool) is the row of that tool.
constexpr ToolEntry tools[] = {
#define VANTORRA_TOOL(name, record, ...) {#name, read_arguments<record>},
#include "tools/tool_table.inc"
#undef VANTORRA_TOOL
};

constexpr std::string_view enum_expected = "adjacently tagged enum ToolCall";

// Built once, in the form "one of `a`, `b`", and appended to each unknown-variant failure.
const std::string& variant_list() {
  static const std::string list = [] {
    std::string out = "one of ";
    for (std::size_t i = 0; i < tool_count; ++i) {
      if (i > 0) out += ", ";
      out += "`";
      out += tools[i].name;
      out += "`";
    }
    return out;
  }();
  return list;
}

bool resolve(std::string_view name, json::Reader& r, Tool& out) {
  if (auto tool = tool_from_name(name)) {
    out = *tool;
    return true;
  }
  return r.fail("unknown variant `" + std::string(name) + "`, expected " + variant_list());
}

// The "name" member: a tool name, or an object whose one member is a tool name with null.
bool read_name(const Value& v, json::Reader& r, Tool& out) {
  if (const std::string* s = v.as_string()) return resolve(*s, r, out);
  if (const json::Object* o = v.as_object()) {
    // The map form is {"observe": null}. A map with zero keys or two keys fails here, before any
    // name is resolved.
    if (o->size() != 1) return r.fail("invalid value: map, expected map with a single key");
    const auto& [key, unit] = o->front();
    if (!resolve(key, r, out)) return false;
    if (!unit.is_null()) return json::fail_type(r, unit, "unit");
    return true;
  }
  return json::fail_type(r, v, "string or map");
}

bool read_tool_arguments(Tool tool, const Value& v, json::Reader& r, ToolArguments& out) {
  return tools[static_cast<std::size_t>(tool)].read(v, r, out);
}

bool decode_object(const json::Object& members, json::Reader& r, ToolCall& call, ToolCall::From from) {
  // Read as the arguments when a host omits them. A tool whose record has Required fields then
  // still fails on those missing fields.
  static const Value no_arguments{json::Object{}};
  const bool host = from == ToolCall::From::host;
  const Value* held = nullptr;
  bool named = false;
  // Members come sorted by key, so "arguments" is held before "name" resolves the tool.
  for (const auto& [key, value] : members) {
    if (key == "arguments") {
      held = &value;
    } else if (key == "name") {
      if (!read_name(value, r, call.tool)) return false;
      // A host may leave "arguments" out for a tool without arguments.
      if (held == nullptr && !host) return r.fail("missing field `arguments`");
      if (!read_tool_arguments(call.tool, held ? *held : no_arguments, r, call.arguments)) return false;
      named = true;
    } else if (key == "_meta" && host) {
      // Request metadata of the host (a progress token, say); nothing here uses it.
    } else {
      // Any other key, including "_meta" sent by a script, fails with the key quoted as a JSON
      // string.
      std::string found = "string ";
      json::write_string(found, key);
      return r.fail("invalid value: " + found + ", expected \"name\" or \"arguments\"");
    }
  }
  // An object that has only "arguments", or is empty, ends here.
  if (!named) return r.fail("missing field `name`");
  return true;
}

bool decode_array(const json::Array& elements, json::Reader& r, ToolCall& call) {
  // Array form is ["walk_to", {...}]. The name must be a string and is resolved before the length
  // is checked further.
  if (elements.empty()) return json::fail_length(r, 0, enum_expected);
  const Value& name = elements[0];
  const std::string* text = name.as_string();
  if (text == nullptr) return json::fail_type(r, name, "variant identifier");
  if (!resolve(*text, r, call.tool)) return false;
  if (elements.size() == 1) return json::fail_length(r, 1, enum_expected);
  // The arguments get a reader of their own regime, in which unknown keys fail, and its failure
  // text moves to the outer reader.
  json::Reader inner{json::Regime{json::UnknownKeys::Fail, json::TooLong::FewerElements}, {}};
  if (!read_tool_arguments(call.tool, elements[1], inner, call.arguments)) return r.fail(std::move(inner.failure));
  // Checked after the arguments have read, so a three-element array with valid arguments fails
  // reporting length 3.
  if (elements.size() > 2) return json::fail_length(r, elements.size(), "fewer elements in array");
  return true;
}


vantorra_sdk::unexpected<vantorra_sdk::Error> invalid(std::string text) {
  return vantorra_sdk::unexpected(vantorra_sdk::Error::InvalidInput(std::move(text)));
}

}  // namespace

std::string_view tool_name(Tool tool) { return tools[static_cast<std::size_t>(tool)].name; }

// A linear scan over all tool_count names; an unknown name gives nullopt.
std::optional<Tool> tool_from_name(std::string_view name) {
  for (std::size_t i = 0; i < tool_count; ++i)
    if (tools[i].name == name) return static_cast<Tool>(i);
  return std::nullopt;
}

vantorra_sdk::expected<ToolCall, std::string> ToolCall::from_json(const nlohmann::json& value, From from) {
  // The nlohmann tree is converted to the library's Value and read under argument_regime.
  const Value tree = json::from_dynamic(value);
  json::Reader reader{json::argument_regime, {}};
  ToolCall call;
  bool ok = false;
  if (const json::Object* o = tree.as_object()) {
    ok = decode_object(*o, reader, call, from);
  } else if (const json::Array* a = tree.as_array()) {
    ok = decode_array(*a, reader, call);
  } else {
    // A string, number, boolean or null at the top level fails as a type mismatch.
    ok = json::fail_type(reader, tree, enum_expected);
  }
  if (!ok) return vantorra_sdk::unexpected(std::move(reader.failure));
  return call;
}

bool valid_script_name(std::string_view name) {
  // The length is counted in bytes, and only ASCII characters pass the loop below.
  if (!script_name_length.holds(name.size())) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

vantorra_sdk::Result<void> ToolCall::validate() const {
  switch (tool) {
    case Tool::run_script: {
      const auto& a = args<ScriptInput>();
      // For example, max_calls 0 or timeout_seconds 901 fails, as does an empty name or one of 49
      // bytes.
      if (!script_calls.holds(a.max_calls) || !script_seconds.holds(a.timeout_seconds) || !valid_script_name(a.name))
        return invalid("Script name, call limit or deadline outside supported bounds");
      break;
    }
    case Tool::write_script: {
      const auto& a = args<ScriptSource>();
      // The size is in bytes: a source of 32768 bytes passes and one of 32769 fails.
      if (!script_source_length.holds(a.source.size())) return invalid("Script source exceeds 32 KiB");
      if (!valid_script_name(a.name)) return invalid(std::string(script_name_rule));
      break;
    }
    case Tool::read_script:
      if (!valid_script_name(args<ScriptName>().name)) return invalid(std::string(script_name_rule));
      break;
    case Tool::walk_to: {
      const auto& a = args<Walk>();
      if (!map_coordinate.holds(a.x) || !map_coordinate.holds(a.z) || !walk_tolerance.holds(a.tolerance))
        return invalid("destination outside bounds");
      break;
    }
    case Tool::deposit:
    case Tool::withdraw: {
      const auto& a = args<Transfer>();
      // TransferAmount::try_from's own error is returned unchanged, before the item id is checked.
      if (auto amount = vantorra_sdk::types::TransferAmount::try_from(a.amount); !amount)
        return vantorra_sdk::unexpected(amount.error());
      if (a.item_id < 0) return invalid("negative item id");
      break;
    }
    case Tool::inventory_action: {
      const auto& a = args<Inventory>();
      // Fails when drop is true and an option is given, or when neither is set; a slot outside 0
      // to 27 fails with the same text.
      if (!inventory_slot.holds(a.slot) || a.drop == a.option_index.has_value())
        return invalid("choose exactly one of drop=true or option_index");
      break;
    }
    // The remaining tools get no checks here beyond what decoding already applied.
    default: break;
  }
  return {};
}

}  // namespace vantorra_mcp
