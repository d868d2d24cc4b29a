#pragma once
// The gateway socket's stream over TLS. Its steps are compiled in three files
// (transport_websocket_tls*.cpp) so that none of them carries all of Beast's operations over TLS:
// TCP and TLS; the opening handshake and writing; reading.
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "websocket_stream_ops.hpp"

namespace vantorra_sdk::websocket {

// The TLS settings of one connection; built before the stream that uses them and gone after it.
struct TlsClientContext {
  TlsClientContext();
  asio::ssl::context context;
};

class TlsStream final : private TlsClientContext, public Stream {
 public:
  TlsStream(asio::any_io_executor strand, std::function<void()> on_pong);

  asio::awaitable<error_code> connect(tcp::resolver::results_type endpoints, async::Clock::time_point deadline,
                                      Endpoint endpoint) override;
  asio::awaitable<Received> read() override;
  asio::awaitable<error_code> write(std::string text) override;
  asio::awaitable<void> close_frame() override;
  void close_now() override;

 private:
  asio::awaitable<error_code> open(Endpoint endpoint);

  ws::stream<beast::ssl_stream<beast::tcp_stream>> ws_;
};

}  // namespace vantorra_sdk::websocket
