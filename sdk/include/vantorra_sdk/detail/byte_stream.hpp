#pragma once
// One asynchronous byte stream type for TCP with or without TLS. The WebSocket and HTTP code on top
// of it is compiled once for this type instead of once per layer; each layer is compiled in a file
// of its own and sees only two kinds of operation (reading and writing some bytes).
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/system/error_code.hpp>

namespace boost::asio::ssl {
class context;
}  // namespace boost::asio::ssl

namespace vantorra_sdk::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;

class ByteStream {
 public:
  using executor_type = asio::any_io_executor;
  using error_code = boost::system::error_code;
  using TransferHandler = asio::any_completion_handler<void(error_code, std::size_t)>;
  using DoneHandler = asio::any_completion_handler<void(error_code)>;

  // What lies under the stream: TCP alone, or TLS over TCP.
  class Layer {
   public:
    virtual ~Layer() = default;
    // The TCP stream at the bottom: connecting, deadlines and closing go there.
    virtual beast::tcp_stream& tcp() = 0;
    // TLS: the handshake as client (checking the peer against `peer_name`, and naming it by SNI
    // when it is a host name) or as server (`peer_name` empty). Plain: nothing to do.
    virtual asio::awaitable<error_code> secure(bool client, std::string peer_name) = 0;
    virtual void read_some(std::vector<asio::mutable_buffer> buffers, TransferHandler handler) = 0;
    virtual void write_some(std::vector<asio::const_buffer> buffers, TransferHandler handler) = 0;
    // The end of a WebSocket connection after its closing handshake (TLS shutdown, then TCP).
    virtual void teardown(beast::role_type role, DoneHandler handler) = 0;
  };

  explicit ByteStream(std::unique_ptr<Layer> layer) : layer_(std::move(layer)) {}

  executor_type get_executor() { return layer_->tcp().get_executor(); }
  Layer& layer() { return *layer_; }
  beast::tcp_stream& tcp() { return layer_->tcp(); }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, const MutableBuffers& b) {
          std::vector<asio::mutable_buffer> flat(asio::buffer_sequence_begin(b), asio::buffer_sequence_end(b));
          layer_->read_some(std::move(flat), TransferHandler(std::move(handler)));
        },
        token, buffers);
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, const ConstBuffers& b) {
          std::vector<asio::const_buffer> flat(asio::buffer_sequence_begin(b), asio::buffer_sequence_end(b));
          layer_->write_some(std::move(flat), TransferHandler(std::move(handler)));
        },
        token, buffers);
  }

 private:
  std::unique_ptr<Layer> layer_;
};

// A layer's transfers over `Stream` (a TCP stream, or TLS over one), given by `stream()`. An erased
// handler's own executor cannot be required never to block; the stream's strand, where every
// operation of the stream runs, stands in for it.
template <class Stream>
class LayerOver : public ByteStream::Layer {
 public:
  void read_some(std::vector<asio::mutable_buffer> buffers, ByteStream::TransferHandler handler) override {
    stream().async_read_some(std::move(buffers), on_strand(std::move(handler)));
  }
  void write_some(std::vector<asio::const_buffer> buffers, ByteStream::TransferHandler handler) override {
    stream().async_write_some(std::move(buffers), on_strand(std::move(handler)));
  }
  void teardown(beast::role_type role, ByteStream::DoneHandler handler) override {
    async_teardown(role, stream(), on_strand(std::move(handler)));
  }

 protected:
  virtual Stream& stream() = 0;

 private:
  template <class Handler>
  asio::executor_binder<Handler, asio::any_io_executor> on_strand(Handler handler) {
    return asio::bind_executor(stream().get_executor(), std::move(handler));
  }
};

// Beast's customization points, found by argument-dependent lookup: the teardown after a
// WebSocket closing handshake, and closing the socket at once.
template <class Handler>
void async_teardown(beast::role_type role, ByteStream& stream, Handler&& handler) {
  stream.layer().teardown(role, ByteStream::DoneHandler(std::forward<Handler>(handler)));
}
inline void beast_close_socket(ByteStream& stream) { stream.tcp().close(); }

// The layers, each built in a file of its own.
std::unique_ptr<ByteStream::Layer> plain_layer(asio::any_io_executor executor);
std::unique_ptr<ByteStream::Layer> plain_layer(asio::ip::tcp::socket socket);
std::unique_ptr<ByteStream::Layer> tls_layer(asio::any_io_executor executor, std::shared_ptr<asio::ssl::context> tls);
std::unique_ptr<ByteStream::Layer> tls_layer(asio::ip::tcp::socket socket, std::shared_ptr<asio::ssl::context> tls);
// The settings of a client connection: the system's roots, peer verification, TLS 1.2 at least.
std::shared_ptr<asio::ssl::context> client_tls_context();

}  // namespace vantorra_sdk::detail
