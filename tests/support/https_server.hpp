#pragma once
// A small HTTPS server on 127.0.0.1 (any free port, own thread) that answers each request from a
// handler and records what it received. Replies can stall or break on purpose.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "test_ca.hpp"

namespace vantorra_test {

struct HttpExchange {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct HttpReply {
  enum class Mode {
    Normal,
    StallBeforeHead,  // read the request, never answer
    StallBody,        // send the head and part of the body, then nothing
    Close,            // close the connection without an answer
  };
  unsigned status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  Mode mode = Mode::Normal;
};

class HttpsServer {
 public:
  using Handler = std::function<HttpReply(const HttpExchange&)>;
  HttpsServer(const ServerCertificate& cert, Handler handler);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  unsigned short port() const;
  std::vector<HttpExchange> requests() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantorra_test
