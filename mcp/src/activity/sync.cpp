#include "activity/sync.hpp"

#include <atomic>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "activity/presentation.hpp"
#include "os/blocking.hpp"
#include "os/http.hpp"
#include "vantorra_sdk/account/config.hpp"
#include "vantorra_sdk/account/files.hpp"
#include "vantorra_sdk/json/json.hpp"

namespace vantorra_mcp::presentation {

namespace asio = boost::asio;

namespace {

struct Push {
  std::string url;
  std::string body;
  std::string bytes;  // the document as read, kept once the push is delivered
};

// What this pass sends, if anything. Every refusal is silent: the next pass looks again.
std::optional<Push> next_push(const std::filesystem::path& root, const std::string& bot,
                              const std::string& last_delivered) {
  // Read on every pass, so that a login saved meanwhile counts from the next one. The name is
  // checked here before it becomes part of the document's path.
  auto config = vantorra_sdk::config::Config::from_root(root, bot);
  if (!config) return std::nullopt;
  const std::string& server = config->server();
  if (!server.starts_with("https://")) return std::nullopt;

  // A document written larger than its limit is not pushed until it shrinks.
  auto read = vantorra_sdk::files::read_limited(document_path(root, bot), max_document_bytes);
  if (!read || read->over_limit) return std::nullopt;
  if (read->bytes == last_delivered) return std::nullopt;
  auto document = vantorra_sdk::json::parse(read->bytes);
  if (!document) return std::nullopt;

  nlohmann::json body = config->login_credentials();
  body["activity"] = vantorra_sdk::json::to_dynamic(std::move(*document));
  return Push{server + "/api/activity", vantorra_sdk::json::write(body), std::move(read->bytes)};
}

asio::awaitable<void> sync_loop(std::filesystem::path root, std::string bot, SyncTimings timings) {
  // Built once and used for every push.
  auto made = http::Client::create();
  if (!made) co_return;
  std::shared_ptr<http::Client> client = std::move(*made);

  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex);
  std::string last_delivered;
  for (;;) {
    timer.expires_after(timings.interval);
    auto sleeping = timer.async_wait(asio::as_tuple(asio::use_awaitable));
    auto [cancelled] = co_await std::move(sleeping);
    if (cancelled) co_return;

    std::optional<Push> push;
    try {
      push = next_push(root, bot, last_delivered);
    } catch (const std::bad_alloc&) {
      // Out of memory: this pass sends nothing.
    } catch (const nlohmann::json::exception&) {
      // A failure of the JSON library: this pass sends nothing.
    }
    if (!push) continue;

    http::Request request;
    request.url = std::move(push->url);
    request.body = std::move(push->body);
    request.timeout = timings.request_limit;
    request.read_body = false;
    using Reply = vantorra_sdk::expected<http::Response, http::Error>;
    // The transfer holds the client, so a push still running when the runtime stops keeps it alive.
    auto transfer = [client, request = std::move(request)](const std::atomic<bool>* abort) mutable {
      request.abort = abort;
      return client->post_json(request);
    };
    auto waiting = run_blocking<Reply>(ex, std::move(transfer));
    auto reply = co_await std::move(waiting);
    if (!reply) co_return;  // the wait was given up: the task is ending
    if (*reply && (*reply)->status >= 200 && (*reply)->status <= 299) last_delivered = std::move(push->bytes);
  }
}

// A fault of the program ends the sync; it is told on standard error, since nobody waits for
// the task.
asio::awaitable<void> reported(std::filesystem::path root, std::string bot, SyncTimings timings) {
  try {
    auto syncing = sync_loop(std::move(root), std::move(bot), timings);
    co_await std::move(syncing);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Activity sync stopped: %s\n", e.what());
  }
}

}  // namespace

TaskHandle sync_remote(boost::asio::any_io_executor ex, std::string data_root, std::string bot_name,
                       SyncTimings timings) {
  return TaskHandle::spawn(std::move(ex),
                           [root = std::filesystem::path(std::move(data_root)), bot = std::move(bot_name), timings] {
                             return reported(root, bot, timings);
                           });
}

}  // namespace vantorra_mcp::presentation
