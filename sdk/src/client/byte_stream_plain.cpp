// The byte stream's plain layer: TCP alone.
#include "vantorra_sdk/detail/byte_stream.hpp"

namespace vantorra_sdk::detail {

namespace {

// Both tcp() and the private stream() return the same tcp_, so the TCP view and the stream
// carrying the bytes are one object.
class PlainLayer final : public LayerOver<beast::tcp_stream> {
 public:
  explicit PlainLayer(beast::tcp_stream tcp) : tcp_(std::move(tcp)) {}

  beast::tcp_stream& tcp() override { return tcp_; }
  // Plain TCP has nothing to negotiate, so both arguments are ignored and it finishes at once with
  // an empty error code, for client and server alike.
  asio::awaitable<ByteStream::error_code> secure(bool, std::string) override { co_return ByteStream::error_code{}; }

 private:
  beast::tcp_stream& stream() override { return tcp_; }

  beast::tcp_stream tcp_;
};

}  // namespace

std::unique_ptr<ByteStream::Layer> plain_layer(asio::any_io_executor executor) {
  return std::make_unique<PlainLayer>(beast::tcp_stream(std::move(executor)));
}

// Wraps a socket that is already open, where the executor overload above starts from an
// unconnected stream.
std::unique_ptr<ByteStream::Layer> plain_layer(asio::ip::tcp::socket socket) {
  return std::make_unique<PlainLayer>(beast::tcp_stream(std::move(socket)));
}

}  // namespace vantorra_sdk::detail
