#pragma once
// A WebSocket server for tests: listens on 127.0.0.1 (any free port), runs on a thread of its
// own, records everything that arrives and lets a test (or a fake built on it) send whatever it
// likes, including oversized, fragmented and malformed frames.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http_exchange.hpp"

namespace vantorra_test {

struct TlsFiles {
  std::string certificate_chain;  // PEM
  std::string private_key;        // PEM
};

class ServerConnection {
 public:
  virtual ~ServerConnection() = default;

  // Queued and written in order.
  virtual void send_text(std::string text) = 0;
  virtual void send_binary(std::string data) = 0;
  // One message as several frames of the given pieces.
  virtual void send_fragments(std::vector<std::string> pieces) = 0;
  virtual void send_ping(std::string payload) = 0;
  virtual void send_pong(std::string payload) = 0;
  // A close frame, with a code or without one.
  virtual void send_close(std::optional<std::uint16_t> code) = 0;
  // Bytes written straight onto the connection, below the WebSocket framing.
  virtual void send_raw(std::string bytes) = 0;
  // Closes the TCP connection at once, without a close frame.
  virtual void drop() = 0;

  struct Record {
    std::vector<std::pair<std::string, std::string>> request_headers;  // of the opening handshake
    bool opened = false;                                               // the opening handshake completed
    std::vector<std::string> texts;
    std::vector<std::string> binaries;
    std::vector<std::string> pongs;
    std::vector<std::string> sent;            // texts the server wrote, each once its write completed
    bool close_frame = false;                 // a close frame arrived
    std::optional<std::uint16_t> close_code;  // its code, when it had one
    bool ended = false;                       // the connection is over
  };
  bool ended() const {
    std::lock_guard lock(mutex_);
    return record_.ended;
  }
  Record record() const {
    std::lock_guard lock(mutex_);
    return record_;
  }
  // Blocks until the record satisfies `done` or the time is up; returns whether it did.
  bool wait_until(const std::function<bool(const Record&)>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return done(record_); });
  }

 protected:
  template <class F>
  void update(F&& f) {
    {
      std::lock_guard lock(mutex_);
      f(record_);
    }
    changed_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Record record_;
};

class WsServer {
 public:
  enum class Handshake {
    Accept,  // complete the opening handshake
    Refuse,  // answer the upgrade request with 403
    Silent,  // accept the TCP connection and never answer
  };
  struct Options {
    std::optional<TlsFiles> tls;
    Handshake handshake = Handshake::Accept;
    unsigned short port = 0;  // 0: any free port
    // Called on the server's thread; they must not block. When on_text returns false the
    // connection reads nothing more (so it does not even answer a close frame). A request that
    // on_request answers is served as plain HTTP (the connection then reads the next request);
    // the others go on to the opening handshake.
    std::function<std::optional<HttpReply>(const HttpExchange&)> on_request;
    std::function<void(std::shared_ptr<ServerConnection>)> on_open;
    std::function<bool(std::shared_ptr<ServerConnection>, const std::string&)> on_text;
  };

  explicit WsServer(Options options);
  ~WsServer();
  WsServer(const WsServer&) = delete;
  WsServer& operator=(const WsServer&) = delete;

  unsigned short port() const;
  // ws:// or wss:// URL of the server under the given host name.
  std::string url(const std::string& host = "127.0.0.1", const std::string& path = "/") const;
  std::vector<std::shared_ptr<ServerConnection>> connections() const;
  // The n-th accepted connection (from 0), waiting for it up to the limit.
  std::shared_ptr<ServerConnection> connection(std::size_t n = 0,
                                               std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Number of TCP connections accepted so far.
  std::size_t accepted() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantorra_test
