// The transport task: one per client, the only reader and writer of its gateway socket.
#include <exception>
#include <new>
#include <unordered_map>

#include "vantorra_sdk/detail/transport.hpp"

namespace vantorra_sdk::detail {

std::string action_id(std::uint64_t n) { return "rust-" + std::to_string(n); }

std::optional<std::uint64_t> wall_clock_ms(std::chrono::system_clock::time_point now) {
  auto since = now.time_since_epoch();
  if (since < std::chrono::system_clock::duration::zero()) return std::nullopt;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::optional<Clock::time_point> receipt_instant(std::uint64_t stamp_ms, std::uint64_t wall_ms,
                                                 Clock::time_point mono_now) {
  if (stamp_ms > wall_ms && stamp_ms - wall_ms > future_stamp_tolerance_ms) return std::nullopt;
  const std::uint64_t age_ms = wall_ms > stamp_ms ? wall_ms - stamp_ms : 0;
  // The monotonic clock reaches back to its own zero and no further.
  const auto reach = std::chrono::duration_cast<std::chrono::milliseconds>(mono_now.time_since_epoch());
  if (reach.count() < 0 || age_ms > static_cast<std::uint64_t>(reach.count())) return std::nullopt;
  return mono_now - std::chrono::milliseconds(static_cast<std::int64_t>(age_ms));
}

namespace {

enum class Final { Closed, Invalid, Failed };

// What one pass of the loop took.
struct SocketEvent {
  websocket::Event event;
};
struct CommandEvent {
  async::QueuePoll<Command> poll;
};
using Taken = std::variant<SocketEvent, CommandEvent>;

class Transport {
 public:
  Transport(websocket::Socket socket, std::string username, async::QueueReceiver<Command> commands,
            async::WatchSender<ConnectionState> state, CancellationToken abort)
      : socket_(std::move(socket)),
        username_(std::move(username)),
        commands_(std::move(commands)),
        state_(std::move(state)),
        abort_(std::move(abort)) {}

  asio::awaitable<void> run() {
    async::Select select;
    select.watch(socket_.events());
    select.watch(commands_.notifier());
    select.watch(abort_.notifier());
    while (!done_) {
      if (abort_.is_cancelled()) co_return;
      prune();
      auto from_socket = [this]() -> std::optional<Taken> {
        auto event = socket_.poll_event();
        if (!event) return std::nullopt;
        return Taken{SocketEvent{std::move(*event)}};
      };
      auto from_queue = [this]() -> std::optional<Taken> {
        auto poll = commands_.poll();
        if (!poll.ready()) return std::nullopt;
        return Taken{CommandEvent{std::move(poll)}};
      };
      std::optional<Taken> taken = async::poll_random<Taken>(from_socket, from_queue);
      if (!taken) {
        auto sleeping = select.sleep(std::nullopt);
        if (co_await std::move(sleeping) == async::Wake::Aborted) co_return;
        continue;
      }
      if (auto* s = std::get_if<SocketEvent>(&*taken)) {
        on_socket(std::move(s->event));
      } else {
        auto handling = on_command(std::move(std::get<CommandEvent>(*taken).poll));
        co_await std::move(handling);
      }
    }
  }

  // Ends the connection on a fault of this program, which observations of the cell rethrow.
  void fail(std::exception_ptr failure) { end(Final::Failed, std::move(failure)); }

 private:
  // Forget the commands whose dispatcher stopped waiting.
  void prune() {
    std::erase_if(pending_, [](const auto& entry) { return entry.second.receiver_gone(); });
  }

  void on_socket(websocket::Event event) {
    switch (event.kind) {
      case websocket::Event::Kind::Text: return on_text(event.data);
      case websocket::Event::Kind::Pong: return;
      case websocket::Event::Kind::Binary:
      case websocket::Event::Kind::End: return end(Final::Closed);
    }
  }

  void on_text(const std::string& text) {
    auto message = protocol::GatewayMessage::parse(text);
    if (!message) return end(Final::Invalid);
    std::visit(
        [this](auto& m) {
          using M = std::decay_t<decltype(m)>;
          if constexpr (std::is_same_v<M, protocol::GatewayMessage::State>) {
            on_state(std::move(m));
          } else if constexpr (std::is_same_v<M, protocol::GatewayMessage::Result>) {
            auto it = pending_.find(m.action_id);
            if (it == pending_.end()) return;
            auto reply = std::move(it->second);
            pending_.erase(it);
            reply.send(m.result.success ? Reply{} : Reply(unexpected(Error::Rejected())));
          } else if constexpr (std::is_same_v<M, protocol::GatewayMessage::Error>) {
            end(Final::Closed);
          } else if constexpr (std::is_same_v<M, protocol::GatewayMessage::Connected>) {
            end(Final::Invalid);
          }
          // Info is ignored.
        },
        message->kind);
  }

  void on_state(protocol::GatewayMessage::State message) {
    if (!message.state.validate()) return end(Final::Invalid);
    auto wall_ms = wall_clock_ms(std::chrono::system_clock::now());
    if (!wall_ms) return end(Final::Invalid);
    auto received = receipt_instant(message.state_received_at, *wall_ms, Clock::now());
    if (!received) return end(Final::Invalid);
    auto snapshot = std::make_unique<Snapshot>(Snapshot{std::move(message.state), *received});
    if (!state_.send(ConnectionState{ConnectionState::Ready{std::move(snapshot)}})) end(Final::Closed);
  }

  asio::awaitable<void> on_command(async::QueuePoll<Command> poll) {
    if (!poll.value) {
      end(Final::Closed);  // the client is gone
      co_return;
    }
    Command command = std::move(*poll.value);
    if (command.reply.receiver_gone()) co_return;  // its dispatcher gave up while it was queued
    const std::string id = action_id(++counter_);
    std::string text;
    try {
      text = protocol::write(
          protocol::CommandMessage{username_, id, protocol::action_timeout_ms,
                                   protocol::ActionWithReason{std::move(command.action), "Rust agent"}});
    } catch (const std::bad_alloc&) {
      // The writer fails on nothing else.
      command.reply.send(unexpected(Error::Protocol("command serialization failed")));
      end(Final::Invalid);
      co_return;
    }
    // From here the reply waits with the others, so that however the send ends, end() answers it.
    pending_.emplace(id, std::move(command.reply));
    auto sending = socket_.send_text(std::move(text), abort_);
    websocket::Sent sent = co_await std::move(sending);
    switch (sent) {
      case websocket::Sent::Done: break;
      case websocket::Sent::Failed: end(Final::Closed); break;
      case websocket::Sent::Aborted: done_ = true; break;
    }
  }

  // Ends the connection for good. An aborted task publishes nothing and leaves the waiting
  // replies to find their slots dropped.
  void end(Final final, std::exception_ptr failure = nullptr) {
    if (ended_) return;
    ended_ = true;
    done_ = true;
    if (abort_.is_cancelled()) return;
    switch (final) {
      case Final::Closed: state_.send(ConnectionState{ConnectionState::Closed{}}); break;
      case Final::Invalid: state_.send(ConnectionState{ConnectionState::Invalid{}}); break;
      case Final::Failed: state_.send(ConnectionState{ConnectionState::Failed{std::move(failure)}}); break;
    }
    // Waiting dispatchers of a failed task find their replies dropped and the fault in the cell.
    if (final != Final::Failed)
      for (auto& [id, reply] : pending_) reply.send(unexpected(Error::Disconnected()));
    pending_.clear();
    state_.close();
    commands_.close();
    socket_ = websocket::Socket();
  }

  websocket::Socket socket_;
  std::string username_;
  async::QueueReceiver<Command> commands_;
  async::WatchSender<ConnectionState> state_;
  CancellationToken abort_;
  std::unordered_map<std::string, async::OneShotSender<Reply>> pending_;
  std::uint64_t counter_ = 0;
  bool done_ = false;
  bool ended_ = false;
};

}  // namespace

asio::awaitable<void> run_transport(websocket::Socket socket, std::string username,
                                    async::QueueReceiver<Command> commands, async::WatchSender<ConnectionState> state,
                                    CancellationToken abort) {
  Transport transport(std::move(socket), std::move(username), std::move(commands), std::move(state), std::move(abort));
  try {
    auto running = transport.run();
    co_await std::move(running);
  } catch (...) {
    // Nothing the socket does throws (its faults are events); this is a fault of the program,
    // handed on to the operations that use the connection.
    transport.fail(std::current_exception());
  }
}

}  // namespace vantorra_sdk::detail
