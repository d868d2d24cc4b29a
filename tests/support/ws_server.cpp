#include "ws_server.hpp"

#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ws_server_conn.hpp"

namespace vantorra_test {

namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
// Completion yields the error code instead of throwing, so a failed or cancelled accept reaches
// the check below.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

struct WsServer::Impl {
  explicit Impl(Options o) : options(std::move(o)), acceptor(io) {}

  Options options;
  asio::io_context io;
  std::shared_ptr<ssl::context> tls;
  tcp::acceptor acceptor;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<std::shared_ptr<ConnBase>> connections;
  std::vector<std::shared_ptr<tcp::socket>> silent;
  std::size_t accepted = 0;
  std::thread thread;

  asio::awaitable<void> accept_loop() {
    for (;;) {
      // A fresh strand per socket keeps each connection's handlers serialized, independently of
      // the others.
      auto strand = asio::make_strand(io);
      tcp::socket socket(strand);
      auto accepting = acceptor.async_accept(socket, use_tuple);
      auto [ec] = co_await std::move(accepting);
      // Any accept error, such as the acceptor being closed, ends the loop for good.
      if (ec) co_return;
      std::shared_ptr<ConnBase> conn;
      if (options.handshake != Handshake::Silent) {
        auto layer = tls ? vantorra_sdk::detail::tls_layer(std::move(socket), tls)
                         : vantorra_sdk::detail::plain_layer(std::move(socket));
        conn = ConnBase::create(strand, options, std::move(layer));
      }
      {
        std::lock_guard lock(mutex);
        ++accepted;
        if (conn)
          connections.push_back(conn);
        else
          silent.push_back(std::make_shared<tcp::socket>(std::move(socket)));
      }
      changed.notify_all();
      if (conn) asio::co_spawn(strand, conn->run(), asio::detached);
    }
  }
};

WsServer::WsServer(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {
  if (impl_->options.tls) {
    impl_->tls = std::make_shared<ssl::context>(ssl::context::tls_server);
    impl_->tls->use_certificate_chain_file(impl_->options.tls->certificate_chain);
    impl_->tls->use_private_key_file(impl_->options.tls->private_key, ssl::context::pem);
  }
  // With port 0 the system picks a free port; port() reads the bound one back from the acceptor.
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), impl_->options.port);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

WsServer::~WsServer() {
  asio::post(impl_->io, [this] {
    boost::system::error_code ec;
    impl_->acceptor.close(ec);
    for (auto& c : impl_->connections) c->drop();
    for (auto& s : impl_->silent) s->close(ec);
  });
  impl_->io.stop();
  impl_->thread.join();
  // Cleared only after the thread has joined, so no handler on it can still be using these
  // objects.
  impl_->connections.clear();
  impl_->silent.clear();
}

unsigned short WsServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string WsServer::url(const std::string& host, const std::string& path) const {
  return std::string(impl_->tls ? "wss://" : "ws://") + host + ":" + std::to_string(port()) + path;
}

std::vector<std::shared_ptr<ServerConnection>> WsServer::connections() const {
  std::lock_guard lock(impl_->mutex);
  return {impl_->connections.begin(), impl_->connections.end()};
}

std::shared_ptr<ServerConnection> WsServer::connection(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  // n counts from 0, so n = 1 waits until two connections exist. A timeout returns null.
  if (!impl_->changed.wait_for(lock, limit, [&] { return impl_->connections.size() > n; })) return nullptr;
  return impl_->connections[n];
}

std::size_t WsServer::accepted() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->accepted;
}

}  // namespace vantorra_test
