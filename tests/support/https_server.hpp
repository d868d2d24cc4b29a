#pragma once
// A small HTTPS server on 127.0.0.1 (any free port, own thread) that answers each request from a
// handler and records what it received.
#include <functional>
#include <memory>
#include <vector>

#include "http_exchange.hpp"
#include "test_ca.hpp"

namespace vantorra_test {

class HttpsServer {
 public:
  // Runs on the server's thread under the lock that requests() takes, so it must not call requests().
  using Handler = std::function<HttpReply(const HttpExchange&)>;
  HttpsServer(const ServerCertificate& cert, Handler handler);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  unsigned short port() const;
  std::vector<HttpExchange> requests() const;
  // Number of TCP connections accepted so far, those refused at the TLS handshake included.
  std::size_t accepted() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantorra_test
