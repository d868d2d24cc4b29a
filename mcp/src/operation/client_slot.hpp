#pragma once
#include <optional>

#include "vantorra_sdk/client/client.hpp"

namespace vantorra_mcp {

// The gateway connection held between operations; moved into an operation and back.
using ClientSlot = std::optional<vantorra_sdk::Client>;

}  // namespace vantorra_mcp
