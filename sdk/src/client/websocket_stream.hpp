#pragma once
// The WebSocket stream under a gateway socket, plain or over TLS, as the socket's own code sees it
// (built in transport_websocket_stream.cpp).
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "vantorra_sdk/detail/websocket.hpp"

namespace vantorra_sdk::websocket {

using error_code = boost::system::error_code;

// One message read, or the error that ended reading.
struct Received {
  error_code ec;
  bool text = false;
  std::string data;
};

class Stream {
 public:
  virtual ~Stream() = default;
  // TCP to one of the endpoints, TLS when the stream has it, and the opening handshake, all by
  // the deadline (passing it gives beast::error::timeout).
  virtual asio::awaitable<error_code> connect(asio::ip::tcp::resolver::results_type endpoints,
                                              async::Clock::time_point deadline, Endpoint endpoint) = 0;
  virtual asio::awaitable<Received> read() = 0;
  virtual asio::awaitable<error_code> write(std::string text) = 0;
  // Starts the closing handshake with a close frame without code or reason, which is handed to the
  // connection before this returns unless another write is under way; the handshake then goes on
  // by itself, holding `keep_alive` (the owner of this stream) until it ends.
  virtual void start_close(std::shared_ptr<void> keep_alive) = 0;
  // Closes the connection under any operation in progress.
  virtual void close_now() = 0;
};

// A stream over TLS (`tls`) or TCP alone, reporting each arriving pong through `on_pong` on the
// strand.
std::unique_ptr<Stream> gateway_stream(asio::any_io_executor strand, bool tls, std::function<void()> on_pong);

}  // namespace vantorra_sdk::websocket
