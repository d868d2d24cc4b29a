#pragma once
// The agent-script files: where a script lives, which files count as scripts, and the three file
// tools, performed inside the main loop.
#include <cstddef>
#include <filesystem>
#include <string_view>

#include "protocol/rpc.hpp"
#include "tools/tool_call.hpp"

namespace vantorra_mcp::script_runner {

inline constexpr std::size_t max_script_bytes = static_cast<std::size_t>(script_source_length.max);
inline constexpr std::size_t max_listed_entries = 512;
inline constexpr std::size_t max_listed_scripts = 128;

// `<root>/agent-scripts/<name>.rs` (as joined, not canonical) when it is an existing valid script
// file: a name of 1 to 48 letters, digits, "_" or "-"; the entry itself a regular file of at most
// 32768 bytes; agent-scripts not a symbolic link; the canonical file directly inside the canonical
// agent-scripts. Reads metadata and canonical paths only.
vantorra_sdk::Result<std::filesystem::path> script_path(const std::filesystem::path& root, std::string_view name);

// write_script, read_script or list_scripts to its end, without waiting on anything; any other
// tool is a protocol error.
ToolResult local(const std::filesystem::path& root, const ToolCall& call);

}  // namespace vantorra_mcp::script_runner
