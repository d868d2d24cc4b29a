// The gateway socket's stream over TLS: its settings, TCP and TLS.
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <boost/asio/ip/address.hpp>

#include "websocket_tls_stream.hpp"

namespace vantorra_sdk::websocket {

namespace ssl = asio::ssl;

// Peers are verified against the default certificate paths, and TLS 1.2 is the lowest protocol
// version.
TlsClientContext::TlsClientContext() : context(ssl::context::tls_client) {
  boost::system::error_code ec;
  context.set_default_verify_paths(ec);
  context.set_verify_mode(ssl::verify_peer);
  SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION);
}

TlsStream::TlsStream(asio::any_io_executor strand, std::function<void()> on_pong) : ws_(std::move(strand), context) {
  configure(ws_, std::move(on_pong));
}

asio::awaitable<error_code> TlsStream::connect(tcp::resolver::results_type endpoints, async::Clock::time_point deadline,
                                               Endpoint endpoint) {
  auto connecting = connect_tcp(ws_, std::move(endpoints), deadline);
  error_code ec = co_await std::move(connecting);
  if (ec) co_return ec;

  // The raw OpenSSL handle is used to set SNI and the verification parameters, which Asio does not
  // wrap.
  SSL* native = ws_.next_layer().native_handle();
  boost::system::error_code address_ec;
  asio::ip::make_address(endpoint.host, address_ec);
  // A host that parses as an IP address is checked against the certificate's IP entries; anything
  // else is checked as a host name.
  const bool is_address = !address_ec;
  // SNI carries host names only, never address literals.
  if (!is_address && SSL_set_tlsext_host_name(native, endpoint.host.c_str()) != 1)
    co_return error_code(asio::error::invalid_argument);
  X509_VERIFY_PARAM* param = SSL_get0_param(native);
  // A wildcard must cover a whole label, so a pattern like "a*.example.com" never matches.
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  int set = is_address ? X509_VERIFY_PARAM_set1_ip_asc(param, endpoint.host.c_str())
                       : X509_VERIFY_PARAM_set1_host(param, endpoint.host.c_str(), 0);
  // If the expected identity cannot be set, connect fails before any TLS bytes are sent.
  if (set != 1) co_return error_code(asio::error::invalid_argument);
  ws_.next_layer().set_verify_mode(ssl::verify_peer);
  auto tls_handshake = ws_.next_layer().async_handshake(ssl::stream_base::client, use_tuple);
  auto [tls_ec] = co_await std::move(tls_handshake);
  if (tls_ec) co_return tls_ec;

  // The WebSocket opening handshake runs only after the TLS handshake succeeds.
  auto opening = open(std::move(endpoint));
  co_return co_await std::move(opening);
}

void TlsStream::close_now() { beast::get_lowest_layer(ws_).close(); }

std::unique_ptr<Stream> tls_stream(asio::any_io_executor strand, std::function<void()> on_pong) {
  return std::make_unique<TlsStream>(std::move(strand), std::move(on_pong));
}

}  // namespace vantorra_sdk::websocket
