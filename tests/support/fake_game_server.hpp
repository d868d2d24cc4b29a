#pragma once
// A fake game server on one HTTPS origin (127.0.0.1, any free port): the web interface's ticket
// endpoint POST /api/client-ticket, its activity endpoint POST /api/activity and the wss gateway at
// /gateway. Its gateway has a game client
// attached once the fake browser has opened this server's session page with the ticket it issued,
// which is what a person signing in through the browser brings about.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fake_gateway.hpp"
#include "http_exchange.hpp"
#include "server_process.hpp"
#include "test_ca.hpp"

namespace vantorra_test {

class FakeGameServer {
 public:
  struct Options {
    ServerCertificate certificate;
    std::string bot = "rustbot";
    std::string username = "rustbot";
    std::string password = "correct-horse1";
    // Replaces the ticket endpoint's own answer (refusals, redirects, stalls, bad tickets).
    std::function<HttpReply(const HttpExchange&)> ticket_reply;
    std::shared_ptr<GatewayWorld> world;  // default: a WorldSim of default_state()
  };

  explicit FakeGameServer(Options options);
  FakeGameServer(const FakeGameServer&) = delete;
  FakeGameServer& operator=(const FakeGameServer&) = delete;

  std::string origin() const;       // https://127.0.0.1:<port>
  std::string gateway_url() const;  // wss://127.0.0.1:<port>/gateway
  const std::string& ticket() const { return ticket_; }
  // The page the browser is to open: origin, bot and the issued ticket.
  std::string session_url() const;

  // Writes an executable `xdg-open` into `dir`. Given exactly one argument, this server's session
  // page, it attaches the game client and exits 0; given anything else it appends its arguments to
  // `dir`/refused and exits 1.
  void install_browser(const std::string& dir) const;
  bool browser_opened() const;

  // Plain HTTP requests but the activity pushes, in order.
  std::vector<HttpExchange> requests() const;
  // The activity pushes, in order; each is answered 204.
  std::vector<HttpExchange> activity() const;
  // Connections that completed the WebSocket handshake.
  std::size_t gateway_connections() const;
  FakeGateway& gateway() { return *gateway_; }

 private:
  std::optional<HttpReply> serve(const HttpExchange& ex);

  Options options_;
  std::string ticket_;
  TempDir state_;  // holds the browser's signal file
  std::string signal_;
  mutable std::mutex mutex_;
  std::vector<HttpExchange> seen_;
  std::vector<HttpExchange> activity_;
  std::unique_ptr<FakeGateway> gateway_;  // last: its thread stops before the rest goes
};

}  // namespace vantorra_test
