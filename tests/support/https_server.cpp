#include "https_server.hpp"

#include <mutex>

#include "ws_server.hpp"

namespace vantorra_test {

// A WebSocket test server whose every request is answered as plain HTTP.
struct HttpsServer::Impl {
  mutable std::mutex mutex;
  std::vector<HttpExchange> seen;
  std::unique_ptr<WsServer> server;
};

HttpsServer::HttpsServer(const ServerCertificate& cert, Handler handler) : impl_(std::make_unique<Impl>()) {
  WsServer::Options options;
  options.tls = TlsFiles{cert.cert.string(), cert.key.string()};
  // The handler chooses the reply and the request is kept in one step under the lock: a test that
  // sees the request also sees whatever the handler noted of it, and a reply it changes afterwards
  // can only reach later requests.
  options.on_request = [impl = impl_.get(), handler = std::move(handler)](const HttpExchange& ex) {
    std::lock_guard lock(impl->mutex);
    HttpReply reply = handler(ex);
    impl->seen.push_back(ex);
    return std::optional<HttpReply>(std::move(reply));
  };
  impl_->server = std::make_unique<WsServer>(std::move(options));
}

HttpsServer::~HttpsServer() = default;

unsigned short HttpsServer::port() const { return impl_->server->port(); }

std::size_t HttpsServer::accepted() const { return impl_->server->accepted(); }

std::vector<HttpExchange> HttpsServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->seen;
}

}  // namespace vantorra_test
