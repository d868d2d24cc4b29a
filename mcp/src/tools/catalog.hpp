#pragma once
// The fixed tool catalog answered to tools/list: the rows of tools/tool_table.inc with the input
// schemas of their argument records.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantorra_mcp::catalog {

// One descriptor: name, description and an input schema of type "object" with the given
// properties and required names that admits nothing else.
nlohmann::json tool(std::string_view name, std::string_view description, nlohmann::json properties,
                    std::vector<std::string_view> required);

// The 32 descriptors in catalog order (not the order of the tool tags).
nlohmann::json tools();

// The tools/list result, {"tools": tools()}, as compact JSON: written once, on first use, since it
// never changes while the process runs.
const std::string& list_result();

}  // namespace vantorra_mcp::catalog
