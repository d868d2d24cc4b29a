#pragma once
// The fixed tool catalog answered to tools/list.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantorra_mcp::catalog {

using Members = std::vector<std::pair<std::string, nlohmann::json>>;

// One descriptor: name, description and an input schema of type "object" with the given
// properties and required names that admits nothing else.
nlohmann::json tool(std::string_view name, std::string_view description, nlohmann::json properties,
                    std::vector<std::string_view> required);

// The 32 descriptors in catalog order (not the order of the tool tags).
nlohmann::json tools();

}  // namespace vantorra_mcp::catalog
