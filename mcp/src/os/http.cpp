/*
 * Sends one JSON POST over libcurl and turns what the callbacks saw into a Response or an Error.
 * Client::create builds one easy handle with the options every request shares and points all three
 * callbacks at the handle's Transfer. post_json then locks the client, resets that Transfer,
 * points it at the caller's Request, runs the transfer and reads the flags the callbacks left.
 * on_header follows the status and the end of the final head, stopping early when no body is
 * wanted, on_body caps the collected body, and on_progress polls the abort flag.
 */
#include "os/http.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace vantorra_mcp::http {

using vantorra_sdk::unexpected;

namespace {

// Per-request state shared by the three callbacks; request points at the caller's Request only
// while post_json runs.
struct Transfer {
  const Request* request = nullptr;
  std::string body;
  long status = 0;
  bool head_complete = false;
  bool ended_at_head = false;  // the status alone is the answer; the transfer stopped at its head
  bool too_large = false;
};

// Status lines start each header block; a 1xx block is followed by another.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new status line, such as the one after a 100 Continue, restarts the head, so only the last
    // block's blank line can complete it.
    t->head_complete = false;
    auto sp = line.find(' ');
    // Reads the three characters after the first space: "HTTP/1.1 404 Not Found" gives 404; no
    // digits there leaves 0, which the blank-line test below never takes as a final head.
    if (sp != std::string_view::npos) t->status = std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
  } else if ((line == "\r\n" || line == "\n") && t->status >= 200) {
    // The blank line ends a head of status 200 or more; a 1xx block's blank line is passed over by
    // the status test.
    t->head_complete = true;
    // Nobody reads the body of a refusal, nor an unwanted one; stopping here answers at once even
    // when the body stalls.
    if (t->status > 299 || !t->request->read_body) {
      t->ended_at_head = true;
      // Returning fewer bytes than given makes libcurl stop with a write error; ended_at_head lets
      // post_json tell this stop from a real failure.
      return 0;
    }
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // Checked before appending, so the body never exceeds the limit: at 1,048,000 bytes held, a
  // 1,000-byte chunk makes 1,049,000 > 1,048,576 and stops the transfer.
  if (t->body.size() + n > t->request->body_limit) {
    t->too_large = true;
    return 0;  // ends the transfer with a write error
  }
  t->body.append(data, n);
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  // A non-zero return makes libcurl abort the transfer; the null test covers calls made while no
  // request is installed.
  return t->request != nullptr && t->request->abort != nullptr && t->request->abort->load() ? 1 : 0;
}

bool global_init() {
  // A function-local static, so curl_global_init runs once, and a failure is remembered for every
  // later call.
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

}  // namespace

struct Client::Handle {
  // Both owners free their resource on each early return from create.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl{nullptr, &curl_easy_cleanup};
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers{nullptr, &curl_slist_free_all};
  // The callbacks' state, reset for every request.
  Transfer transfer;
};

Client::Client(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
Client::~Client() = default;

vantorra_sdk::expected<std::shared_ptr<Client>, Error> Client::create() {
  if (!global_init()) return unexpected(Error{Failure::ClientUnavailable});
  auto handle = std::make_unique<Handle>();
  handle->curl.reset(curl_easy_init());
  if (!handle->curl) return unexpected(Error{Failure::ClientUnavailable});
  // libcurl keeps this list's pointer rather than a copy, so Handle owns it for as long as the
  // handle uses it.
  handle->headers.reset(curl_slist_append(nullptr, "Content-Type: application/json"));
  if (!handle->headers) return unexpected(Error{Failure::ClientUnavailable});

  CURL* h = handle->curl.get();
  Transfer* t = &handle->transfer;
  bool ok = true;
  // Any failed option turns ok false; the remaining options are still set, and the result is
  // checked once at the end.
  auto set = [&ok](CURLcode rc) { ok = ok && rc == CURLE_OK; };
  set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
  set(curl_easy_setopt(h, CURLOPT_POST, 1L));
  set(curl_easy_setopt(h, CURLOPT_HTTPHEADER, handle->headers.get()));
  set(curl_easy_setopt(h, CURLOPT_USERAGENT, std::string(user_agent).c_str()));
  set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L));
  set(curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
  set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)));
  set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
  set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
  // OpenSSL's own variables name another trust store (the tests' CA); otherwise the system's.
  if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0')
    set(curl_easy_setopt(h, CURLOPT_CAINFO, file));
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr && *dir != '\0')
    set(curl_easy_setopt(h, CURLOPT_CAPATH, dir));
  set(curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
  set(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header));
  set(curl_easy_setopt(h, CURLOPT_HEADERDATA, t));
  set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body));
  set(curl_easy_setopt(h, CURLOPT_WRITEDATA, t));
  set(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
  set(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress));
  set(curl_easy_setopt(h, CURLOPT_XFERINFODATA, t));
  if (!ok) return unexpected(Error{Failure::ClientUnavailable});
  // Built with new because the constructor is private and make_shared cannot reach it.
  return std::shared_ptr<Client>(new Client(std::move(handle)));
}

vantorra_sdk::expected<Response, Error> Client::post_json(const Request& request) {
  // One handle and one Transfer serve every request, so requests must take turns.
  std::lock_guard lock(mutex_);
  CURL* h = handle_->curl.get();
  Transfer& t = handle_->transfer;
  // Clears the previous request's status, body and flags.
  t = Transfer{};
  t.request = &request;
  // Clears the Request pointer on every return, so no callback state keeps pointing at a caller's
  // Request after this call.
  struct Forget {
    Transfer& t;
    ~Forget() { t.request = nullptr; }
  } forget{t};

  bool ok = true;
  auto set = [&ok](CURLcode rc) { ok = ok && rc == CURLE_OK; };
  set(curl_easy_setopt(h, CURLOPT_URL, request.url.c_str()));
  set(curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data()));
  set(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size())));
  set(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count())));
  if (!ok) return unexpected(Error{Failure::ClientUnavailable});

  const CURLcode rc = curl_easy_perform(h);
  // Tested before rc, because the deliberate stop in on_header also leaves libcurl reporting a
  // write error.
  if (t.ended_at_head) return Response{t.status, {}};
  if (rc != CURLE_OK) {
    // A head had arrived, so the status goes with the error: the body hit the time limit, the size
    // cap or an abort.
    if (t.head_complete) return unexpected(Error{Failure::BodyFailed, t.status});
    return unexpected(Error{Failure::NotAnswered});
  }
  // A transfer that completed without a final head is treated as no answer.
  if (!t.head_complete) return unexpected(Error{Failure::NotAnswered});
  return Response{t.status, std::move(t.body)};
}

// Each call builds and frees its own handle, so no connection is reused between calls.
vantorra_sdk::expected<Response, Error> post_json(const Request& request) {
  auto client = Client::create();
  if (!client) return unexpected(client.error());
  return (*client)->post_json(request);
}

}  // namespace vantorra_mcp::http
