// The gateway socket's stream over TLS: the opening handshake, writing messages and the close frame.
#include "websocket_tls_stream.hpp"

namespace vantorra_sdk::websocket {

asio::awaitable<error_code> TlsStream::open(Endpoint endpoint) { return open_handshake(ws_, std::move(endpoint)); }

asio::awaitable<error_code> TlsStream::write(std::string text) { return write_text(ws_, std::move(text)); }

asio::awaitable<void> TlsStream::close_frame() { return write_close(ws_); }

}  // namespace vantorra_sdk::websocket
