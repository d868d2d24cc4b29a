#pragma once
// The outside steps of logging in: the browser ticket from the game server, opening the
// session page with the system's URL opener, and the managed desktop game client.
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "os/http.hpp"
#include "vantorra_sdk/world/error.hpp"

namespace vantorra_mcp::login {

// The session page for a ticket response, or the error that the response amounts to.
vantorra_sdk::Result<std::string> session_url(std::string_view server, std::string_view username,
                                              const vantorra_sdk::expected<http::Response, http::Error>& response);

// POST <server>/api/client-ticket with the credentials, then the session page.
boost::asio::awaitable<vantorra_sdk::Result<std::string>> browser_url(std::string server, std::string username,
                                                                      nlohmann::json credentials);

// Runs the URL opener with the URL as its one argument and waits for it. When the wait is
// given up, the opener runs to its end on its own.
boost::asio::awaitable<vantorra_sdk::Result<void>> open_session_page(std::string url);

// Runs `vantorra desktop <bot>` from the server's own directory with VANTORRA_ROOT set and
// waits for it; killed when the wait is given up.
boost::asio::awaitable<vantorra_sdk::Result<void>> launch_desktop(std::string data_root, std::string bot);

// The running executable's path, when the system tells it.
std::optional<std::string> own_executable();

}  // namespace vantorra_mcp::login
