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
#include "vantorra_sdk/detail/abort_on_drop.hpp"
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
namespace detail {
struct ConnectionState;
struct Command;
struct ClientAccess;
}  // namespace detail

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

// What connecting needs of an account's settings.
struct ConnectTarget {
  std::string gateway_url;
  std::string username;
  nlohmann::json credentials;  // {"password", "username"}
  std::filesystem::path collision_path;

  static ConnectTarget of(const config::Config& config);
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

  Client(Client&&) noexcept;
  Client& operator=(Client&& other) noexcept;
  // Aborts the transport task: the socket is dropped without a closing handshake, nothing is
  // published, and waiting replies see their slots closed. Never waits.
  ~Client();

 private:
  friend struct detail::ClientAccess;
  Client(async::QueueSender<detail::Command> commands, async::WatchReceiver<detail::ConnectionState> state,
         detail::AbortOnDrop task, std::shared_ptr<const routing::Map> map, Timings timings);

  asio::awaitable<Result<void>> dispatch_once(protocol::Action action);
  asio::awaitable<Result<types::State>> wait_once(Clock::duration limit,
                                                  std::function<bool(const types::State&)> condition);

  // Members go in reverse order: the task is aborted before the cell's reader and the queue's
  // sender are released, so that it stops instead of ending the connection on their account.
  std::shared_ptr<const routing::Map> map_;
  CancellationToken cancellation_;
  async::WatchReceiver<detail::ConnectionState> state_;
  async::QueueSender<detail::Command> commands_;
  detail::AbortOnDrop task_;
  Timings timings_;
};

}  // namespace vantorra_sdk
