/*
 * The connection core shared by every test server connection. Each send_* call wraps its payload
 * in an Outgoing and posts it to the connection's strand, where it joins a deque. Nothing is
 * written until opened() marks the opening handshake done. After that, one write_loop coroutine at
 * a time drains the deque through the derived write, and a failed write empties it. Every posted
 * handler and the loop hold a shared_ptr, so the connection lives until queued work is done. run,
 * write and close_now come from the derived class.
 */
#pragma once
// One connection of the test WebSocket server, plain or over TLS, as the server sees it; its
// streams are in ws_server_conn.cpp.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "vantorra_sdk/detail/byte_stream.hpp"
#include "ws_server.hpp"

namespace vantorra_test {

namespace asio = boost::asio;

// Which fields matter depends on kind. data serves Text, Binary, Ping, Pong and Raw, pieces serves
// Fragments, code serves Close, and Drop uses none of them.
struct Outgoing {
  enum class Kind { Text, Binary, Fragments, Ping, Pong, Close, Raw, Drop } kind;
  std::string data;
  std::vector<std::string> pieces;
  std::optional<std::uint16_t> code;
};

// Must be owned by a shared_ptr, because every send and drop calls shared_from_this.
class ConnBase : public ServerConnection, public std::enable_shared_from_this<ConnBase> {
 public:
  ConnBase(asio::any_io_executor strand, const WsServer::Options& options)
      : strand_(std::move(strand)), options_(options) {}
  // A connection over either layer.
  static std::shared_ptr<ConnBase> create(asio::any_io_executor strand, const WsServer::Options& options,
                                          std::unique_ptr<vantorra_sdk::detail::ByteStream::Layer> layer);

  void send_text(std::string text) override { queue({Outgoing::Kind::Text, std::move(text), {}, {}}); }
  void send_binary(std::string data) override { queue({Outgoing::Kind::Binary, std::move(data), {}, {}}); }
  void send_fragments(std::vector<std::string> pieces) override {
    queue({Outgoing::Kind::Fragments, {}, std::move(pieces), {}});
  }
  void send_ping(std::string payload) override { queue({Outgoing::Kind::Ping, std::move(payload), {}, {}}); }
  void send_pong(std::string payload) override { queue({Outgoing::Kind::Pong, std::move(payload), {}, {}}); }
  void send_close(std::optional<std::uint16_t> code) override { queue({Outgoing::Kind::Close, {}, {}, code}); }
  void send_raw(std::string bytes) override { queue({Outgoing::Kind::Raw, std::move(bytes), {}, {}}); }
  // Drop skips the queue. Once the handler runs on the strand it closes the connection even while
  // writes are still pending.
  void drop() override {
    asio::post(strand_, [self = shared_from_this()] { self->close_now(); });
  }

  virtual asio::awaitable<void> run() = 0;

 protected:
  virtual asio::awaitable<bool> write(Outgoing out) = 0;
  virtual void close_now() = 0;

  // Posting keeps outgoing_ touched only on the strand. Items posted from one thread stay in their
  // posting order, because a strand runs its handlers in that order.
  void queue(Outgoing out) {
    asio::post(strand_, [self = shared_from_this(), out = std::move(out)]() mutable {
      self->outgoing_.push_back(std::move(out));
      self->start_writing();
    });
  }
  // Writes wait for the opening handshake, which writes on its own.
  void opened() {
    open_ = true;
    start_writing();
  }
  void start_writing() {
    // This guard keeps one write loop at a time and holds writes back until the handshake. A later
    // queue or opened() call restarts writing once the loop has ended.
    if (!open_ || writing_ || outgoing_.empty()) return;
    writing_ = true;
    asio::co_spawn(strand_, write_loop(shared_from_this()), asio::detached);
  }
  static asio::awaitable<void> write_loop(std::shared_ptr<ConnBase> self) {
    while (!self->outgoing_.empty()) {
      Outgoing out = std::move(self->outgoing_.front());
      self->outgoing_.pop_front();
      auto writing = self->write(std::move(out));
      bool ok = co_await std::move(writing);
      // After a failure the queue is emptied, which also ends the loop.
      if (!ok) self->outgoing_.clear();
    }
    // Reset here on the strand, so a queue handler running next sees the loop gone and starts a
    // new one.
    self->writing_ = false;
  }

  asio::any_io_executor strand_;
  // Held by reference, so the Options must outlive every connection made from them.
  const WsServer::Options& options_;
  std::deque<Outgoing> outgoing_;
  bool open_ = false;
  bool writing_ = false;
};

}  // namespace vantorra_test
