/*
 * Implements the browser and desktop login steps. `browser_url` posts the account credentials to
 * the server's client-ticket endpoint on a blocking thread, and `session_url` turns the reply into
 * a session page address that carries a 64-digit hexadecimal ticket in its fragment.
 * `open_session_page` hands that address to xdg-open. `launch_desktop` instead starts the
 * `vantorra` executable found next to this one, with the data root in its environment. Each step
 * maps its failures to configuration, precondition or protocol errors and waits without holding an
 * executor thread.
 */
#include "operation/login.hpp"

#include <unistd.h>

#include <array>
#include <filesystem>

#include <boost/asio/this_coro.hpp>

#include "os/blocking.hpp"
#include "os/process.hpp"
#include "vantorra_sdk/json/json.hpp"

namespace vantorra_mcp::login {

namespace asio = boost::asio;
using vantorra_sdk::Error;
using vantorra_sdk::Result;
using vantorra_sdk::unexpected;

namespace {
// Accepts exactly 64 characters, each a hexadecimal digit of either case; anything that is not a
// string fails.
bool is_ticket(const nlohmann::json& t) {
  if (!t.is_string()) return false;
  const auto& s = t.get_ref<const std::string&>();
  if (s.size() != 64) return false;
  for (unsigned char c : s)
    if (!std::isxdigit(c)) return false;
  return true;
}

// What an abandoned step gives; nobody reads it.
Error abandoned() { return Error::Cancelled(vantorra_sdk::Effect::Unknown); }
}  // namespace

// A failed transfer other than BodyFailed returns at once; BodyFailed still carries a status, so a
// refused status is reported ahead of the missing body.
Result<std::string> session_url(std::string_view server, std::string_view username,
                                const vantorra_sdk::expected<http::Response, http::Error>& response) {
  if (!response) {
    switch (response.error().failure) {
      case http::Failure::ClientUnavailable: return unexpected(Error::Configuration("HTTP client unavailable"));
      case http::Failure::NotAnswered:
        return unexpected(Error::Precondition("Browser ticket unavailable; inspect server status"));
      // BodyFailed falls through, and the status check below then uses the status held in the
      // error.
      case http::Failure::BodyFailed: break;
    }
  }
  // A 401 reply, for example, gives "Browser login refused (HTTP 401)".
  const long status = response ? response->status : response.error().status;
  if (status < 200 || status > 299)
    return unexpected(Error::Precondition("Browser login refused (HTTP " + std::to_string(status) + ")"));
  // Reached only for a BodyFailed error with a 2xx status, where the body never arrived.
  if (!response) return unexpected(Error::Protocol("Invalid login handoff"));
  auto doc = vantorra_sdk::json::parse(response->body);
  if (!doc) return unexpected(Error::Protocol("Invalid login handoff"));
  // A repeated member counts with its last value, as in any JSON object we read whole.
  const nlohmann::json value = vantorra_sdk::json::to_dynamic(*doc);
  // The ticket must be present and well formed; any other shape, including a document that is not
  // an object, is a protocol error.
  if (!value.is_object() || !value.contains("ticket") || !is_ticket(value["ticket"]))
    return unexpected(Error::Protocol("Invalid login ticket"));
  std::string url(server);
  url += "/session?bot=";
  url += username;
  url += "#ticket=";
  // The ticket goes after '#', in the fragment, which a browser does not send to the server when
  // it requests the page.
  url += value["ticket"].get_ref<const std::string&>();
  return url;
}

asio::awaitable<Result<std::string>> browser_url(std::string server, std::string username, nlohmann::json credentials) {
  http::Request request;
  request.url = server + "/api/client-ticket";
  request.body = vantorra_sdk::json::write(credentials);
  // The whole transfer is bounded at 15 seconds.
  request.timeout = std::chrono::seconds(15);
  auto ex = co_await asio::this_coro::executor;
  using Reply = vantorra_sdk::expected<http::Response, http::Error>;
  // The request is copied into the lambda, which sets the abort flag from `run_blocking` on its
  // own copy.
  auto transfer = [request](const std::atomic<bool>* abort) mutable {
    request.abort = abort;
    return http::post_json(request);
  };
  auto waiting = run_blocking<Reply>(ex, std::move(transfer));
  auto reply = co_await std::move(waiting);
  // An empty reply means the wait was given up; the error returned then is never read.
  if (!reply) co_return unexpected(abandoned());
  co_return session_url(server, username, *reply);
}

asio::awaitable<Result<void>> open_session_page(std::string url) {
  auto opener = process::find_on_path("xdg-open");
  if (!opener) co_return unexpected(Error::Configuration("Cannot open default browser"));
  process::SpawnOptions options;
  options.program = *opener;
  options.args = {url};
  // A terminal browser must never read requests from, or write into, the protocol's streams.
  options.in = process::Stdio::Null;
  options.out = process::Stdio::ToStderr;
  options.err = process::Stdio::Inherit;
  auto child = process::spawn(options);
  if (!child) co_return unexpected(Error::Configuration("Cannot open default browser"));
  // Detaches the child on every exit from the coroutine, a destroyed frame included, so the opener
  // is left running rather than handled by the child's destructor.
  struct DetachUnlessDone {
    process::Child* c;
    ~DetachUnlessDone() { c->detach(); }
  } detach_guard{&*child};
  auto ex = co_await asio::this_coro::executor;
  auto status = co_await child->wait(ex);
  // A failed wait is a configuration error and an unsuccessful exit a precondition error, both
  // with the same message.
  if (!status) co_return unexpected(Error::Configuration("Cannot open default browser"));
  if (!status->success()) co_return unexpected(Error::Precondition("Cannot open default browser"));
  co_return Result<void>{};
}

std::optional<std::string> own_executable() {
  std::array<char, 4096> buf{};
  // readlink writes no terminator, so the returned length bounds the string; a result of 0 or -1
  // gives nothing.
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return std::nullopt;
  return std::string(buf.data(), static_cast<std::size_t>(n));
}

asio::awaitable<Result<void>> launch_desktop(std::string data_root, std::string bot) {
  auto self = own_executable();
  if (!self) co_return unexpected(Error::Configuration("MCP executable unavailable"));
  // For /opt/v/bin/mcp the client started is /opt/v/bin/vantorra.
  const std::filesystem::path dir = std::filesystem::path(*self).parent_path();
  if (dir.empty()) co_return unexpected(Error::Configuration("MCP executable directory unavailable"));
  process::SpawnOptions options;
  options.program = (dir / "vantorra").string();
  options.args = {"desktop", bot};
  // The data root reaches the child as VANTORRA_ROOT.
  options.env = process::environment_with("VANTORRA_ROOT", data_root);
  // The game client may outlive this call: it gets neither the protocol's input nor its output.
  options.in = process::Stdio::Null;
  options.out = process::Stdio::Null;
  options.err = process::Stdio::Null;
  auto child = process::spawn(options);
  if (!child) co_return unexpected(Error::Configuration("Cannot launch managed game client"));
  auto ex = co_await asio::this_coro::executor;
  // An abandoned wait leaves `child` to its destructor, which kills and reaps it.
  auto status = co_await child->wait(ex);
  if (!status) co_return unexpected(Error::Configuration("Cannot launch managed game client"));
  // The desktop command's exit status decides the outcome, and an unsuccessful status is reported
  // as a failed desktop login.
  if (!status->success())
    co_return unexpected(Error::Precondition("Desktop login failed; inspect local service status"));
  co_return Result<void>{};
}

}  // namespace vantorra_mcp::login
