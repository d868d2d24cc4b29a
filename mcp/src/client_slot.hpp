#pragma once
// Stand-in for the gateway client, which is still being built beside this server: the loop and
// the operations only move the held connection around, so one alias is all that changes when the
// real client lands.
#include <optional>

namespace vantorra_mcp {

// TEMPORARY: becomes vantorra_sdk::Client.
struct PendingClient {};
// The gateway connection held between operations; moved into an operation and back.
using ClientSlot = std::optional<PendingClient>;

}  // namespace vantorra_mcp
