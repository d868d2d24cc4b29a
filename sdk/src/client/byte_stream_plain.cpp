// The byte stream's plain layer: TCP alone.
#include <boost/asio/bind_executor.hpp>

#include "vantorra_sdk/detail/byte_stream.hpp"

namespace vantorra_sdk::detail {

namespace {

class PlainLayer final : public ByteStream::Layer {
 public:
  explicit PlainLayer(beast::tcp_stream tcp) : tcp_(std::move(tcp)) {}

  beast::tcp_stream& tcp() override { return tcp_; }
  asio::awaitable<ByteStream::error_code> secure(bool, std::string) override { co_return ByteStream::error_code{}; }
  void read_some(std::vector<asio::mutable_buffer> buffers, ByteStream::TransferHandler handler) override {
    tcp_.async_read_some(std::move(buffers), on_strand(std::move(handler)));
  }
  void write_some(std::vector<asio::const_buffer> buffers, ByteStream::TransferHandler handler) override {
    tcp_.async_write_some(std::move(buffers), on_strand(std::move(handler)));
  }
  void teardown(beast::role_type role, ByteStream::DoneHandler handler) override {
    async_teardown(role, tcp_, on_strand(std::move(handler)));
  }

 private:
  // An erased handler's own executor cannot be required never to block; the stream's strand,
  // where every operation of the stream runs, stands in for it.
  template <class Handler>
  asio::executor_binder<Handler, asio::any_io_executor> on_strand(Handler handler) {
    return asio::bind_executor(tcp_.get_executor(), std::move(handler));
  }

  beast::tcp_stream tcp_;
};

}  // namespace

std::unique_ptr<ByteStream::Layer> plain_layer(asio::any_io_executor executor) {
  return std::make_unique<PlainLayer>(beast::tcp_stream(std::move(executor)));
}

std::unique_ptr<ByteStream::Layer> plain_layer(asio::ip::tcp::socket socket) {
  return std::make_unique<PlainLayer>(beast::tcp_stream(std::move(socket)));
}

}  // namespace vantorra_sdk::detail
