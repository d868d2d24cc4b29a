// The byte stream's TLS layer: TLS over TCP, with the client's verification of the peer.
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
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

class TlsLayer final : public ByteStream::Layer {
 public:
  TlsLayer(beast::tcp_stream tcp, std::shared_ptr<ssl::context> context)
      : context_(std::move(context)), stream_(std::move(tcp), *context_) {}

  beast::tcp_stream& tcp() override { return stream_.next_layer(); }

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
      int set = is_address ? X509_VERIFY_PARAM_set1_ip_asc(param, peer_name.c_str())
                           : X509_VERIFY_PARAM_set1_host(param, peer_name.c_str(), 0);
      if (set != 1) co_return error_code(asio::error::invalid_argument);
      stream_.set_verify_mode(ssl::verify_peer);
    }
    auto handshake = stream_.async_handshake(client ? ssl::stream_base::client : ssl::stream_base::server,
                                             asio::as_tuple(asio::use_awaitable));
    auto [ec] = co_await std::move(handshake);
    co_return ec;
  }

  void read_some(std::vector<asio::mutable_buffer> buffers, ByteStream::TransferHandler handler) override {
    stream_.async_read_some(std::move(buffers), on_strand(std::move(handler)));
  }
  void write_some(std::vector<asio::const_buffer> buffers, ByteStream::TransferHandler handler) override {
    stream_.async_write_some(std::move(buffers), on_strand(std::move(handler)));
  }
  void teardown(beast::role_type role, ByteStream::DoneHandler handler) override {
    async_teardown(role, stream_, on_strand(std::move(handler)));
  }

 private:
  // An erased handler's own executor cannot be required never to block; the stream's strand,
  // where every operation of the stream runs, stands in for it.
  template <class Handler>
  asio::executor_binder<Handler, asio::any_io_executor> on_strand(Handler handler) {
    return asio::bind_executor(stream_.get_executor(), std::move(handler));
  }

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
  context->set_default_verify_paths(ec);
  context->set_verify_mode(ssl::verify_peer);
  SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
  return context;
}

}  // namespace vantorra_sdk::detail
