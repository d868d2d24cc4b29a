#pragma once
// The agent-script files, performed inside the main loop.
#include <string>
#include <string_view>

#include "protocol/rpc.hpp"
#include "tools/tool_call.hpp"

namespace vantorra_mcp::script_runner {

// The path of an existing, valid script file of this name below the data root, or why not.
vantorra_sdk::Result<std::string> script_path(const std::string& data_root, std::string_view name);

// write_script, read_script or list_scripts to its end, without waiting on anything; any other
// tool is a protocol error. For now the file operations themselves answer a placeholder error.
ToolResult local(const std::string& data_root, const ToolCall& call);

}  // namespace vantorra_mcp::script_runner
