#include "os/http.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace vantorra_mcp::http {

using vantorra_sdk::unexpected;

namespace {

struct Transfer {
  const Request* request = nullptr;
  std::string body;
  long status = 0;
  bool head_complete = false;
  bool refused = false;  // a final status outside 200 to 299 ended the transfer at its head
  bool too_large = false;
};

// Status lines start each header block; a 1xx block is followed by another.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t->head_complete = false;
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) t->status = std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
  } else if ((line == "\r\n" || line == "\n") && t->status >= 200) {
    t->head_complete = true;
    // Nobody reads the body of a refusal; stopping here answers at once even when it stalls.
    if (t->status > 299) {
      t->refused = true;
      return 0;
    }
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (!t->request->read_body) return n;
  if (t->body.size() + n > t->request->body_limit) {
    t->too_large = true;
    return 0;  // ends the transfer with a write error
  }
  t->body.append(data, n);
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->request->abort != nullptr && t->request->abort->load() ? 1 : 0;
}

bool global_init() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

}  // namespace

vantorra_sdk::expected<Response, Error> post_json(const Request& request) {
  if (!global_init()) return unexpected(Error{Failure::ClientUnavailable});
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return unexpected(Error{Failure::ClientUnavailable});
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
      curl_slist_append(nullptr, "Content-Type: application/json"), &curl_slist_free_all);
  if (!headers) return unexpected(Error{Failure::ClientUnavailable});

  Transfer t;
  t.request = &request;
  CURL* h = curl.get();
  bool ok = true;
  auto set = [&ok](CURLcode rc) { ok = ok && rc == CURLE_OK; };
  set(curl_easy_setopt(h, CURLOPT_URL, request.url.c_str()));
  set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
  set(curl_easy_setopt(h, CURLOPT_POST, 1L));
  set(curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data()));
  set(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size())));
  set(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()));
  set(curl_easy_setopt(h, CURLOPT_USERAGENT, std::string(user_agent).c_str()));
  set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L));
  set(curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
  set(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count())));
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
  set(curl_easy_setopt(h, CURLOPT_HEADERDATA, &t));
  set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body));
  set(curl_easy_setopt(h, CURLOPT_WRITEDATA, &t));
  set(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
  set(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress));
  set(curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t));
  if (!ok) return unexpected(Error{Failure::ClientUnavailable});

  const CURLcode rc = curl_easy_perform(h);
  if (t.refused) return Response{t.status, {}};
  if (rc != CURLE_OK) {
    if (t.head_complete) return unexpected(Error{Failure::BodyFailed, t.status});
    return unexpected(Error{Failure::NotAnswered});
  }
  if (!t.head_complete) return unexpected(Error{Failure::NotAnswered});
  return Response{t.status, std::move(t.body)};
}

}  // namespace vantorra_mcp::http
