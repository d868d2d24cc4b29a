// The gateway socket's stream over TLS: reading.
#include "websocket_tls_stream.hpp"

namespace vantorra_sdk::websocket {

asio::awaitable<Received> TlsStream::read() { return read_message(ws_); }

}  // namespace vantorra_sdk::websocket
