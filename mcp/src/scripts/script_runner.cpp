#include "scripts/script_runner.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace vantorra_mcp::script_runner {

namespace fs = std::filesystem;

vantorra_sdk::Result<std::string> script_path(const std::string& data_root, std::string_view name) {
  const bool named = !name.empty() && name.size() <= 48 && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-';
  });
  if (!named)
    return vantorra_sdk::unexpected(
        Error::InvalidInput("Script name must be 1–48 letters, numbers, underscores or hyphens"));
  const fs::path dir = fs::path(data_root) / "agent-scripts";
  const fs::path path = dir / (std::string(name) + ".rs");
  std::error_code ec;
  const auto entry = fs::symlink_status(path, ec);
  if (ec) return vantorra_sdk::unexpected(Error::Io(ec));
  if (!fs::is_regular_file(entry) || fs::file_size(path, ec) > 32768 || ec)
    return vantorra_sdk::unexpected(
        Error::InvalidInput("Script must be a regular .rs file of at most 32 KiB in agent-scripts"));
  const auto folder = fs::symlink_status(dir, ec);
  if (ec) return vantorra_sdk::unexpected(Error::Io(ec));
  if (fs::is_symlink(folder))
    return vantorra_sdk::unexpected(Error::InvalidInput("agent-scripts must not be a symlink"));
  const fs::path canonical_dir = fs::canonical(dir, ec);
  if (ec) return vantorra_sdk::unexpected(Error::Io(ec));
  const fs::path canonical = fs::canonical(path, ec);
  if (ec) return vantorra_sdk::unexpected(Error::Io(ec));
  if (canonical.parent_path() != canonical_dir)
    return vantorra_sdk::unexpected(Error::InvalidInput("Script escaped agent-scripts"));
  return path.string();
}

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
