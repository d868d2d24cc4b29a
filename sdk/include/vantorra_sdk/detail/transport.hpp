#pragma once
// The plumbing between a client and its transport task: the connection-state cell's value, the
// command queue's items, authentication, the task itself and the rules it follows. The library's
// own sources and the tests use it; the client's users do not need it.
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <nlohmann/json_fwd.hpp>

#include "vantorra_sdk/client/async.hpp"
#include "vantorra_sdk/client/client.hpp"
#include "vantorra_sdk/detail/abort_on_drop.hpp"
#include "vantorra_sdk/detail/websocket.hpp"
#include "vantorra_sdk/world/error.hpp"
#include "vantorra_sdk/world/protocol.hpp"
#include "vantorra_sdk/world/types.hpp"

namespace vantorra_sdk::detail {

// How far ahead of the local wall clock a receipt stamp may lie.
inline constexpr std::uint64_t future_stamp_tolerance_ms = 1000;

// A validated state and the monotonic instant that corresponds to the gateway's receipt stamp.
struct Snapshot {
  types::State state;
  Clock::time_point received;
};

// The value of the connection-state cell.
struct ConnectionState {
  struct Waiting {};  // connected and authenticated, no state yet
  struct Ready {      // a validated state is available
    std::unique_ptr<Snapshot> snapshot;
  };
  struct Closed {};   // the connection ended
  struct Invalid {};  // the connection ended on a malformed or invalid message
  struct Failed {     // the transport task ended on a fault of this program, kept to be rethrown
    std::exception_ptr failure;
  };
  std::variant<Waiting, Ready, Closed, Invalid, Failed> value;
};

// The transport task's answer to one command: success, or why not.
using Reply = Result<void>;

// One item of the command queue.
struct Command {
  protocol::Action action;
  async::OneShotSender<Reply> reply;
};

// Builds a client around the ends of a running transport task (or of a test that plays it).
struct ClientAccess {
  static Client make(async::QueueSender<Command> commands, async::WatchReceiver<ConnectionState> state,
                     AbortOnDrop task, std::shared_ptr<const routing::Map> map, Timings timings) {
    return Client(std::move(commands), std::move(state), std::move(task), std::move(map), timings);
  }
};

// The "sdk_connect" message: the credentials with "mode" and "type" added, keys in order.
std::string authentication_message(const nlohmann::json& credentials);

// Reads incoming items until one decides the authentication: whether a game client is attached,
// or the error. Past the deadline it fails with the "authentication" timeout.
asio::awaitable<Result<bool>> authenticate(websocket::Socket& socket, async::Deadline deadline = std::nullopt);

// The transport task: the only reader and writer of the socket once authenticated. It publishes
// accepted states into the cell, sends queued commands tagged "rust-<n>" and completes their
// replies; it ends the connection for good on the first fault, publishing Closed or Invalid (or
// Failed, for a fault of its own). A cancelled `abort` makes it stop at once, publishing nothing.
asio::awaitable<void> run_transport(websocket::Socket socket, std::string username,
                                    async::QueueReceiver<Command> commands, async::WatchSender<ConnectionState> state,
                                    CancellationToken abort);

// --- rules kept apart so they can be checked on their own ------------------------------------

// The action id of the n-th command of a connection.
std::string action_id(std::uint64_t n);
// The wall clock as milliseconds since the Unix epoch, none before the epoch.
std::optional<std::uint64_t> wall_clock_ms(std::chrono::system_clock::time_point now);
// The monotonic instant of a receipt stamp, given the wall clock and the monotonic clock read
// together; none when the state must end the connection as invalid (stamped more than the
// tolerance ahead, or further back than the monotonic clock reaches).
std::optional<Clock::time_point> receipt_instant(std::uint64_t stamp_ms, std::uint64_t wall_ms,
                                                 Clock::time_point mono_now);
// A state received at `received` is usable at `now` while at most `freshness` old.
bool is_fresh(Clock::time_point received, Clock::time_point now, Clock::duration freshness);
// Rethrows the fault of a transport task that failed; nothing for any other state.
void rethrow_failure(const ConnectionState& state);

// An Asio cancellation of the awaiting coroutine, as opposed to any other exception.
inline bool is_aborted(const boost::system::system_error& e) {
  return e.code() == boost::asio::error::operation_aborted;
}
// What an observation of the cell gives at `now`: a copy of a fresh state, or the error. A
// failed transport task's fault is rethrown.
Result<types::State> observe_state(const ConnectionState& state, Clock::time_point now, Clock::duration freshness);
// The bounded view of a state: long lists and texts cut, "observationTotals" added.
nlohmann::json bounded_view(types::State state);

}  // namespace vantorra_sdk::detail
