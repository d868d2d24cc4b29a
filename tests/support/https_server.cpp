#include "https_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <thread>

namespace vantorra_test {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using asio::use_awaitable;

struct HttpsServer::Impl {
  asio::io_context io;
  asio::ssl::context tls{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  Handler handler;
  mutable std::mutex mutex;
  std::vector<HttpExchange> seen;
  std::thread thread;

  asio::awaitable<void> serve(tcp::socket socket) {
    asio::ssl::stream<tcp::socket> stream(std::move(socket), tls);
    auto [hs] = co_await stream.async_handshake(asio::ssl::stream_base::server, asio::as_tuple(use_awaitable));
    if (hs) co_return;
    boost::beast::flat_buffer buffer;
    while (true) {
      http::request<http::string_body> req;
      auto [ec, n] = co_await http::async_read(stream, buffer, req, asio::as_tuple(use_awaitable));
      if (ec) co_return;
      HttpExchange ex;
      ex.method = std::string(req.method_string());
      ex.target = std::string(req.target());
      for (const auto& f : req) {
        std::string name(f.name_string());
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        ex.headers[name] = std::string(f.value());
      }
      ex.body = req.body();
      {
        std::lock_guard lock(mutex);
        seen.push_back(ex);
      }
      HttpReply reply = handler(ex);
      if (reply.mode == HttpReply::Mode::Close) co_return;
      if (reply.mode == HttpReply::Mode::StallBeforeHead) {
        asio::steady_timer forever(io, std::chrono::hours(1));
        co_await forever.async_wait(asio::as_tuple(use_awaitable));
        co_return;
      }
      std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " Test\r\n";
      for (const auto& [k, v] : reply.headers) head += k + ": " + v + "\r\n";
      const std::size_t announced = reply.body.size() + (reply.mode == HttpReply::Mode::StallBody ? 100 : 0);
      head += "Content-Length: " + std::to_string(announced) + "\r\n\r\n";
      std::string out = head + reply.body;
      auto [wec, wn] = co_await asio::async_write(stream, asio::buffer(out), asio::as_tuple(use_awaitable));
      if (wec) co_return;
      if (reply.mode == HttpReply::Mode::StallBody) {
        asio::steady_timer forever(io, std::chrono::hours(1));
        co_await forever.async_wait(asio::as_tuple(use_awaitable));
        co_return;
      }
    }
  }

  asio::awaitable<void> accept_loop() {
    while (true) {
      auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(use_awaitable));
      if (ec) co_return;
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }
};

HttpsServer::HttpsServer(const ServerCertificate& cert, Handler handler) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->tls.use_certificate_chain_file(cert.cert.string());
  impl_->tls.use_private_key_file(cert.key.string(), asio::ssl::context::pem);
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

HttpsServer::~HttpsServer() {
  impl_->io.stop();
  impl_->thread.join();
}

unsigned short HttpsServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::vector<HttpExchange> HttpsServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->seen;
}

}  // namespace vantorra_test
