/*
 * Builds the tools/list answer from the rows of tools/tool_table.inc. Each row gives a place, a
 * description and a descriptor function instantiated for the row's argument record. That function
 * walks the record's ArgumentTable and turns each Argument into one JSON schema property. The rows
 * are sorted by place at compile time, and a static_assert checks that the places are exactly 1 to
 * tool_count. list_result writes the whole array to text once and returns that same string on
 * every later call.
 */
#include "tools/catalog.hpp"

#include <algorithm>
#include <array>

#include "tools/arguments.hpp"
#include "tools/tool_call.hpp"
#include "vantorra_sdk/json/json.hpp"

namespace vantorra_mcp::catalog {

namespace {

std::string_view type_name(SchemaType type) {
  switch (type) {
    case SchemaType::string: return "string";
    case SchemaType::integer: return "integer";
    case SchemaType::boolean: return "boolean";
    case SchemaType::array: return "array";
  }
  // Reached only by a value outside the four enumerators, so the function still returns a name.
  return "string";
}

nlohmann::json typed(SchemaType type) {
  nlohmann::json out = nlohmann::json::object();
  out["type"] = std::string(type_name(type));
  return out;
}

// The pattern of the script name rule, from its length bounds.
std::string script_name_pattern() {
  // With script_name_length {1, 48} this gives ^[a-zA-Z0-9_-]{1,48}$, the same rule
  // valid_script_name checks.
  return "^[a-zA-Z0-9_-]{" + std::to_string(script_name_length.min) + "," + std::to_string(script_name_length.max) +
         "}$";
}

template <class R>
nlohmann::json property(Tool tool, const Argument<R>& argument) {
  nlohmann::json out = typed(argument.type);
  if (argument.type == SchemaType::array) {
    out["items"] = typed(argument.items);
    out["minItems"] = argument.length;
    out["maxItems"] = argument.length;
  }
  // Bounds tied to one tool appear only in that tool's schema. TabInput's index gets minimum 0 and
  // maximum 13 under set_tab, and no bounds under remove_equipment.
  if (argument.bounds && (!argument.bounds_only_for || *argument.bounds_only_for == tool)) {
    const bool text = argument.type == SchemaType::string;
    // The password's Range {12, 20} becomes minLength 12 and maxLength 20, while an integer range
    // becomes minimum and maximum.
    out[text ? "minLength" : "minimum"] = argument.bounds->min;
    out[text ? "maxLength" : "maximum"] = argument.bounds->max;
  }
  if (argument.script_name) out["pattern"] = script_name_pattern();
  // The default is the field written from a default-constructed record, so max_calls shows 100 and
  // timeout_seconds shows 300.
  if (argument.shows_default) out["default"] = argument.field.write(R{});
  return out;
}

template <class R>
nlohmann::json descriptor(Tool tool, std::string_view description) {
  nlohmann::json properties = nlohmann::json::object();
  std::vector<std::string_view> required;
  for (const Argument<R>& argument : ArgumentTable<R>::arguments) {
    properties[std::string(argument.field.key)] = property(tool, argument);
    // Only Required fields are listed, so Default and Optional arguments may be left out of a
    // call.
    if (argument.field.presence == Presence::Required) required.push_back(argument.field.key);
  }
  return catalog::tool(tool_name(tool), description, std::move(properties), std::move(required));
}

struct Entry {
  std::size_t place;
  Tool tool;
  std::string_view description;
  nlohmann::json (*describe)(Tool, std::string_view);
};

// Sorted inside a constexpr lambda, so the catalog order is fixed at compile time and can differ
// from the tag order of Tool.
constexpr auto in_catalog_order = [] {
  std::array<Entry, tool_count> entries{{
#define VANTORRA_TOOL(name, record, runs, scripts, handler, place, description) \
  {place, Tool::name, description, descriptor<record>},
#include "tools/tool_table.inc"
#undef VANTORRA_TOOL
  }};
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.place < b.place; });
  return entries;
}();

constexpr bool places_are_one_to_count() {
  for (std::size_t i = 0; i < tool_count; ++i)
    if (in_catalog_order[i].place != i + 1) return false;
  return true;
}
// After sorting, index i must hold place i + 1, which rules out duplicate places, gaps and any
// start other than 1.
static_assert(places_are_one_to_count(), "each tool has its own place in the catalog, counted from 1");

}  // namespace

nlohmann::json tool(std::string_view name, std::string_view description, nlohmann::json properties,
                    std::vector<std::string_view> required) {
  nlohmann::json schema = nlohmann::json::object();
  // Rejects any key that is not a declared property.
  schema["additionalProperties"] = false;
  schema["properties"] = std::move(properties);
  schema["required"] = nlohmann::json::array();
  // A tool with no required arguments still gets an empty "required" array rather than no member.
  for (std::string_view r : required) schema["required"].push_back(std::string(r));
  schema["type"] = "object";
  nlohmann::json out = nlohmann::json::object();
  out["description"] = std::string(description);
  out["inputSchema"] = std::move(schema);
  out["name"] = std::string(name);
  return out;
}

nlohmann::json tools() {
  nlohmann::json out = nlohmann::json::array();
  for (const Entry& entry : in_catalog_order) out.push_back(entry.describe(entry.tool, entry.description));
  return out;
}

const std::string& list_result() {
  // A function-local static, so the text is built on the first call only, and C++ runs that
  // initialisation once even when first calls overlap.
  static const std::string text = [] {
    nlohmann::json result = nlohmann::json::object();
    result["tools"] = tools();
    return vantorra_sdk::json::write(result);
  }();
  return text;
}

}  // namespace vantorra_mcp::catalog
