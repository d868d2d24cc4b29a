// Connecting: the collision map, the socket, authentication, the transport task and the waits for
// a first and an in-game observation.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>
#include <nlohmann/json.hpp>

#include "vantorra_sdk/client/client.hpp"
#include "vantorra_sdk/detail/transport.hpp"
#include "vantorra_sdk/json/json.hpp"
#include "vantorra_sdk/routing/routing.hpp"

namespace vantorra_sdk {

// Gathers the four connection inputs from the config: gateway URL, username, login credentials and
// collision map path.
ConnectTarget ConnectTarget::of(const config::Config& config) {
  return ConnectTarget{config.gateway_url(), config.username(), config.login_credentials(), config.collision_path()};
}

namespace detail {

// The credentials are copied and type and mode are set afterwards, so those two keys override any
// same-named entries in the credentials.
std::string authentication_message(const nlohmann::json& credentials) {
  nlohmann::json message = credentials;
  message["type"] = "sdk_connect";
  message["mode"] = "control";
  return json::write(message);
}

// Reads events until the first deciding one: a successful Connected yields whether a game client
// is attached (a missing flag counts as attached), while a failed Connected or an Error means an
// authentication failure.
asio::awaitable<Result<bool>> authenticate(websocket::Socket& socket, async::Deadline deadline) {
  using Kind = websocket::Event::Kind;
  socket.report_pongs(true);
  // Pong reporting is switched off on every exit from this coroutine, exceptions included, once
  // authentication is decided.
  struct StopReporting {
    websocket::Socket& socket;
    ~StopReporting() { socket.report_pongs(false); }
  } stop_reporting{socket};
  for (;;) {
    auto poll = [&socket] { return socket.poll_event(); };
    auto waiting = async::wait_for<websocket::Event>(socket.events(), poll, deadline);
    async::Waited<websocket::Event> waited = co_await std::move(waiting);
    if (!waited.value) {
      // An expired deadline is a timeout and any other empty wake counts as cancellation; in both
      // cases nothing has been dispatched yet.
      if (waited.reason == async::Wake::Deadline)
        co_return unexpected(Error::Timeout("authentication", Effect::NotDispatched));
      co_return unexpected(Error::Cancelled(Effect::NotDispatched));
    }
    // Pings were answered by the socket with the same payload; anything else decides.
    if (waited.value->kind != Kind::Text) co_return unexpected(Error::Disconnected());
    auto message = protocol::GatewayMessage::parse(waited.value->data);
    if (!message) co_return unexpected(Error::Protocol("invalid authentication message"));
    if (auto* connected = std::get_if<protocol::GatewayMessage::Connected>(&message->kind)) {
      if (!connected->success) co_return unexpected(Error::Authentication());
      co_return connected->client_attached.value_or(true);
    }
    if (std::holds_alternative<protocol::GatewayMessage::Error>(message->kind))
      co_return unexpected(Error::Authentication());
    co_return unexpected(Error::Protocol("unexpected message before authentication"));
  }
}

}  // namespace detail

using detail::Command;
using detail::ConnectionState;

namespace {

// A load failure is passed through unchanged; a loaded map is moved into a shared const pointer
// the client keeps.
Result<std::shared_ptr<const routing::Map>> load_map(const std::filesystem::path& path) {
  auto map = routing::Map::load(path);
  if (!map) return unexpected(std::move(map.error()));
  return std::make_shared<const routing::Map>(std::move(*map));
}

bool in_game_with_player(const types::State& state) { return state.in_game && state.player.has_value(); }

}  // namespace

asio::awaitable<Result<Client>> Client::connect_mode(config::Config config, bool wait_for_client, Timings timings) {
  ConnectTarget target = ConnectTarget::of(config);
  auto connecting = connect_to(std::move(target), wait_for_client, timings);
  co_return co_await std::move(connecting);
}

// attach is connect_mode with wait_for_client fixed to true.
asio::awaitable<Result<Client>> Client::attach(config::Config config, Timings timings) {
  auto connecting = connect_mode(std::move(config), true, timings);
  co_return co_await std::move(connecting);
}

// Runs the steps in order: map, socket, login, authentication, transport task, first observation,
// in-game observation; the first step that fails returns its error.
asio::awaitable<Result<Client>> Client::connect_to(ConnectTarget target, bool wait_for_client, Timings timings) {
  try {
    auto map = load_map(target.collision_path);
    if (!map) co_return unexpected(std::move(map.error()));

    auto opening = websocket::Socket::open(target.gateway_url, timings.connect);
    Result<websocket::Socket> opened = co_await std::move(opening);
    if (!opened) co_return unexpected(std::move(opened.error()));
    websocket::Socket socket = std::move(*opened);
    // A pong is an answer to the login like any other item, even one that comes before the
    // login has been written out.
    socket.report_pongs(true);

    auto sending = socket.send_text(detail::authentication_message(target.credentials));
    if (co_await std::move(sending) != websocket::Sent::Done) co_return unexpected(Error::Disconnected());

    auto authenticating = detail::authenticate(socket, Clock::now() + timings.authentication);
    Result<bool> attached = co_await std::move(authenticating);
    if (!attached) co_return unexpected(std::move(attached.error()));

    // The gateway reports no attached game client and the caller will not wait for one, so the
    // socket is closed and NoGameClient returned.
    if (!*attached && !wait_for_client) {
      // Say goodbye, give the gateway a moment to react, and go. The moment starts once the close
      // frame is out, however long the socket's strand takes to get to it.
      auto closing = socket.close();
      co_await std::move(closing);
      auto poll = [&socket] { return socket.poll_event(); };
      auto reacting = async::wait_for<websocket::Event>(socket.events(), poll, Clock::now() + timings.close_wait);
      // The outcome of this wait is ignored; it only bounds how long the gateway is given after
      // the close.
      co_await std::move(reacting);
      co_return unexpected(Error::NoGameClient());
    }

    auto [commands_tx, commands_rx] = async::make_queue<Command>();
    // The cell starts as Waiting, which is how the loop below tells that no first gateway state
    // has arrived.
    auto [state_tx, state_rx] = async::make_watch<ConnectionState>(ConnectionState{ConnectionState::Waiting{}});
    CancellationToken abort;
    asio::any_io_executor executor = co_await asio::this_coro::executor;
    // The transport is detached on its own strand; the client reaches it only through the command
    // queue, the state cell and the abort token it holds in AbortOnDrop.
    asio::co_spawn(
        async::new_strand(executor),
        detail::run_transport(std::move(socket), target.username, std::move(commands_rx), std::move(state_tx), abort),
        asio::detached);
    Client client(std::move(commands_tx), std::move(state_rx), detail::AbortOnDrop(abort), std::move(*map), timings);

    // The deadline is fixed before the loop, so repeated changes do not extend it.
    const Clock::time_point first_deadline = Clock::now() + timings.first_observation;
    for (;;) {
      bool waiting = client.state_.look(
          [](const ConnectionState& s) { return std::holds_alternative<ConnectionState::Waiting>(s.value); });
      // Any state other than Waiting ends this loop, including Closed, Invalid or Failed, which
      // the wait below then reports through observe.
      if (!waiting) break;
      auto changing = client.state_.changed(first_deadline);
      async::Waited<async::WatchChange> changed = co_await std::move(changing);
      if (!changed.value) {
        if (changed.reason == async::Wake::Deadline)
          co_return unexpected(Error::Timeout("first observation", Effect::NotDispatched));
        co_return unexpected(Error::Cancelled(Effect::NotDispatched));
      }
      if (*changed.value == async::WatchChange::Closed) co_return unexpected(Error::Disconnected());
    }

    // The first state is not enough: the client waits up to timings.in_game for the state to be in
    // game with a player.
    auto waiting = client.wait(timings.in_game, in_game_with_player);
    Result<types::State> in_game = co_await std::move(waiting);
    if (!in_game) co_return unexpected(std::move(in_game.error()));
    co_return std::move(client);
  } catch (const boost::system::system_error& e) {
    // Only an Asio abort becomes a result here; any other system_error propagates.
    if (!detail::is_aborted(e)) throw;
    // A caller cancelled through Asio; whatever was built is gone.
    co_return unexpected(Error::Disconnected());
  }
}

}  // namespace vantorra_sdk
