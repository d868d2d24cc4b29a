/*
 * Account helpers: loading a config yields an empty record whatever the inputs, saving a login
 * always fails with a precondition error, and an account name is checked.
 */
#include "seams.hpp"

namespace vantorra_mcp {

vantorra_sdk::Result<AccountConfig> load_account_config(const std::string&, const std::string&) {
  return AccountConfig{};
}

ToolResult save_login(const std::string&, const std::string&, const std::string&, const std::string&) {
  return vantorra_sdk::unexpected(Error::Precondition("saving a login is not available in this build yet"));
}

vantorra_sdk::Result<void> check_account_name(std::string_view name) {
  bool ok = !name.empty() && name.size() <= 12;
  // Letters and digits are ASCII only, so any other byte, including each byte of a UTF-8
  // character, fails the name, as does an empty name or one over 12 bytes.
  for (char c : name) ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
  if (!ok) return vantorra_sdk::unexpected(Error::InvalidInput("account name must be 1–12 alphanumeric characters"));
  return {};
}

}  // namespace vantorra_mcp
