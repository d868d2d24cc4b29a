#pragma once
// The gateway's WebSocket as the client uses it: ws:// and wss://, text messages, pings answered
// with the same payload, close frames without code, messages and frames of at most 2 MiB.
//
// Each socket has one reader coroutine that reads a message at a time and hands it over through a
// small slot; it reads the next one only after its owner took the previous one. Reads are never
// cancelled to do something else; dropping the socket closes it under the reader.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "vantorra_sdk/client/async.hpp"
#include "vantorra_sdk/world/error.hpp"

namespace vantorra_sdk::websocket {

namespace asio = boost::asio;

// The largest message and the largest frame accepted; anything larger is a read failure.
inline constexpr std::size_t max_message_bytes = 2097152;

// Where a ws:// or wss:// URL leads, as opening a socket needs it.
struct Endpoint {
  bool tls = false;
  std::string host;         // without brackets for an IPv6 literal
  std::string port;         // explicit or the scheme's default
  std::string host_header;  // the Host of the opening handshake: the host, and the port unless the default
  std::string target;       // path and query, "/" at least
};
// The endpoint of a URL as the URL parser reads it; none for another scheme or a URL with
// credentials (the opening handshake carries none).
std::optional<Endpoint> endpoint_of(std::string_view url);

struct Event {
  enum class Kind {
    Text,    // a text message; data holds it
    Binary,  // a binary message; data holds it
    Pong,    // a pong arrived (reported only while pong reporting is on)
    End,     // the stream ended: a close frame, a read failure or the end of the connection
  };
  Kind kind = Kind::End;
  std::string data;
};

enum class Sent { Done, Failed, Aborted };

class Socket {
 public:
  // Opens the socket by the standard opening handshake with no extra request headers. TCP, TLS
  // (peer and host-name verification against the system's roots, SNI, TLS 1.2 at least) and the
  // handshake must all finish within `limit`; name resolution that takes longer is abandoned.
  // Any failure of the connection gives Disconnected; the limit gives Timeout "connection" with
  // NotDispatched. Anything else thrown while opening (a fault of the program) reaches the caller.
  static asio::awaitable<Result<Socket>> open(std::string url, async::Clock::duration limit);

  Socket();
  Socket(Socket&&) noexcept;
  Socket& operator=(Socket&&) noexcept;
  // Closes the connection without a closing handshake; never waits.
  ~Socket();
  explicit operator bool() const { return impl_ != nullptr; }

  // Sends one text message and waits until it is written. A cancelled `abort` token ends the
  // wait early (the write itself goes on until the socket is dropped). A fault of the program
  // while writing reaches the caller.
  asio::awaitable<Sent> send_text(std::string text, std::optional<async::CancellationToken> abort = std::nullopt);
  // Starts the closing handshake with a close frame without code or reason and returns once the
  // frame is handed to the connection (it is written in the background when another write is under
  // way); the peer's answer shows as the End event. Closing twice sends one frame.
  asio::awaitable<void> close();

  // The next incoming event, if one is there. A fault of the program in the socket's own coroutines
  // is rethrown here in place of the End event.
  std::optional<Event> poll_event();
  // Raised whenever an event arrives.
  std::shared_ptr<async::Notifier> events() const;
  // While on, each arriving pong is reported as an event; otherwise pongs are ignored.
  void report_pongs(bool on);

  struct Impl;

 private:
  explicit Socket(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace vantorra_sdk::websocket
