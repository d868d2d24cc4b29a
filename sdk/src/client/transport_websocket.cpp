#include <deque>
#include <exception>
#include <functional>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "vantorra_sdk/client/websocket.hpp"

namespace vantorra_sdk::websocket {

namespace beast = boost::beast;
namespace ws = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using async::Clock;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// ---------------------------------------------------------------------------------------------
// URL

namespace {
bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}
}  // namespace

std::optional<Url> parse_url(std::string_view text) {
  Url url;
  auto colon = text.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view scheme = text.substr(0, colon);
  if (iequals(scheme, "ws")) {
    url.tls = false;
  } else if (iequals(scheme, "wss")) {
    url.tls = true;
  } else {
    return std::nullopt;
  }
  std::string_view rest = text.substr(colon + 3);
  std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;

  std::string_view host = authority;
  std::string_view port;
  if (authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (auto c = authority.rfind(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    port = authority.substr(c + 1);
  }
  if (host.empty()) return std::nullopt;
  url.host = std::string(host);
  url.host_header = std::string(authority);
  if (!port.empty() || authority.back() == ':') {
    if (!is_digits(port) || port.size() > 5 || std::stoul(std::string(port)) > 65535) return std::nullopt;
    url.port = std::string(port);
  } else {
    url.port = url.tls ? "443" : "80";
  }
  if (auto hash = tail.find('#'); hash != std::string_view::npos) tail = tail.substr(0, hash);
  url.target = std::string(tail);
  if (url.target.empty() || url.target.front() != '/') url.target.insert(0, "/");
  return url;
}

// ---------------------------------------------------------------------------------------------
// The stream, plain or over TLS.

namespace {

struct Stream {
  virtual ~Stream() = default;
  virtual asio::awaitable<beast::error_code> connect(tcp::resolver::results_type endpoints, Clock::time_point deadline,
                                                     Url url) = 0;
  // The error and whether the message was text.
  virtual asio::awaitable<std::pair<beast::error_code, bool>> read(beast::flat_buffer& buffer) = 0;
  virtual asio::awaitable<beast::error_code> write(std::string text) = 0;
  virtual asio::awaitable<void> close_frame() = 0;
  virtual void close_now() = 0;
};

template <class Next>
class StreamOf final : public Stream {
 public:
  template <class... Args>
  StreamOf(std::function<void()> on_pong, Args&&... args) : ws_(std::forward<Args>(args)...) {
    ws_.read_message_max(max_message_bytes);
    ws_.auto_fragment(false);
    ws_.control_callback([on_pong = std::move(on_pong)](ws::frame_type kind, beast::string_view) {
      if (kind == ws::frame_type::pong) on_pong();
    });
  }

  asio::awaitable<beast::error_code> connect(tcp::resolver::results_type endpoints, Clock::time_point deadline,
                                             Url url) override {
    auto& tcp_layer = beast::get_lowest_layer(ws_);
    tcp_layer.expires_at(deadline);
    auto connecting = tcp_layer.async_connect(endpoints, use_tuple);
    auto [ec, endpoint] = co_await std::move(connecting);
    if (ec) co_return ec;
    if constexpr (!std::is_same_v<Next, beast::tcp_stream>) {
      SSL* native = ws_.next_layer().native_handle();
      boost::system::error_code address_ec;
      asio::ip::make_address(url.host, address_ec);
      const bool is_address = !address_ec;
      // SNI carries host names only, never address literals.
      if (!is_address && SSL_set_tlsext_host_name(native, url.host.c_str()) != 1)
        co_return beast::error_code(asio::error::invalid_argument);
      X509_VERIFY_PARAM* param = SSL_get0_param(native);
      X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      int set = is_address ? X509_VERIFY_PARAM_set1_ip_asc(param, url.host.c_str())
                           : X509_VERIFY_PARAM_set1_host(param, url.host.c_str(), 0);
      if (set != 1) co_return beast::error_code(asio::error::invalid_argument);
      ws_.next_layer().set_verify_mode(ssl::verify_peer);
      auto tls_handshake = ws_.next_layer().async_handshake(ssl::stream_base::client, use_tuple);
      auto [tls_ec] = co_await std::move(tls_handshake);
      if (tls_ec) co_return tls_ec;
    }
    auto handshake = ws_.async_handshake(url.host_header, url.target, use_tuple);
    auto [hs_ec] = co_await std::move(handshake);
    tcp_layer.expires_never();
    co_return hs_ec;
  }

  asio::awaitable<std::pair<beast::error_code, bool>> read(beast::flat_buffer& buffer) override {
    auto reading = ws_.async_read(buffer, use_tuple);
    auto [ec, n] = co_await std::move(reading);
    co_return std::pair{ec, ws_.got_text()};
  }

  asio::awaitable<beast::error_code> write(std::string text) override {
    ws_.text(true);
    auto writing = ws_.async_write(asio::buffer(text), use_tuple);
    auto [ec, n] = co_await std::move(writing);
    co_return ec;
  }

  asio::awaitable<void> close_frame() override {
    auto closing = ws_.async_close(ws::close_reason{}, use_tuple);
    auto [ec] = co_await std::move(closing);
    (void)ec;
  }

  void close_now() override { beast::get_lowest_layer(ws_).close(); }

 private:
  ws::stream<Next> ws_;
};

using PlainStream = StreamOf<beast::tcp_stream>;
using TlsStream = StreamOf<beast::ssl_stream<beast::tcp_stream>>;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Socket

struct Socket::Impl : std::enable_shared_from_this<Impl> {
  explicit Impl(asio::any_io_executor s) : strand(std::move(s)) {}

  asio::any_io_executor strand;
  std::optional<ssl::context> tls;  // outlives the stream that uses it
  std::unique_ptr<Stream> stream;   // touched on the strand only
  bool close_started = false;       // strand only

  std::mutex mutex;
  std::deque<Event> events;
  bool message_waiting = false;
  std::atomic<bool> pongs{false};
  std::atomic<bool> stopped{false};
  std::shared_ptr<async::Notifier> arrived = std::make_shared<async::Notifier>();
  std::shared_ptr<async::Notifier> taken = std::make_shared<async::Notifier>();

  void push(Event event) {
    {
      std::lock_guard lock(mutex);
      if (event.kind == Event::Kind::Pong && !events.empty() && events.back().kind == Event::Kind::Pong) return;
      if (event.kind == Event::Kind::Text || event.kind == Event::Kind::Binary) message_waiting = true;
      events.push_back(std::move(event));
    }
    arrived->notify_all();
  }
  void on_pong() {
    if (pongs.load()) push(Event{Event::Kind::Pong, {}});
  }
  std::optional<Event> pop() {
    std::optional<Event> out;
    {
      std::lock_guard lock(mutex);
      if (events.empty()) return std::nullopt;
      out = std::move(events.front());
      events.pop_front();
      if (out->kind == Event::Kind::Text || out->kind == Event::Kind::Binary) message_waiting = false;
    }
    taken->notify_all();
    return out;
  }
  void stop() {
    if (stopped.exchange(true)) return;
    taken->notify_all();
    asio::post(strand, [self = shared_from_this()] {
      if (self->stream) self->stream->close_now();
    });
  }
};

namespace {

asio::awaitable<void> read_loop(std::shared_ptr<Socket::Impl> impl) {
  try {
    for (;;) {
      auto room = [impl]() -> std::optional<bool> {
        if (impl->stopped.load()) return false;
        std::lock_guard lock(impl->mutex);
        if (impl->message_waiting) return std::nullopt;
        return true;
      };
      auto waiting = async::wait_for<bool>(impl->taken, room, std::nullopt);
      auto waited = co_await std::move(waiting);
      if (!waited.value || !*waited.value) break;
      beast::flat_buffer buffer;
      auto reading = impl->stream->read(buffer);
      auto [ec, text] = co_await std::move(reading);
      if (ec) break;
      impl->push(Event{text ? Event::Kind::Text : Event::Kind::Binary, beast::buffers_to_string(buffer.data())});
    }
  } catch (...) {}
  impl->push(Event{Event::Kind::End, {}});
}

asio::awaitable<void> connect_worker(std::shared_ptr<Socket::Impl> impl, Url url, Clock::time_point deadline,
                                     async::OneShotSender<Result<void>> done) {
  auto timed_out = [] { return Error::Timeout("connection", Effect::NotDispatched); };
  try {
    // Name resolution cannot be interrupted; it reports into a slot that may be abandoned.
    using Resolved = std::pair<boost::system::error_code, tcp::resolver::results_type>;
    auto [resolved_tx, resolved_rx] = async::make_oneshot<Resolved>();
    auto resolver = std::make_shared<tcp::resolver>(impl->strand);
    resolver->async_resolve(url.host, url.port,
                            [resolver, tx = std::move(resolved_tx)](const boost::system::error_code& ec,
                                                                    tcp::resolver::results_type results) mutable {
                              tx.send(Resolved{ec, std::move(results)});
                            });
    auto resolving = resolved_rx.receive(deadline);
    auto resolved = co_await std::move(resolving);
    if (!resolved.value) {
      done.send(unexpected(resolved.reason == async::Wake::Deadline ? timed_out() : Error::Disconnected()));
      co_return;
    }
    if (resolved.value->closed || resolved.value->value->first || impl->stopped.load()) {
      done.send(unexpected(Error::Disconnected()));
      co_return;
    }
    auto on_pong = [raw = impl.get()] { raw->on_pong(); };
    if (url.tls) {
      impl->tls.emplace(ssl::context::tls_client);
      boost::system::error_code ec;
      impl->tls->set_default_verify_paths(ec);
      impl->tls->set_verify_mode(ssl::verify_peer);
      SSL_CTX_set_min_proto_version(impl->tls->native_handle(), TLS1_2_VERSION);
      impl->stream = std::make_unique<TlsStream>(on_pong, impl->strand, *impl->tls);
    } else {
      impl->stream = std::make_unique<PlainStream>(on_pong, impl->strand);
    }
    auto connecting = impl->stream->connect(std::move(resolved.value->value->second), deadline, url);
    beast::error_code ec = co_await std::move(connecting);
    if (ec) {
      bool late = ec == beast::error::timeout || Clock::now() >= deadline;
      done.send(unexpected(late ? timed_out() : Error::Disconnected()));
      co_return;
    }
    done.send({});
  } catch (...) {
    done.send(unexpected(Error::Disconnected()));
  }
}

asio::awaitable<void> write_one(std::shared_ptr<Socket::Impl> impl, std::string text, async::OneShotSender<bool> done) {
  try {
    if (impl->stopped.load() || !impl->stream) {
      done.send(false);
      co_return;
    }
    auto writing = impl->stream->write(std::move(text));
    beast::error_code ec = co_await std::move(writing);
    done.send(!ec);
  } catch (...) {
    done.send(false);
  }
}

asio::awaitable<void> close_one(std::shared_ptr<Socket::Impl> impl) {
  try {
    if (impl->close_started || impl->stopped.load() || !impl->stream) co_return;
    impl->close_started = true;
    auto closing = impl->stream->close_frame();
    co_await std::move(closing);
  } catch (...) {}
}

}  // namespace

Socket::Socket() = default;
Socket::Socket(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
Socket::Socket(Socket&&) noexcept = default;
Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    if (impl_) impl_->stop();
    impl_ = std::move(other.impl_);
  }
  return *this;
}
Socket::~Socket() {
  if (impl_) impl_->stop();
}

asio::awaitable<Result<Socket>> Socket::open(std::string url_text, Clock::duration limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  std::optional<Url> url = parse_url(url_text);
  if (!url) co_return unexpected(Error::Disconnected());
  asio::any_io_executor caller = co_await asio::this_coro::executor;
  auto impl = std::make_shared<Impl>(async::new_strand(caller));
  auto [done_tx, done_rx] = async::make_oneshot<Result<void>>();
  asio::co_spawn(impl->strand, connect_worker(impl, *url, deadline, std::move(done_tx)), asio::detached);
  auto waiting = done_rx.receive(std::nullopt);
  auto waited = co_await std::move(waiting);
  if (!waited.value || waited.value->closed) {
    impl->stop();
    co_return unexpected(Error::Disconnected());
  }
  Result<void> result = std::move(*waited.value->value);
  if (!result) {
    impl->stop();
    co_return unexpected(std::move(result.error()));
  }
  asio::co_spawn(impl->strand, read_loop(impl), asio::detached);
  co_return Socket(std::move(impl));
}

asio::awaitable<Sent> Socket::send_text(std::string text, std::optional<async::CancellationToken> abort) {
  if (!impl_) co_return Sent::Failed;
  auto [done_tx, done_rx] = async::make_oneshot<bool>();
  asio::co_spawn(impl_->strand, write_one(impl_, std::move(text), std::move(done_tx)), asio::detached);
  async::Select select;
  select.watch(done_rx.notifier());
  if (abort) select.watch(abort->notifier());
  for (;;) {
    auto written = [&]() -> std::optional<Sent> {
      auto p = done_rx.poll();
      if (p.value) return *p.value ? Sent::Done : Sent::Failed;
      if (p.closed) return Sent::Failed;
      return std::nullopt;
    };
    auto aborted = [&]() -> std::optional<Sent> {
      if (abort && abort->is_cancelled()) return Sent::Aborted;
      return std::nullopt;
    };
    if (auto r = async::poll_random<Sent>(written, aborted)) co_return *r;
    auto sleeping = select.sleep(std::nullopt);
    async::Wake why = co_await std::move(sleeping);
    if (why == async::Wake::Aborted) co_return Sent::Aborted;
  }
}

void Socket::send_close() {
  if (!impl_) return;
  asio::co_spawn(impl_->strand, close_one(impl_), asio::detached);
}

std::optional<Event> Socket::poll_event() { return impl_ ? impl_->pop() : std::nullopt; }

std::shared_ptr<async::Notifier> Socket::events() const {
  return impl_ ? impl_->arrived : std::make_shared<async::Notifier>();
}

void Socket::report_pongs(bool on) {
  if (impl_) impl_->pongs.store(on);
}

}  // namespace vantorra_sdk::websocket
