#include "ws_server.hpp"

#include <cctype>
#include <deque>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace vantorra_test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ws = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

namespace {

struct Outgoing {
  enum class Kind { Text, Binary, Fragments, Ping, Pong, Close, Raw, Drop } kind;
  std::string data;
  std::vector<std::string> pieces;
  std::optional<std::uint16_t> code;
};

class ConnBase : public ServerConnection, public std::enable_shared_from_this<ConnBase> {
 public:
  ConnBase(asio::any_io_executor strand, const WsServer::Options& options)
      : strand_(std::move(strand)), options_(options) {}

  void send_text(std::string text) override { queue({Outgoing::Kind::Text, std::move(text), {}, {}}); }
  void send_binary(std::string data) override { queue({Outgoing::Kind::Binary, std::move(data), {}, {}}); }
  void send_fragments(std::vector<std::string> pieces) override {
    queue({Outgoing::Kind::Fragments, {}, std::move(pieces), {}});
  }
  void send_ping(std::string payload) override { queue({Outgoing::Kind::Ping, std::move(payload), {}, {}}); }
  void send_pong(std::string payload) override { queue({Outgoing::Kind::Pong, std::move(payload), {}, {}}); }
  void send_close(std::optional<std::uint16_t> code) override { queue({Outgoing::Kind::Close, {}, {}, code}); }
  void send_raw(std::string bytes) override { queue({Outgoing::Kind::Raw, std::move(bytes), {}, {}}); }
  void drop() override {
    asio::post(strand_, [self = shared_from_this()] { self->close_now(); });
  }

  virtual asio::awaitable<void> run() = 0;

 protected:
  virtual asio::awaitable<bool> write(Outgoing out) = 0;
  virtual void close_now() = 0;

  void queue(Outgoing out) {
    asio::post(strand_, [self = shared_from_this(), out = std::move(out)]() mutable {
      self->outgoing_.push_back(std::move(out));
      self->start_writing();
    });
  }
  // Writes wait for the opening handshake, which writes on its own.
  void opened() {
    open_ = true;
    start_writing();
  }
  void start_writing() {
    if (!open_ || writing_ || outgoing_.empty()) return;
    writing_ = true;
    asio::co_spawn(strand_, write_loop(shared_from_this()), asio::detached);
  }
  static asio::awaitable<void> write_loop(std::shared_ptr<ConnBase> self) {
    while (!self->outgoing_.empty()) {
      Outgoing out = std::move(self->outgoing_.front());
      self->outgoing_.pop_front();
      auto writing = self->write(std::move(out));
      bool ok = co_await std::move(writing);
      if (!ok) self->outgoing_.clear();
    }
    self->writing_ = false;
  }

  asio::any_io_executor strand_;
  const WsServer::Options& options_;
  std::deque<Outgoing> outgoing_;
  bool open_ = false;
  bool writing_ = false;
};

template <class Next>
class ConnOf final : public ConnBase {
 public:
  template <class... Args>
  ConnOf(asio::any_io_executor strand, const WsServer::Options& options, Args&&... args)
      : ConnBase(strand, options), ws_(std::forward<Args>(args)...) {
    ws_.read_message_max(64 * 1024 * 1024);
    ws_.auto_fragment(false);
    ws_.control_callback([this](ws::frame_type kind, beast::string_view payload) {
      if (kind == ws::frame_type::pong) update([&](Record& r) { r.pongs.emplace_back(payload); });
    });
  }

  asio::awaitable<void> run() override {
    auto self = shared_from_this();  // keeps the connection while it runs
    try {
      co_await serve();
    } catch (...) {}
    update([](Record& r) { r.ended = true; });
  }

 private:
  asio::awaitable<void> serve() {
    if constexpr (!std::is_same_v<Next, beast::tcp_stream>) {
      auto handshake = ws_.next_layer().async_handshake(ssl::stream_base::server, use_tuple);
      auto [ec] = co_await std::move(handshake);
      if (ec) co_return;
    }
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    for (;;) {
      request = {};
      auto reading = http::async_read(ws_.next_layer(), buffer, request, use_tuple);
      auto [read_ec, n] = co_await std::move(reading);
      if (read_ec) co_return;
      if (!options_.on_request) break;
      std::optional<HttpReply> reply = options_.on_request(exchange_of(request));
      if (!reply) break;
      auto answering = answer(std::move(*reply));
      if (!co_await std::move(answering)) co_return;
    }
    update([&](Record& r) {
      for (const auto& field : request) r.request_headers.emplace_back(field.name_string(), field.value());
    });
    if (options_.handshake == WsServer::Handshake::Refuse) {
      http::response<http::string_body> refusal{http::status::forbidden, request.version()};
      refusal.set(http::field::connection, "close");
      refusal.body() = "refused";
      refusal.prepare_payload();
      auto answering = http::async_write(ws_.next_layer(), refusal, use_tuple);
      co_await std::move(answering);
      close_now();
      co_return;
    }
    auto accepting = ws_.async_accept(request, use_tuple);
    auto [accept_ec] = co_await std::move(accepting);
    if (accept_ec) co_return;
    opened();
    update([](Record& r) { r.opened = true; });
    if (options_.on_open) options_.on_open(shared_from_this());
    for (;;) {
      beast::flat_buffer message;
      auto next = ws_.async_read(message, use_tuple);
      auto [ec, size] = co_await std::move(next);
      if (ec) {
        if (ec == ws::error::closed) {
          auto reason = ws_.reason();
          update([&](Record& r) {
            r.close_frame = true;
            if (reason.code != ws::close_code::none) r.close_code = reason.code;
          });
        }
        co_return;
      }
      std::string data = beast::buffers_to_string(message.data());
      if (ws_.got_text()) {
        update([&](Record& r) { r.texts.push_back(data); });
        if (options_.on_text && !options_.on_text(shared_from_this(), data)) {
          co_await hold();
          co_return;
        }
      } else {
        update([&](Record& r) { r.binaries.push_back(data); });
      }
    }
  }

  static HttpExchange exchange_of(const http::request<http::string_body>& request) {
    HttpExchange ex{std::string(request.method_string()), std::string(request.target()), {}, request.body()};
    for (const auto& field : request) {
      std::string name(field.name_string());
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      ex.headers[name] = std::string(field.value());
    }
    return ex;
  }

  // Writes a plain HTTP reply; false when the connection serves nothing more.
  asio::awaitable<bool> answer(HttpReply reply) {
    if (reply.mode == HttpReply::Mode::Close) {
      close_now();
      co_return false;
    }
    if (reply.mode == HttpReply::Mode::StallBeforeHead) {
      auto holding = hold();
      co_await std::move(holding);
      co_return false;
    }
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Test\r\n";
    for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
    // A stalled body is announced longer than what is sent.
    const std::size_t announced = reply.body.size() + (reply.mode == HttpReply::Mode::StallBody ? 100 : 0);
    out += "Content-Length: " + std::to_string(announced) + "\r\n\r\n" + reply.body;
    auto writing = asio::async_write(ws_.next_layer(), asio::buffer(out), use_tuple);
    auto [ec, n] = co_await std::move(writing);
    if (ec) co_return false;
    if (reply.mode == HttpReply::Mode::StallBody) {
      auto holding = hold();
      co_await std::move(holding);
      co_return false;
    }
    co_return true;
  }

  // Keeps the connection open, unread, until it is dropped or the server goes.
  asio::awaitable<void> hold() {
    held_.emplace(strand_, asio::steady_timer::time_point::max());
    auto waiting = held_->async_wait(use_tuple);
    co_await std::move(waiting);
  }

  asio::awaitable<bool> write(Outgoing out) override {
    beast::error_code ec;
    switch (out.kind) {
      case Outgoing::Kind::Text:
      case Outgoing::Kind::Binary: {
        ws_.text(out.kind == Outgoing::Kind::Text);
        auto op = ws_.async_write(asio::buffer(out.data), use_tuple);
        std::tie(ec, std::ignore) = co_await std::move(op);
        break;
      }
      case Outgoing::Kind::Fragments: {
        ws_.text(true);
        for (std::size_t i = 0; i < out.pieces.size() && !ec; ++i) {
          auto op = ws_.async_write_some(i + 1 == out.pieces.size(), asio::buffer(out.pieces[i]), use_tuple);
          std::tie(ec, std::ignore) = co_await std::move(op);
        }
        break;
      }
      case Outgoing::Kind::Ping: {
        auto op = ws_.async_ping(ws::ping_data(out.data.c_str()), use_tuple);
        std::tie(ec) = co_await std::move(op);
        break;
      }
      case Outgoing::Kind::Pong: {
        auto op = ws_.async_pong(ws::ping_data(out.data.c_str()), use_tuple);
        std::tie(ec) = co_await std::move(op);
        break;
      }
      case Outgoing::Kind::Close: {
        ws::close_reason reason;
        if (out.code) reason.code = *out.code;
        auto op = ws_.async_close(reason, use_tuple);
        std::tie(ec) = co_await std::move(op);
        break;
      }
      case Outgoing::Kind::Raw: {
        auto op = asio::async_write(ws_.next_layer(), asio::buffer(out.data), use_tuple);
        std::tie(ec, std::ignore) = co_await std::move(op);
        break;
      }
      case Outgoing::Kind::Drop: close_now(); co_return false;
    }
    co_return !ec;
  }

  void close_now() override {
    beast::get_lowest_layer(ws_).close();
    if (held_) held_->cancel();
  }

  ws::stream<Next> ws_;
  std::optional<asio::steady_timer> held_;
};

}  // namespace

struct WsServer::Impl {
  explicit Impl(Options o) : options(std::move(o)), acceptor(io) {}

  Options options;
  asio::io_context io;
  std::optional<ssl::context> tls;
  tcp::acceptor acceptor;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<std::shared_ptr<ConnBase>> connections;
  std::vector<std::shared_ptr<tcp::socket>> silent;
  std::size_t accepted = 0;
  std::thread thread;

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto strand = asio::make_strand(io);
      tcp::socket socket(strand);
      auto accepting = acceptor.async_accept(socket, use_tuple);
      auto [ec] = co_await std::move(accepting);
      if (ec) co_return;
      std::shared_ptr<ConnBase> conn;
      if (options.handshake != Handshake::Silent) {
        if (tls) {
          conn =
              std::make_shared<ConnOf<beast::ssl_stream<beast::tcp_stream>>>(strand, options, std::move(socket), *tls);
        } else {
          conn = std::make_shared<ConnOf<beast::tcp_stream>>(strand, options, std::move(socket));
        }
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
    impl_->tls.emplace(ssl::context::tls_server);
    impl_->tls->use_certificate_chain_file(impl_->options.tls->certificate_chain);
    impl_->tls->use_private_key_file(impl_->options.tls->private_key, ssl::context::pem);
  }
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
  if (!impl_->changed.wait_for(lock, limit, [&] { return impl_->connections.size() > n; })) return nullptr;
  return impl_->connections[n];
}

std::size_t WsServer::accepted() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->accepted;
}

}  // namespace vantorra_test
