/*
 * Decides how an operation gets its client before running the tool. Every call but login attaches
 * a client when the slot is empty, installs the operation's token and then runs the script or
 * executes the tool. Login first drops a held client whose probe reports Protocol or Disconnected.
 * On an https server it then tries to connect and, on NoGameClient, fetches a session page, opens
 * it and attaches. Elsewhere it attaches directly and starts the desktop client only after a
 * timed-out attach that sent nothing. The slot is the operation task's own, so what it ends up
 * holding goes back with the result.
 */
#include "operation/perform.hpp"

#include "operation/login.hpp"
#include "scripts/run.hpp"
#include "tools/execute.hpp"

namespace vantorra_mcp {

namespace asio = boost::asio;
using vantorra_sdk::Client;
using vantorra_sdk::Error;
using vantorra_sdk::unexpected;
using Kind = vantorra_sdk::Error::Kind;

namespace {

// Case-sensitive. A string shorter than eight characters, such as "http", compares unequal and so
// counts as not https.
bool is_https(const std::string& server) { return server.compare(0, 8, "https://") == 0; }

asio::awaitable<ToolResult> common_road(ToolCall call, vantorra_sdk::config::Config config, ClientSlot& slot,
                                        std::string data_root, vantorra_sdk::async::CancellationToken token,
                                        std::shared_ptr<presentation::SharedPresentation> presentation) {
  // An attach failure is returned as is, and the slot stays empty.
  if (!slot) {
    auto attaching = Client::attach(config);
    auto attached = co_await std::move(attaching);
    if (!attached) co_return unexpected(std::move(attached.error()));
    slot.emplace(std::move(*attached));
  }
  // Set on every call, a held client included, so it watches this operation's cancellation rather
  // than an earlier one's.
  slot->set_cancellation_token(token);
  if (call.tool == Tool::run_script) {
    // The run watches the token and the script's own time limit itself.
    auto running = script_runner::run(std::move(data_root), call.args<ScriptInput>(), *slot, std::move(presentation));
    auto finished = co_await std::move(running);
    co_return finished;
  }
  // The client is used in place and stays in the slot afterwards.
  auto executing = execute(*slot, std::move(call));
  auto finished = co_await std::move(executing);
  co_return finished;
}

asio::awaitable<ToolResult> login_road(ToolCall call, vantorra_sdk::config::Config config, ClientSlot& slot,
                                       std::string bot_name, std::string data_root,
                                       vantorra_sdk::async::CancellationToken token,
                                       std::shared_ptr<presentation::SharedPresentation> presentation) {
  // A held client that lost its connection is replaced; any other answer keeps it.
  if (slot) {
    auto probe = slot->bounded_observation();
    // Any other failure, such as a Timeout, keeps the held client.
    if (!probe && (probe.error().kind() == Kind::Protocol || probe.error().kind() == Kind::Disconnected)) slot.reset();
  }
  const bool https = is_https(config.server());
  if (https && !slot) {
    auto connecting = Client::connect_mode(config, false);
    auto connected = co_await std::move(connecting);
    if (connected) {
      slot.emplace(std::move(*connected));
    } else if (connected.error().kind() != Kind::NoGameClient) {
      co_return unexpected(std::move(connected.error()));
    }
  }
  // Reached only when the connect just above failed with NoGameClient.
  if (https && !slot) {
    auto asking = login::browser_url(config.server(), config.username(), config.login_credentials());
    auto url = co_await std::move(asking);
    if (!url) co_return unexpected(std::move(url.error()));
    auto opening = login::open_session_page(*url);
    auto opened = co_await std::move(opening);
    if (!opened) co_return unexpected(std::move(opened.error()));
    auto attaching = Client::attach(config);
    auto attached = co_await std::move(attaching);
    if (!attached) co_return unexpected(std::move(attached.error()));
    slot.emplace(std::move(*attached));
  }
  // A held client answers the login with one observation, whether it was kept, connected or
  // attached through the browser.
  if (slot) {
    ToolResult observed = slot->bounded_observation();
    co_return observed;
  }

  // Only servers that are not https get here, and only with an empty slot.
  auto attaching = Client::attach(config);
  auto attached = co_await std::move(attaching);
  if (attached) {
    slot.emplace(std::move(*attached));
    ToolResult observed = slot->bounded_observation();
    co_return observed;
  }
  // Only a wait that sent nothing may be answered by starting the game client.
  const Error& failure = attached.error();
  // Example: a Timeout with NotDispatched goes on to launch the client, while a Timeout with
  // Unknown, or a Disconnected, is returned.
  if (failure.kind() != Kind::Timeout || failure.effect() != vantorra_sdk::Effect::NotDispatched)
    co_return unexpected(std::move(attached.error()));
  auto launching = login::launch_desktop(data_root, bot_name);
  auto launched = co_await std::move(launching);
  if (!launched) co_return unexpected(std::move(launched.error()));
  // The slot is still empty here, so the common road attaches to the launched client and then
  // executes the login call itself.
  auto continuing = common_road(std::move(call), std::move(config), slot, std::move(data_root), std::move(token),
                                std::move(presentation));
  auto finished = co_await std::move(continuing);
  co_return finished;
}

}  // namespace

asio::awaitable<ToolResult> perform_operation(ToolCall call, vantorra_sdk::config::Config config, ClientSlot& slot,
                                              std::string bot_name, std::string data_root,
                                              vantorra_sdk::async::CancellationToken token,
                                              std::shared_ptr<presentation::SharedPresentation> presentation) {
  // Login is the only tool that may connect, open the session page or launch the game client.
  if (call.tool == Tool::login) {
    auto road = login_road(std::move(call), std::move(config), slot, std::move(bot_name), std::move(data_root),
                           std::move(token), std::move(presentation));
    auto finished = co_await std::move(road);
    co_return finished;
  }
  auto road = common_road(std::move(call), std::move(config), slot, std::move(data_root), std::move(token),
                          std::move(presentation));
  auto finished = co_await std::move(road);
  co_return finished;
}

}  // namespace vantorra_mcp
