#include "scripts/script_runner.hpp"

namespace vantorra_mcp::script_runner {

ToolResult local(const std::string&, const ToolCall& call) {
  switch (call.tool) {
    case Tool::write_script:
    case Tool::read_script:
    case Tool::list_scripts:
      // TEMPORARY until the script files are built.
      return vantorra_sdk::unexpected(Error::Precondition("script files are not available in this build yet"));
    default: return vantorra_sdk::unexpected(Error::Protocol("Not a script file operation"));
  }
}

}  // namespace vantorra_mcp::script_runner
