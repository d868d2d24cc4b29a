#pragma once
// One live connection to the gateway for one account: connecting and authenticating, the
// transport task that owns the socket, fresh observations, dispatch with acknowledgement,
// waiting for effects under cancellation, and the bounded observation for tool answers.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "vantorra_sdk/account/config.hpp"
#include "vantorra_sdk/client/async.hpp"
#include "vantorra_sdk/client/websocket.hpp"
#include "vantorra_sdk/world/error.hpp"
#include "vantorra_sdk/world/outcome.hpp"
#include "vantorra_sdk/world/protocol.hpp"
#include "vantorra_sdk/world/types.hpp"

namespace vantorra_sdk {

namespace routing {
class Map;
struct Tile;
}  // namespace routing
namespace actions {
enum class Direction : std::uint8_t;
}

namespace asio = boost::asio;
using async::CancellationToken;
using Clock = async::Clock;

// The time limits of connecting and of the client's operations.
struct Timings {
  Clock::duration connect = std::chrono::seconds(10);         // TCP, TLS and handshake
  Clock::duration authentication = std::chrono::seconds(10);  // for the answer to the login
  Clock::duration close_wait = std::chrono::seconds(1);       // for the gateway's reaction to our close
  Clock::duration first_observation = std::chrono::seconds(75);
  Clock::duration in_game = std::chrono::seconds(20);          // for an in-game state with a player
  Clock::duration acknowledgement = std::chrono::seconds(11);  // of a dispatched action
  Clock::duration freshness = std::chrono::seconds(5);         // a state this old is still usable

  // Limits of the game actions.
  Clock::duration segment_wait = std::chrono::seconds(15);  // for standing on a walk segment's end
  Clock::duration route = std::chrono::seconds(120);        // for a whole walked route
  Clock::duration door_wait = std::chrono::seconds(12);     // for a door to stop offering "open"
  Clock::duration dialog_wait = std::chrono::seconds(8);    // for the dialogue to change
  Clock::duration transfer_wait = std::chrono::seconds(8);  // for one bank batch to show
  Clock::duration modal_wait = std::chrono::seconds(5);     // for the modal to close
  Clock::duration tab_wait = std::chrono::seconds(5);       // for the chosen tab to show as active
  Clock::duration design_wait = std::chrono::seconds(5);    // for the designer to show the chosen design
  Clock::duration accept_wait = std::chrono::seconds(8);    // for the designer to close once accepted
  Clock::duration pickup_wait = std::chrono::seconds(12);   // for a picked-up item to reach the inventory
  Clock::duration logs_wait = std::chrono::seconds(45);     // for chopped logs to arrive
  Clock::duration bank_wait = std::chrono::seconds(15);     // for the bank panel to open
};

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
  std::variant<Waiting, Ready, Closed, Invalid> value;
};

// The transport task's answer to one command: success, or why not.
using Reply = Result<void>;

// One item of the command queue.
struct Command {
  protocol::Action action;
  async::OneShotSender<Reply> reply;
};

// What connecting needs of an account's settings.
struct ConnectTarget {
  std::string gateway_url;
  std::string username;
  nlohmann::json credentials;  // {"password", "username"}
  std::filesystem::path collision_path;

  static ConnectTarget of(const config::Config& config);
};

// The "sdk_connect" message: the credentials with "mode" and "type" added, keys in order.
std::string authentication_message(const nlohmann::json& credentials);

// Reads incoming items until one decides the authentication: whether a game client is attached,
// or the error. Past the deadline it fails with the "authentication" timeout.
asio::awaitable<Result<bool>> authenticate(websocket::Socket& socket, async::Deadline deadline = std::nullopt);

// The transport task: the only reader and writer of the socket once authenticated. It publishes
// accepted states into the cell, sends queued commands tagged "rust-<n>" and completes their
// replies; it ends the connection for good on the first fault, publishing Closed or Invalid.
// A cancelled `abort` makes it stop at once, publishing nothing.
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
// What an observation of the cell gives at `now`: a copy of a fresh state, or the error.
Result<types::State> observe_state(const ConnectionState& state, Clock::time_point now, Clock::duration freshness);
// The bounded view of a state: long lists and texts cut, "observationTotals" added.
nlohmann::json bounded_view(types::State state);

// Stops a transport task when dropped.
class TaskHandle {
 public:
  TaskHandle() = default;
  explicit TaskHandle(CancellationToken abort) : abort_(std::move(abort)) {}
  TaskHandle(TaskHandle&& other) noexcept : abort_(std::move(other.abort_)) { other.abort_.reset(); }
  TaskHandle& operator=(TaskHandle&& other) noexcept {
    if (this != &other) {
      abort();
      abort_ = std::move(other.abort_);
      other.abort_.reset();
    }
    return *this;
  }
  ~TaskHandle() { abort(); }
  void abort() {
    if (abort_) abort_->cancel();
    abort_.reset();
  }

 private:
  std::optional<CancellationToken> abort_;
};

class Client {
 public:
  // Connects to the account's gateway, authenticates and waits for an in-game state with a
  // player. Without `wait_for_client`, a gateway reporting no game client gives NoGameClient.
  static asio::awaitable<Result<Client>> connect_mode(config::Config config, bool wait_for_client,
                                                      Timings timings = {});
  static asio::awaitable<Result<Client>> attach(config::Config config, Timings timings = {});
  // The same for settings given directly.
  static asio::awaitable<Result<Client>> connect_to(ConnectTarget target, bool wait_for_client, Timings timings = {});

  // A copy of the latest state if the connection is usable and the state fresh. Never waits.
  Result<types::State> observe() const;
  // Sends one action and waits for the gateway's acknowledgement.
  asio::awaitable<Result<void>> dispatch(protocol::Action action);
  // Dispatches; success is the unconfirmed outcome.
  asio::awaitable<Result<types::Outcome>> raw(protocol::Action action);
  // The first observed state for which the condition holds, within the limit.
  asio::awaitable<Result<types::State>> wait(Clock::duration limit, std::function<bool(const types::State&)> condition);
  // An observation written as JSON with its long parts cut.
  Result<nlohmann::json> bounded_observation() const;

  // --- game actions -----------------------------------------------------------------------
  // Closes an open modal interface and waits until none is open.
  asio::awaitable<Result<types::Outcome>> close_modal();
  // Chooses the option with this index of the open dialogue (0 continues one without options)
  // and waits until the dialogue changes.
  asio::awaitable<Result<types::Outcome>> dialog(std::int32_t index);
  // Continues an open dialogue that offers no real choice; nothing to do without one.
  asio::awaitable<Result<void>> dismiss();
  // The observed state, when no modal is open and the inventory slot holds an item.
  Result<types::State> require_item_slot(std::int32_t slot) const;
  // Walks a collision-map route to within `tolerance` of the tile, opening doors on the way.
  asio::awaitable<Result<types::Outcome>> walk_to(std::int32_t x, std::int32_t z, std::uint32_t tolerance);
  // Opens the doors that the path from the character through these tiles passes.
  asio::awaitable<Result<void>> open_route_doors(std::vector<routing::Tile> segment);
  // Moves one kind of item between the inventory and the open bank in confirmed batches.
  asio::awaitable<Result<types::Outcome>> transfer(std::int32_t item_id, types::TransferAmount amount,
                                                   actions::Direction direction);

  // Interface controls. Confirmed: the tab shows as active; the designer shows the design; the
  // designer has closed. The others report the click as dispatched.
  asio::awaitable<Result<types::Outcome>> set_tab(std::int32_t index);
  // With an option, on one of the component's slots; without one, as a button.
  asio::awaitable<Result<types::Outcome>> component(std::int32_t component_id, std::optional<std::int32_t> option_index,
                                                    std::int32_t slot);
  asio::awaitable<Result<types::Outcome>> design_character(bool male, std::array<std::int32_t, 7> body,
                                                           std::array<std::int32_t, 5> colors);
  asio::awaitable<Result<types::Outcome>> accept_design();
  // Casts the spell of a magic-tab button on a nearby NPC.
  asio::awaitable<Result<types::Outcome>> spell_on_npc(std::int32_t npc_index, std::int32_t spell_component);
  // Takes off what the equipment slot holds.
  asio::awaitable<Result<types::Outcome>> remove_equipment(std::int32_t index);
  // Clicks the logout button; whether the game then logs out is not watched.
  asio::awaitable<Result<types::Outcome>> logout();
  // Refused inside the tutorial area, confirmed outside it; never sends anything.
  asio::awaitable<Result<types::Outcome>> skip_tutorial();

  // Items, objects and NPCs, found by what the observation publishes of them; options by opIndex.
  // Picks up a ground item and waits until the inventory holds more of its id.
  asio::awaitable<Result<types::Outcome>> pickup_item(std::int32_t x, std::int32_t z, std::int32_t item_id);
  asio::awaitable<Result<types::Outcome>> use_item_on_loc(std::int32_t item_slot, std::int32_t x, std::int32_t z,
                                                          std::int32_t loc_id);
  asio::awaitable<Result<types::Outcome>> use_item_on_npc(std::int32_t item_slot, std::int32_t npc_index);
  asio::awaitable<Result<types::Outcome>> use_item_on_item(std::int32_t source_slot, std::int32_t target_slot);
  asio::awaitable<Result<types::Outcome>> interact_loc(std::int32_t x, std::int32_t z, std::int32_t loc_id,
                                                       std::int32_t option_index);
  asio::awaitable<Result<types::Outcome>> interact_npc(std::int32_t npc_index, std::int32_t option_index);
  // Chooses an option of an inventory item, or without one drops it.
  asio::awaitable<Result<types::Outcome>> inventory_action(std::int32_t slot, std::optional<std::int32_t> option_index);

  // Moves the item into the open bank; `transfer` towards the bank.
  asio::awaitable<Result<types::Outcome>> deposit(std::int32_t item_id, types::TransferAmount amount);
  // Moves the item out of the open bank; `transfer` towards the inventory.
  asio::awaitable<Result<types::Outcome>> withdraw(std::int32_t item_id, types::TransferAmount amount);
  // Cuts the nearest reachable tree and waits until its logs are in the inventory.
  asio::awaitable<Result<types::Outcome>> chop_tree();
  // Uses a nearby bank booth or banker and waits until the bank panel is open.
  asio::awaitable<Result<types::Outcome>> open_bank();
  // ------------------------------------------------------------------------------------------

  CancellationToken cancellation_token() const { return cancellation_; }
  void set_cancellation_token(CancellationToken token) { cancellation_ = std::move(token); }

  // The collision map loaded when connecting.
  const routing::Map& map() const { return *map_; }
  const Timings& timings() const { return timings_; }

  Client(Client&&) noexcept = default;
  Client& operator=(Client&& other) noexcept;
  // Aborts the transport task: the socket is dropped without a closing handshake, nothing is
  // published, and waiting replies see their slots closed. Never waits.
  ~Client() = default;

  // Builds a client around the ends of a running transport task.
  Client(async::QueueSender<Command> commands, async::WatchReceiver<ConnectionState> state, TaskHandle task,
         std::shared_ptr<const routing::Map> map, Timings timings);

 private:
  asio::awaitable<Result<void>> dispatch_once(protocol::Action action);
  asio::awaitable<Result<types::State>> wait_once(Clock::duration limit,
                                                  std::function<bool(const types::State&)> condition);

  // Members go in reverse order: the task is aborted before the cell's reader and the queue's
  // sender are released, so that it stops instead of ending the connection on their account.
  std::shared_ptr<const routing::Map> map_;
  CancellationToken cancellation_;
  async::WatchReceiver<ConnectionState> state_;
  async::QueueSender<Command> commands_;
  TaskHandle task_;
  Timings timings_;
};

}  // namespace vantorra_sdk
