// The test server's connections: Beast's WebSocket and HTTP operations over the byte stream that
// carries either layer, compiled once, here.
#include <cctype>
#include <tuple>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "ws_server_conn.hpp"

namespace vantorra_test {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace ws = beast::websocket;
// Each awaited operation yields a tuple that starts with its error code instead of throwing, so
// every step below checks the code by value and a closed peer ends a loop without an exception.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

class Conn final : public ConnBase {
 public:
  // The WebSocket stream builds its next layer, the ByteStream, from the given layer and owns it
  // from then on. The control callback captures this, which stays valid because the callback lives
  // inside ws_.
  Conn(asio::any_io_executor strand, const WsServer::Options& options,
       std::unique_ptr<vantorra_sdk::detail::ByteStream::Layer> layer)
      : ConnBase(strand, options), ws_(std::move(layer)) {
    // Incoming messages up to 64 * 1024 * 1024 = 67,108,864 bytes are accepted; a longer one makes
    // the read fail and ends the read loop.
    ws_.read_message_max(64 * 1024 * 1024);
    // With this off, each async_write leaves as one frame, so the Fragments case below alone
    // decides where frame boundaries fall.
    ws_.auto_fragment(false);
    // A close frame counts when it arrives: the closing handshake after it can still end in a
    // reset, which Beast then reports in place of the close.
    ws_.control_callback([this](ws::frame_type kind, beast::string_view payload) {
      // Pong payloads are recorded in arrival order, whether or not a ping was sent first.
      if (kind == ws::frame_type::pong) update([&](Record& r) { r.pongs.emplace_back(payload); });
      if (kind == ws::frame_type::close) {
        // reason() holds the code carried by the close frame just read. A frame without a code
        // leaves close_code at whatever it held before.
        auto code = ws_.reason().code;
        update([&](Record& r) {
          r.close_frame = true;
          if (code != ws::close_code::none) r.close_code = code;
        });
      }
    });
  }

  // The record is marked ended on every exit from serve, whether it returned normally or threw, so
  // a test waiting on ended sees every way a connection stops.
  asio::awaitable<void> run() override {
    auto self = shared_from_this();  // keeps the connection while it runs
    try {
      co_await serve();
    } catch (...) {}
    update([](Record& r) { r.ended = true; });
  }

 private:
  // Runs the connection in order: the layer's secure step, then HTTP requests offered one at a
  // time to on_request, then either a refusal or the WebSocket upgrade on the last request read,
  // then reading messages until the stream fails. An error at any step ends serving.
  asio::awaitable<void> serve() {
    // An error from the secure step ends the connection before any HTTP is read.
    auto securing = ws_.next_layer().layer().secure(false, "");
    beast::error_code secured = co_await std::move(securing);
    if (secured) co_return;
    // The buffer lives across loop turns, so bytes read past one request stay available to the
    // next http::async_read.
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    for (;;) {
      // Cleared on each turn so the fields and body of the previous request do not carry into this
      // one.
      request = {};
      auto reading = http::async_read(ws_.next_layer(), buffer, request, use_tuple);
      auto [read_ec, n] = co_await std::move(reading);
      if (read_ec) co_return;
      // Without an on_request handler the first request goes straight to the upgrade.
      if (!options_.on_request) break;
      std::optional<HttpReply> reply = options_.on_request(exchange_of(request));
      // An empty reply leaves this request to the WebSocket handshake below.
      if (!reply) break;
      auto answering = answer(std::move(*reply));
      // answer returns false after a close, a stall or a failed write, and serving ends there.
      if (!co_await std::move(answering)) co_return;
    }
    // The headers recorded are those of the request that reached the upgrade or the refusal, that
    // is, the last one read.
    update([&](Record& r) {
      for (const auto& field : request) r.request_headers.emplace_back(field.name_string(), field.value());
    });
    // The refusal is 403 with "Connection: close" and a short body. Its write result is ignored
    // because the socket is closed right after anyway.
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
    // Passing the request already read lets Beast answer the upgrade without reading it again.
    auto accepting = ws_.async_accept(request, use_tuple);
    auto [accept_ec] = co_await std::move(accepting);
    if (accept_ec) co_return;
    // opened() comes first so that sends queued before the handshake, and any sent from on_open,
    // start writing. Those sends are posted to the strand, so they run only after this coroutine
    // next suspends.
    opened();
    update([](Record& r) { r.opened = true; });
    if (options_.on_open) options_.on_open(shared_from_this());
    for (;;) {
      beast::flat_buffer message;
      auto next = ws_.async_read(message, use_tuple);
      auto [ec, size] = co_await std::move(next);
      if (ec) co_return;
      std::string data = beast::buffers_to_string(message.data());
      // Text messages go to texts and reach on_text. Binary messages are only recorded.
      if (ws_.got_text()) {
        update([&](Record& r) { r.texts.push_back(data); });
        // When on_text returns false, reading stops and the connection is held open, unread, until
        // close_now cancels the hold.
        if (options_.on_text && !options_.on_text(shared_from_this(), data)) {
          co_await hold();
          co_return;
        }
      } else {
        update([&](Record& r) { r.binaries.push_back(data); });
      }
    }
  }

  // Header names are lowercased, so "Content-Type" is stored as "content-type". A repeated header
  // keeps only its last value, because each assignment overwrites the one before.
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
    // The head is built by hand: a status line whose reason is always "Test", the reply headers
    // exactly as given, then Content-Length.
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Test\r\n";
    for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
    // A stalled body is announced longer than what is sent.
    const std::size_t announced = reply.body.size() + (reply.mode == HttpReply::Mode::StallBody ? 100 : 0);
    // For example, body "abc" in StallBody mode announces 103 bytes, sends 3 and then holds, so
    // the client waits for 100 bytes that never arrive.
    out += "Content-Length: " + std::to_string(announced) + "\r\n\r\n" + reply.body;
    // The reply is written to the byte stream directly, beneath the WebSocket layer.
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
    // A deadline of time_point::max never arrives, so only the cancel in close_now ends the wait.
    held_.emplace(strand_, asio::steady_timer::time_point::max());
    auto waiting = held_->async_wait(use_tuple);
    co_await std::move(waiting);
  }

  // Returns false when the operation failed or the connection was dropped; write_loop then
  // discards the rest of the queue.
  asio::awaitable<bool> write(Outgoing out) override {
    beast::error_code ec;
    switch (out.kind) {
      case Outgoing::Kind::Text:
      case Outgoing::Kind::Binary: {
        // Sets the opcode used for this message, text or binary.
        ws_.text(out.kind == Outgoing::Kind::Text);
        auto op = ws_.async_write(asio::buffer(out.data), use_tuple);
        std::tie(ec, std::ignore) = co_await std::move(op);
        // Only text messages that were written without error are recorded in sent; binary ones are
        // not.
        if (!ec && out.kind == Outgoing::Kind::Text) update([&](Record& r) { r.sent.push_back(out.data); });
        break;
      }
      case Outgoing::Kind::Fragments: {
        ws_.text(true);
        // Each piece is one frame, with fin set only on the last. For pieces {"a","b","c"} the
        // frames carry fin false, false, true. The loop stops at the first error.
        for (std::size_t i = 0; i < out.pieces.size() && !ec; ++i) {
          auto op = ws_.async_write_some(i + 1 == out.pieces.size(), asio::buffer(out.pieces[i]), use_tuple);
          std::tie(ec, std::ignore) = co_await std::move(op);
        }
        break;
      }
      case Outgoing::Kind::Ping: {
        // ping_data is built from c_str, so the payload ends at its first NUL byte. The same holds
        // for the pong below.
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
        // Without a code the default reason is sent, which carries no status code.
        if (out.code) reason.code = *out.code;
        auto op = ws_.async_close(reason, use_tuple);
        std::tie(ec) = co_await std::move(op);
        break;
      }
      case Outgoing::Kind::Raw: {
        // Raw bytes go to the byte stream without WebSocket framing.
        auto op = asio::async_write(ws_.next_layer(), asio::buffer(out.data), use_tuple);
        std::tie(ec, std::ignore) = co_await std::move(op);
        break;
      }
      // Drop closes at once and returns false, so every item still queued behind it is discarded.
      case Outgoing::Kind::Drop: close_now(); co_return false;
    }
    co_return !ec;
  }

  // Closing the socket makes pending reads and writes on it complete with errors. Cancelling the
  // hold timer lets a held serve finish, so run can mark the record ended.
  void close_now() override {
    ws_.next_layer().tcp().close();
    if (held_) held_->cancel();
  }

  ws::stream<vantorra_sdk::detail::ByteStream> ws_;
  // Set only while hold waits; close_now cancels it when present.
  std::optional<asio::steady_timer> held_;
};

}  // namespace

// Every connection is a Conn. The layer passed in decides whether it runs plain or secured.
std::shared_ptr<ConnBase> ConnBase::create(asio::any_io_executor strand, const WsServer::Options& options,
                                           std::unique_ptr<vantorra_sdk::detail::ByteStream::Layer> layer) {
  return std::make_shared<Conn>(std::move(strand), options, std::move(layer));
}

}  // namespace vantorra_test
