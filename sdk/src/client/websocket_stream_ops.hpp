#pragma once
// The steps of a gateway stream, written once for the WebSocket stream over either layer. Only the
// files that build the streams include this.
#include <functional>
#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "websocket_stream.hpp"

namespace vantorra_sdk::websocket {

namespace beast = boost::beast;
namespace ws = beast::websocket;
using tcp = asio::ip::tcp;
inline constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Messages and frames up to the limit, unfragmented writes, pongs reported.
template <class WebSocket>
void configure(WebSocket& socket, std::function<void()> on_pong) {
  socket.read_message_max(max_message_bytes);
  socket.auto_fragment(false);
  socket.control_callback([on_pong = std::move(on_pong)](ws::frame_type kind, beast::string_view) {
    if (kind == ws::frame_type::pong) on_pong();
  });
}

// The TCP connection, with the deadline set on the lowest layer for everything that follows.
template <class WebSocket>
asio::awaitable<error_code> connect_tcp(WebSocket& socket, tcp::resolver::results_type endpoints,
                                        async::Clock::time_point deadline) {
  auto& tcp_layer = beast::get_lowest_layer(socket);
  tcp_layer.expires_at(deadline);
  auto connecting = tcp_layer.async_connect(endpoints, use_tuple);
  auto [ec, connected_to] = co_await std::move(connecting);
  co_return ec;
}

// The opening handshake; the deadline ends with it.
template <class WebSocket>
asio::awaitable<error_code> open_handshake(WebSocket& socket, Endpoint endpoint) {
  auto handshake = socket.async_handshake(endpoint.host_header, endpoint.target, use_tuple);
  auto [ec] = co_await std::move(handshake);
  beast::get_lowest_layer(socket).expires_never();
  co_return ec;
}

template <class WebSocket>
asio::awaitable<Received> read_message(WebSocket& socket) {
  beast::flat_buffer buffer;
  auto reading = socket.async_read(buffer, use_tuple);
  auto [ec, n] = co_await std::move(reading);
  Received received{ec, socket.got_text(), {}};
  if (!ec) received.data = beast::buffers_to_string(buffer.data());
  co_return received;
}

template <class WebSocket>
asio::awaitable<error_code> write_text(WebSocket& socket, std::string text) {
  socket.text(true);
  auto writing = socket.async_write(asio::buffer(text), use_tuple);
  auto [ec, n] = co_await std::move(writing);
  co_return ec;
}

template <class WebSocket>
asio::awaitable<void> write_close(WebSocket& socket) {
  auto closing = socket.async_close(ws::close_reason{}, use_tuple);
  auto [ec] = co_await std::move(closing);
  (void)ec;
}

}  // namespace vantorra_sdk::websocket
