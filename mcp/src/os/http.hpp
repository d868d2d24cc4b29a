#pragma once
// HTTPS POST (HTTP/1.1) with a JSON body on libcurl: fixed user agent, no redirects, one time limit for the
// whole request, proxies from the usual environment variables, peer and host-name verification
// always on. Never logs URLs or bodies. Blocking: callers run it off the event loop and can
// abandon it through `abort`.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "vantorra_sdk/expected.hpp"

namespace vantorra_mcp::http {

inline constexpr std::string_view user_agent = "VantorraClient/0.1";
inline constexpr std::size_t default_body_limit = 1 << 20;

// A status outside 200 to 299 ends the transfer at the response head: its body stays empty. So does
// any status when the request does not read the body.
struct Response {
  long status = 0;
  std::string body;
};

enum class Failure {
  ClientUnavailable,  // the HTTP client could not be set up
  NotAnswered,        // bad URL, connection or TLS failure, or no response head in time
  BodyFailed,         // the head came, the body did not (time limit, too large, aborted)
};

struct Request {
  std::string url;
  std::string body;  // sent as application/json
  std::chrono::milliseconds timeout{15000};
  // Off: the transfer ends as soon as the response head is in, whatever follows it.
  bool read_body = true;
  std::size_t body_limit = default_body_limit;
  // Set from another thread to give the request up; it then fails within about a second.
  const std::atomic<bool>* abort = nullptr;
};

// A failure carries the status when a response head had arrived.
struct Error {
  Failure failure;
  long status = 0;
};

// One libcurl handle with the settings every request shares, kept with its open connections for
// the next request. Requests on one client take turns.
class Client {
 public:
  static vantorra_sdk::expected<std::shared_ptr<Client>, Error> create();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  vantorra_sdk::expected<Response, Error> post_json(const Request& request);

  struct Handle;

 private:
  explicit Client(std::unique_ptr<Handle> handle);
  std::mutex mutex_;
  std::unique_ptr<Handle> handle_;
};

// One request on a client of its own.
vantorra_sdk::expected<Response, Error> post_json(const Request& request);

}  // namespace vantorra_mcp::http
