// The gateway socket: opening, the reader coroutine and its hand-off, writes and the close frame.
// The stream itself is in transport_websocket_stream.cpp, its layers in byte_stream_*.cpp.
#include <atomic>
#include <deque>
#include <exception>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/system/system_error.hpp>

#include "vantorra_sdk/url/url.hpp"
#include "websocket_stream.hpp"

namespace vantorra_sdk::websocket {

using tcp = asio::ip::tcp;
using async::Clock;

std::optional<Endpoint> endpoint_of(std::string_view text) {
  std::optional<url::Url> parsed = url::parse(text);
  if (!parsed || (parsed->scheme != "ws" && parsed->scheme != "wss")) return std::nullopt;
  if (!parsed->host || parsed->host->empty() || !parsed->username.empty() || !parsed->password.empty())
    return std::nullopt;
  Endpoint endpoint;
  endpoint.tls = parsed->scheme == "wss";
  const std::string& host = *parsed->host;
  // A bracketed host drops its first and last characters for name resolution. The Host header
  // keeps the brackets.
  endpoint.host = host.front() == '[' ? host.substr(1, host.size() - 2) : host;
  endpoint.host_header = host;
  if (parsed->port) {
    endpoint.port = std::to_string(*parsed->port);
    endpoint.host_header += ":" + endpoint.port;
  } else {
    // With no explicit port, the scheme's default is used and the Host header carries no port.
    endpoint.port = endpoint.tls ? "443" : "80";
  }
  endpoint.target = parsed->pathname();
  if (parsed->query) endpoint.target += "?" + *parsed->query;
  return endpoint;
}

// ---------------------------------------------------------------------------------------------
// Socket

struct Socket::Impl : std::enable_shared_from_this<Impl> {
  // This state is shared by the Socket, the coroutines on `strand` and whichever thread polls
  // events. The fields under `mutex` form the queue: push, on_pong and fail feed it, and pop
  // drains it.
  explicit Impl(asio::any_io_executor s) : strand(std::move(s)) {}

  asio::any_io_executor strand;
  std::unique_ptr<Stream> stream;  // touched on the strand only
  // Guards close_one so that the closing handshake is started at most once.
  bool close_started = false;      // strand only

  std::mutex mutex;
  std::deque<Event> events;
  // This flag is true while a Text or Binary event is queued and not yet popped. read_loop waits
  // for it to clear, so at most one message sits in the queue at a time.
  bool message_waiting = false;
  // A fault of this program in one of the socket's coroutines; the End event that follows it
  // hands it to the owner instead of ending quietly.
  std::exception_ptr failure;
  // While this is false, on_pong drops pongs instead of queuing them.
  std::atomic<bool> pongs{false};
  std::atomic<bool> stopped{false};
  // `arrived` is notified on every push. `taken` is notified on every pop and on stop, which is
  // what wakes read_loop's wait.
  std::shared_ptr<async::Notifier> arrived = std::make_shared<async::Notifier>();
  std::shared_ptr<async::Notifier> taken = std::make_shared<async::Notifier>();

  void push(Event event) {
    {
      std::lock_guard lock(mutex);
      // A pong right after a queued pong is dropped. A run of pongs the owner has not polled yet
      // therefore grows the queue by one event at most.
      if (event.kind == Event::Kind::Pong && !events.empty() && events.back().kind == Event::Kind::Pong) return;
      if (event.kind == Event::Kind::Text || event.kind == Event::Kind::Binary) message_waiting = true;
      events.push_back(std::move(event));
    }
    arrived->notify_all();
  }
  void on_pong() {
    if (pongs.load()) push(Event{Event::Kind::Pong, {}});
  }
  // Only the first failure is kept. Each call still queues its own End event.
  void fail(std::exception_ptr e) {
    {
      std::lock_guard lock(mutex);
      if (!failure) failure = std::move(e);
    }
    push(Event{Event::Kind::End, {}});
  }
  std::optional<Event> pop() {
    std::optional<Event> out;
    std::exception_ptr failed;
    {
      std::lock_guard lock(mutex);
      if (events.empty()) return std::nullopt;
      out = std::move(events.front());
      events.pop_front();
      if (out->kind == Event::Kind::Text || out->kind == Event::Kind::Binary) message_waiting = false;
      // Only an End event carries the failure. Events queued before it are delivered normally, and
      // the exception reaches the owner when it pops that End.
      if (out->kind == Event::Kind::End) failed = failure;
    }
    taken->notify_all();
    // `taken` is notified before the rethrow, so read_loop is woken even when the owner receives
    // an exception.
    if (failed) std::rethrow_exception(failed);
    return out;
  }
  void stop() {
    // The exchange makes every call after the first return at once. The close is posted because
    // `stream` is touched only on the strand, and the captured shared_ptr keeps Impl alive until
    // the posted work runs.
    if (stopped.exchange(true)) return;
    taken->notify_all();
    asio::post(strand, [self = shared_from_this()] {
      if (self->stream) self->stream->close_now();
    });
  }
};

namespace {

// Before each read, the loop waits on `taken` until `room` decides. `room` gives false once
// stopped, which ends the loop; nullopt while a message waits, which keeps waiting; and true when
// there is room. Any read error or stop ends with one End event.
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
      // An empty result or a false one leaves the loop and queues the plain End below.
      if (!waited.value || !*waited.value) break;
      auto reading = impl->stream->read();
      Received received = co_await std::move(reading);
      if (received.ec) break;
      impl->push(Event{received.text ? Event::Kind::Text : Event::Kind::Binary, std::move(received.data)});
    }
  } catch (const boost::system::system_error&) {
    // The socket's own failure ends the stream like a read error.
  } catch (...) {
    // Any other exception goes through fail, which queues its own End carrying the exception. The
    // co_return keeps the End below from being added twice.
    impl->fail(std::current_exception());
    co_return;
  }
  impl->push(Event{Event::Kind::End, {}});
}

// Resolves, connects and completes the handshakes; an exception it throws reaches the caller of
// Socket::open.
asio::awaitable<Result<void>> connect_worker(std::shared_ptr<Socket::Impl> impl, Endpoint endpoint,
                                             Clock::time_point deadline) {
  // Both a resolution that outlasts the deadline and a late connect failure become this timeout
  // error.
  auto timed_out = [] { return Error::Timeout("connection", Effect::NotDispatched); };
  try {
    // Name resolution cannot be interrupted; it reports into a slot that may be abandoned.
    using Resolved = std::pair<boost::system::error_code, tcp::resolver::results_type>;
    // The resolver's handler holds the resolver and the sending half. If receive gives up at the
    // deadline, the handler's later send has no one waiting on it.
    auto [resolved_tx, resolved_rx] = async::make_oneshot<Resolved>();
    auto resolver = std::make_shared<tcp::resolver>(impl->strand);
    resolver->async_resolve(endpoint.host, endpoint.port,
                            [resolver, tx = std::move(resolved_tx)](const boost::system::error_code& ec,
                                                                    tcp::resolver::results_type results) mutable {
                              tx.send(Resolved{ec, std::move(results)});
                            });
    auto resolving = resolved_rx.receive(deadline);
    auto resolved = co_await std::move(resolving);
    // When the wait ended without a result, reaching the deadline means a timeout and anything
    // else means a disconnect.
    if (!resolved.value)
      co_return unexpected(resolved.reason == async::Wake::Deadline ? timed_out() : Error::Disconnected());
    // Each of these becomes Disconnected: a closed channel, a resolver error, or a stop during
    // resolution.
    if (resolved.value->closed || resolved.value->value->first || impl->stopped.load())
      co_return unexpected(Error::Disconnected());
    // The callback holds a raw Impl pointer rather than a shared one. The stream that stores it is
    // itself owned by that Impl.
    auto on_pong = [raw = impl.get()] { raw->on_pong(); };
    impl->stream = gateway_stream(impl->strand, endpoint.tls, on_pong);
    auto connecting = impl->stream->connect(std::move(resolved.value->value->second), deadline, endpoint);
    error_code ec = co_await std::move(connecting);
    if (ec) {
      // Beast's timeout, or any error once the deadline has passed, counts as Timeout. Every other
      // error counts as Disconnected.
      bool late = ec == boost::beast::error::timeout || Clock::now() >= deadline;
      co_return unexpected(late ? timed_out() : Error::Disconnected());
    }
    co_return Result<void>{};
  } catch (const boost::system::system_error&) {
    // The socket's own failures, a TLS context that cannot be set up included.
    co_return unexpected(Error::Disconnected());
  }
}

// Runs on the strand. It reports false without writing when the socket was stopped or never got a
// stream.
asio::awaitable<bool> write_one(std::shared_ptr<Socket::Impl> impl, std::string text) {
  if (impl->stopped.load() || !impl->stream) co_return false;
  auto writing = impl->stream->write(std::move(text));
  error_code ec = co_await std::move(writing);
  co_return !ec;
}

// Only the first call that finds a live stream returns true. Passing impl as keep_alive keeps Impl
// and its stream alive until the handshake ends, even if the Socket is gone by then.
asio::awaitable<bool> close_one(std::shared_ptr<Socket::Impl> impl) {
  if (impl->close_started || impl->stopped.load() || !impl->stream) co_return false;
  impl->close_started = true;
  impl->stream->start_close(impl);
  co_return true;
}

// What a coroutine spawned for the caller gave: its value, or the exception it threw.
template <class T>
struct Finished {
  // Holds whatever the coroutine threw, or null when it returned normally.
  std::exception_ptr failure;
  T value{};
};

template <class T>
auto report_to(async::OneShotSender<Finished<T>> done) {
  return [done = std::move(done)](std::exception_ptr failure, T value) mutable {
    done.send(Finished<T>{std::move(failure), std::move(value)});
  };
}

}  // namespace

Socket::Socket() = default;
Socket::Socket(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
Socket::Socket(Socket&&) noexcept = default;
// The socket already held is stopped before the other's state is taken over.
Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    if (impl_) impl_->stop();
    impl_ = std::move(other.impl_);
  }
  return *this;
}
// Stopping closes the connection on the strand. read_loop then ends with an End event.
Socket::~Socket() {
  if (impl_) impl_->stop();
}

// One deadline covers resolution, TCP, TLS and the opening handshake. The wait here has no
// deadline of its own, because connect_worker enforces it. read_loop is spawned only after a
// successful connect, and every failure path stops the Impl first.
asio::awaitable<Result<Socket>> Socket::open(std::string url, Clock::duration limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  std::optional<Endpoint> endpoint = endpoint_of(url);
  if (!endpoint) co_return unexpected(Error::Disconnected());
  asio::any_io_executor caller = co_await asio::this_coro::executor;
  auto impl = std::make_shared<Impl>(async::new_strand(caller));
  auto [done_tx, done_rx] = async::make_oneshot<Finished<Result<void>>>();
  asio::co_spawn(impl->strand, connect_worker(impl, *endpoint, deadline), report_to(std::move(done_tx)));
  auto waiting = done_rx.receive(std::nullopt);
  auto waited = co_await std::move(waiting);
  // No result, or a closed channel, means the handler never sent; this is reported as a
  // disconnect.
  if (!waited.value || waited.value->closed) {
    impl->stop();
    co_return unexpected(Error::Disconnected());
  }
  Finished<Result<void>> finished = std::move(*waited.value->value);
  // An exception that escaped connect_worker reaches the caller here, after the socket is stopped.
  if (finished.failure) {
    impl->stop();
    std::rethrow_exception(finished.failure);
  }
  if (!finished.value) {
    impl->stop();
    co_return unexpected(std::move(finished.value.error()));
  }
  // read_loop holds its own shared Impl, so it keeps running until a read error or stop.
  asio::co_spawn(impl->strand, read_loop(impl), asio::detached);
  co_return Socket(std::move(impl));
}

// Races the spawned write against the optional abort token. An abort only stops the waiting here;
// the write already handed to the strand is not cancelled.
asio::awaitable<Sent> Socket::send_text(std::string text, std::optional<async::CancellationToken> abort) {
  if (!impl_) co_return Sent::Failed;
  auto [done_tx, done_rx] = async::make_oneshot<Finished<bool>>();
  asio::co_spawn(impl_->strand, write_one(impl_, std::move(text)), report_to(std::move(done_tx)));
  async::Select select;
  select.watch(done_rx.notifier());
  if (abort) select.watch(abort->notifier());
  for (;;) {
    auto written = [&]() -> std::optional<Sent> {
      auto p = done_rx.poll();
      if (p.value) {
        if (p.value->failure) std::rethrow_exception(p.value->failure);
        return p.value->value ? Sent::Done : Sent::Failed;
      }
      if (p.closed) return Sent::Failed;
      return std::nullopt;
    };
    auto aborted = [&]() -> std::optional<Sent> {
      if (abort && abort->is_cancelled()) return Sent::Aborted;
      return std::nullopt;
    };
    // Both outcomes are checked through poll_random before sleeping, so one that is already ready
    // is returned without a wait.
    if (auto r = async::poll_random<Sent>(written, aborted)) co_return *r;
    auto sleeping = select.sleep(std::nullopt);
    async::Wake why = co_await std::move(sleeping);
    // A wake from the abort notifier ends the send as Aborted.
    if (why == async::Wake::Aborted) co_return Sent::Aborted;
  }
}

// Waits only until close_one has run on the strand, not for the peer's close frame. A false
// result, meaning the close was already started or the socket was stopped, is not reported.
asio::awaitable<void> Socket::close() {
  if (!impl_) co_return;
  auto [done_tx, done_rx] = async::make_oneshot<Finished<bool>>();
  asio::co_spawn(impl_->strand, close_one(impl_), report_to(std::move(done_tx)));
  auto waiting = done_rx.receive(std::nullopt);
  auto waited = co_await std::move(waiting);
  if (waited.value && !waited.value->closed && waited.value->value->failure)
    std::rethrow_exception(waited.value->value->failure);
}

// An empty Socket never yields events.
std::optional<Event> Socket::poll_event() { return impl_ ? impl_->pop() : std::nullopt; }

std::shared_ptr<async::Notifier> Socket::events() const {
  // An empty Socket gets a fresh notifier that nothing ever notifies.
  return impl_ ? impl_->arrived : std::make_shared<async::Notifier>();
}

// Pongs that arrive while this is off are dropped, not queued.
void Socket::report_pongs(bool on) {
  if (impl_) impl_->pongs.store(on);
}

}  // namespace vantorra_sdk::websocket
