#pragma once
// A client whose transport task is the test: its command queue and its state cell are held here,
// so a test answers commands and publishes states itself.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

#include "vantorra_sdk/client/client.hpp"
#include "vantorra_sdk/detail/transport.hpp"

namespace vantorra_test {

// An in-game state at `tick`: the player outside the tutorial area, no dialogue, no modal.
inline vantorra_sdk::types::State state_at(std::int64_t tick) {
  vantorra_sdk::types::State s;
  s.tick = tick;
  s.in_game = true;
  s.player = vantorra_sdk::types::Player{.name = "bot", .world_x = 3222, .world_z = 3218, .max_hp = 10};
  return s;
}

// The cell's value for that state, received `age` ago.
inline vantorra_sdk::detail::ConnectionState ready(std::int64_t tick,
                                                   vantorra_sdk::Clock::duration age = std::chrono::seconds(0)) {
  using vantorra_sdk::detail::ConnectionState;
  using vantorra_sdk::detail::Snapshot;
  return ConnectionState{ConnectionState::Ready{
      std::make_unique<Snapshot>(Snapshot{state_at(tick), vantorra_sdk::Clock::now() - age})}};
}

struct HeldClient {
  using Command = vantorra_sdk::detail::Command;
  using ConnectionState = vantorra_sdk::detail::ConnectionState;

  explicit HeldClient(ConnectionState initial, vantorra_sdk::Timings timings = {}) {
    auto [commands_tx, commands_rx] = vantorra_sdk::async::make_queue<Command>();
    auto [state_tx, state_rx] = vantorra_sdk::async::make_watch(std::move(initial));
    client.emplace(vantorra_sdk::detail::ClientAccess::make(std::move(commands_tx), std::move(state_rx),
                                                            vantorra_sdk::detail::AbortOnDrop(), nullptr, timings));
    commands.emplace(std::move(commands_rx));
    cell.emplace(std::move(state_tx));
  }

  // The command the client queued, waiting for it; the limit is long beside a loaded machine, so
  // only a command that never comes reaches it.
  std::optional<Command> take_command() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      auto poll = commands->poll();
      if (poll.value) return std::move(poll.value);
      if (std::chrono::steady_clock::now() >= until) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  std::optional<vantorra_sdk::Client> client;
  std::optional<Command> held;  // a command taken off the queue and kept unanswered
  std::optional<vantorra_sdk::async::QueueReceiver<Command>> commands;
  std::optional<vantorra_sdk::async::WatchSender<ConnectionState>> cell;
};

}  // namespace vantorra_test
