// The gateway socket's stream without TLS.
#include "websocket_stream_ops.hpp"

namespace vantorra_sdk::websocket {

namespace {

class PlainStream final : public Stream {
 public:
  // The limits and the pong callback are set before any operation runs on the stream.
  PlainStream(asio::any_io_executor strand, std::function<void()> on_pong) : ws_(std::move(strand)) {
    configure(ws_, std::move(on_pong));
  }

  // TCP first, then the WebSocket handshake. connect_tcp sets the deadline on the lowest layer and
  // open_handshake clears it, and a TCP error returns before any handshake.
  asio::awaitable<error_code> connect(tcp::resolver::results_type endpoints, async::Clock::time_point deadline,
                                      Endpoint endpoint) override {
    auto connecting = connect_tcp(ws_, std::move(endpoints), deadline);
    error_code ec = co_await std::move(connecting);
    if (ec) co_return ec;
    auto opening = open_handshake(ws_, std::move(endpoint));
    co_return co_await std::move(opening);
  }
  asio::awaitable<Received> read() override { return read_message(ws_); }
  asio::awaitable<error_code> write(std::string text) override { return write_text(ws_, std::move(text)); }
  asio::awaitable<void> close_frame() override { return write_close(ws_); }
  // Closing the TCP socket itself interrupts any pending read or write.
  void close_now() override { beast::get_lowest_layer(ws_).close(); }

 private:
  ws::stream<beast::tcp_stream> ws_;
};

}  // namespace

std::unique_ptr<Stream> plain_stream(asio::any_io_executor strand, std::function<void()> on_pong) {
  return std::make_unique<PlainStream>(std::move(strand), std::move(on_pong));
}

}  // namespace vantorra_sdk::websocket
