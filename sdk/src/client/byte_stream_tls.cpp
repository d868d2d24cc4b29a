// The byte stream's TLS layer: TLS over TCP, with the client's verification of the peer.
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "vantorra_sdk/detail/byte_stream.hpp"

namespace vantorra_sdk::detail {

namespace ssl = asio::ssl;
using error_code = ByteStream::error_code;

namespace {

class TlsLayer final : public LayerOver<ssl::stream<beast::tcp_stream>> {
 public:
  // context_ is declared before stream_, so it is initialised first and the stream is built
  // against the context it keeps alive; reversing those fields would dereference a moved-from
  // pointer.
  TlsLayer(beast::tcp_stream tcp, std::shared_ptr<ssl::context> context)
      : context_(std::move(context)), stream_(std::move(tcp), *context_) {}

  beast::tcp_stream& tcp() override { return stream_.next_layer(); }

  // Only the client side pins verification to peer_name before the handshake; the server side goes
  // straight to the handshake with the context's own settings.
  asio::awaitable<error_code> secure(bool client, std::string peer_name) override {
    if (client) {
      SSL* native = stream_.native_handle();
      error_code address_ec;
      asio::ip::make_address(peer_name, address_ec);
      const bool is_address = !address_ec;
      // SNI carries host names only, never address literals.
      if (!is_address && SSL_set_tlsext_host_name(native, peer_name.c_str()) != 1)
        co_return error_code(asio::error::invalid_argument);
      X509_VERIFY_PARAM* param = SSL_get0_param(native);
      X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      // Address literals are matched against the certificate's IP entries and names against its
      // DNS names, with the flag above refusing partial wildcards such as "a*.example.com".
      int set = is_address ? X509_VERIFY_PARAM_set1_ip_asc(param, peer_name.c_str())
                           : X509_VERIFY_PARAM_set1_host(param, peer_name.c_str(), 0);
      if (set != 1) co_return error_code(asio::error::invalid_argument);
      stream_.set_verify_mode(ssl::verify_peer);
    }
    auto handshake = stream_.async_handshake(client ? ssl::stream_base::client : ssl::stream_base::server,
                                             asio::as_tuple(asio::use_awaitable));
    // as_tuple hands a handshake failure back as a code instead of throwing it.
    auto [ec] = co_await std::move(handshake);
    co_return ec;
  }

 private:
  ssl::stream<beast::tcp_stream>& stream() override { return stream_; }

  std::shared_ptr<ssl::context> context_;  // outlives the stream that uses it
  ssl::stream<beast::tcp_stream> stream_;
};

}  // namespace

std::unique_ptr<ByteStream::Layer> tls_layer(asio::any_io_executor executor, std::shared_ptr<ssl::context> tls) {
  return std::make_unique<TlsLayer>(beast::tcp_stream(std::move(executor)), std::move(tls));
}

std::unique_ptr<ByteStream::Layer> tls_layer(asio::ip::tcp::socket socket, std::shared_ptr<ssl::context> tls) {
  return std::make_unique<TlsLayer>(beast::tcp_stream(std::move(socket)), std::move(tls));
}

std::shared_ptr<ssl::context> client_tls_context() {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  error_code ec;
  // Any error from loading the default verify paths lands in ec and is not returned.
  context->set_default_verify_paths(ec);
  context->set_verify_mode(ssl::verify_peer);
  // Refuses any protocol version older than TLS 1.2.
  SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
  return context;
}

}  // namespace vantorra_sdk::detail
