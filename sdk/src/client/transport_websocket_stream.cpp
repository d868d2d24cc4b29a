// The gateway stream: Beast's WebSocket stream over the byte stream that carries either layer, so
// that Beast's WebSocket operations are compiled once, here.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "vantorra_sdk/detail/byte_stream.hpp"
#include "websocket_stream.hpp"

namespace vantorra_sdk::websocket {

namespace {

namespace beast = boost::beast;
namespace ws = beast::websocket;
using tcp = asio::ip::tcp;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

class GatewayStream final : public Stream {
 public:
  GatewayStream(std::unique_ptr<detail::ByteStream::Layer> layer, std::function<void()> on_pong)
      : ws_(std::move(layer)) {
    ws_.read_message_max(max_message_bytes);
    ws_.auto_fragment(false);
    ws_.control_callback([on_pong = std::move(on_pong)](ws::frame_type kind, beast::string_view) {
      if (kind == ws::frame_type::pong) on_pong();
    });
  }

  asio::awaitable<error_code> connect(tcp::resolver::results_type endpoints, async::Clock::time_point deadline,
                                      Endpoint endpoint) override {
    // The deadline on the TCP stream covers everything up to the end of the opening handshake.
    beast::tcp_stream& tcp_layer = ws_.next_layer().tcp();
    tcp_layer.expires_at(deadline);
    auto connecting = tcp_layer.async_connect(endpoints, use_tuple);
    auto [ec, connected_to] = co_await std::move(connecting);
    if (ec) co_return ec;
    auto securing = ws_.next_layer().layer().secure(true, endpoint.host);
    error_code secured = co_await std::move(securing);
    if (secured) co_return secured;
    auto handshake = ws_.async_handshake(endpoint.host_header, endpoint.target, use_tuple);
    auto [handshake_ec] = co_await std::move(handshake);
    tcp_layer.expires_never();
    co_return handshake_ec;
  }

  asio::awaitable<Received> read() override {
    beast::flat_buffer buffer;
    auto reading = ws_.async_read(buffer, use_tuple);
    auto [ec, n] = co_await std::move(reading);
    Received received{ec, ws_.got_text(), {}};
    if (!ec) received.data = beast::buffers_to_string(buffer.data());
    co_return received;
  }

  asio::awaitable<error_code> write(std::string text) override {
    ws_.text(true);
    auto writing = ws_.async_write(asio::buffer(text), use_tuple);
    auto [ec, n] = co_await std::move(writing);
    co_return ec;
  }

  void start_close(std::shared_ptr<void> keep_alive) override {
    // The handshake ends with the peer's close frame or an error (closing the connection under
    // it, as dropping the socket does); the TLS layer's operations need the stream until then.
    ws_.async_close(ws::close_reason{}, [keep_alive = std::move(keep_alive)](error_code) {});
  }

  void close_now() override { ws_.next_layer().tcp().close(); }

 private:
  ws::stream<detail::ByteStream> ws_;
};

}  // namespace

std::unique_ptr<Stream> gateway_stream(asio::any_io_executor strand, bool tls, std::function<void()> on_pong) {
  auto layer = tls ? detail::tls_layer(strand, detail::client_tls_context()) : detail::plain_layer(strand);
  return std::make_unique<GatewayStream>(std::move(layer), std::move(on_pong));
}

}  // namespace vantorra_sdk::websocket
