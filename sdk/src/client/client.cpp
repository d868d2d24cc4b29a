// The client's operations: observe, dispatch, raw and wait.
#include "vantorra_sdk/client/client.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <nlohmann/json.hpp>

#include "vantorra_sdk/detail/transport.hpp"

namespace vantorra_sdk {

namespace detail {

// An age exactly equal to freshness still counts; with freshness 5 s, a snapshot received 5 s ago
// passes and one received 6 s ago fails.
bool is_fresh(Clock::time_point received, Clock::time_point now, Clock::duration freshness) {
  return now - received <= freshness;
}

// A fault published by the transport task comes back out as an exception, not as an Error result.
void rethrow_failure(const ConnectionState& state) {
  if (const auto* failed = std::get_if<ConnectionState::Failed>(&state.value)) std::rethrow_exception(failed->failure);
}

// The order of checks decides which error wins: a published fault throws first, then an invalid
// message, then no snapshot, then staleness.
Result<types::State> observe_state(const ConnectionState& state, Clock::time_point now, Clock::duration freshness) {
  rethrow_failure(state);
  if (std::holds_alternative<ConnectionState::Invalid>(state.value))
    return unexpected(Error::Protocol("malformed or invalid gateway message"));
  const auto* ready = std::get_if<ConnectionState::Ready>(&state.value);
  // Any state other than Ready, or a Ready with no snapshot yet, reads as disconnected.
  if (ready == nullptr || !ready->snapshot) return unexpected(Error::Disconnected());
  if (!is_fresh(ready->snapshot->received, now, freshness)) return unexpected(Error::StaleState());
  return ready->snapshot->state;
}

}  // namespace detail

using detail::Command;
using detail::ConnectionState;
using detail::Reply;

using detail::is_aborted;

Client::Client(async::QueueSender<Command> commands, async::WatchReceiver<ConnectionState> state,
               detail::AbortOnDrop task, std::shared_ptr<const routing::Map> map, Timings timings)
    : map_(std::move(map)),
      state_(std::move(state)),
      commands_(std::move(commands)),
      task_(std::move(task)),
      timings_(timings) {}

Client::Client(Client&&) noexcept = default;
Client::~Client() = default;

// Aborts this client's own transport task before taking over the other's, so the replaced
// connection is not left running with no owner.
Client& Client::operator=(Client&& other) noexcept {
  if (this != &other) {
    task_.abort();
    task_ = std::move(other.task_);
    commands_ = std::move(other.commands_);
    state_ = std::move(other.state_);
    cancellation_ = std::move(other.cancellation_);
    map_ = std::move(other.map_);
    timings_ = other.timings_;
  }
  return *this;
}

Result<types::State> Client::observe() const {
  const Clock::duration freshness = timings_.freshness;
  // The time is read inside look, so freshness is measured at the moment of the call against the
  // current cell value.
  return state_.look(
      [freshness](const ConnectionState& s) { return detail::observe_state(s, Clock::now(), freshness); });
}

// An Asio cancellation thrown out of dispatch_once becomes a Cancelled result; any other
// system_error propagates.
asio::awaitable<Result<void>> Client::dispatch(protocol::Action action) {
  try {
    auto dispatching = dispatch_once(std::move(action));
    co_return co_await std::move(dispatching);
  } catch (const boost::system::system_error& e) {
    if (!is_aborted(e)) throw;
    // A caller cancelled through Asio; the action may have gone out.
    co_return unexpected(Error::Cancelled(Effect::Unknown));
  }
}

asio::awaitable<Result<void>> Client::dispatch_once(protocol::Action action) {
  // Nothing is sent unless the state is ready and fresh; otherwise that observation's error is
  // returned unchanged.
  if (auto observed = observe(); !observed) co_return unexpected(std::move(observed.error()));
  CancellationToken token = cancellation_;
  // Cancelled before anything was queued, so the effect is known: not dispatched.
  if (token.is_cancelled()) co_return unexpected(Error::Cancelled(Effect::NotDispatched));

  auto [reply_tx, reply_rx] = async::make_oneshot<Reply>();
  // try_send never waits; any result other than Sent rethrows a published fault if there is one,
  // and otherwise reports a disconnection.
  if (commands_.try_send(Command{std::move(action), std::move(reply_tx)}) != async::TrySend::Sent) {
    // A failed transport publishes its fault before it closes the queue.
    state_.look(detail::rethrow_failure);
    co_return unexpected(Error::Disconnected());
  }
  // The acknowledgement deadline starts only once the command is queued.
  const Clock::time_point deadline = Clock::now() + timings_.acknowledgement;

  async::Select select;
  select.watch(reply_rx.notifier());
  select.watch(token.notifier());
  auto cancelled = [&token]() -> std::optional<Reply> {
    if (!token.is_cancelled()) return std::nullopt;
    return Reply(unexpected(Error::Cancelled(Effect::Unknown)));
  };
  auto replied = [this, &reply_rx]() -> std::optional<Reply> {
    auto poll = reply_rx.poll();
    if (poll.value) return std::move(*poll.value);
    if (poll.closed) {
      // Dropped unanswered: the connection ended, or the transport task failed on a fault of its own.
      state_.look(detail::rethrow_failure);
      return Reply(unexpected(Error::Disconnected()));
    }
    return std::nullopt;
  };
  for (;;) {
    if (auto r = async::poll_random<Reply>(cancelled, replied)) co_return std::move(*r);
    auto sleeping = select.sleep(deadline);
    async::Wake why = co_await std::move(sleeping);
    // A notification only means something may have changed, so the loop polls both sources again.
    if (why == async::Wake::Notified) continue;
    if (why == async::Wake::Aborted) co_return unexpected(Error::Cancelled(Effect::Unknown));
    // A reply that is already there when the time runs out is still taken.
    if (auto r = async::poll_random<Reply>(cancelled, replied)) co_return std::move(*r);
    // No reply by the deadline, yet the action may already have reached the gateway, so the effect
    // is unknown.
    co_return unexpected(Error::Timeout("dispatch acknowledgement", Effect::Unknown));
  }
}

asio::awaitable<Result<types::Outcome>> Client::raw(protocol::Action action) {
  auto dispatching = dispatch(std::move(action));
  Result<void> sent = co_await std::move(dispatching);
  if (!sent) co_return unexpected(std::move(sent.error()));
  // Only the acknowledgement is awaited, so a successful dispatch is returned as an unconfirmed
  // outcome.
  co_return types::Outcome::unconfirmed();
}

asio::awaitable<Result<types::State>> Client::wait(Clock::duration limit,
                                                   std::function<bool(const types::State&)> condition) {
  try {
    auto waiting = wait_once(limit, std::move(condition));
    co_return co_await std::move(waiting);
  } catch (const boost::system::system_error& e) {
    if (!is_aborted(e)) throw;
    co_return unexpected(Error::Cancelled(Effect::Unknown));
  }
}

asio::awaitable<Result<types::State>> Client::wait_once(Clock::duration limit,
                                                        std::function<bool(const types::State&)> condition) {
  // One deadline covers the whole wait across every re-observation; a change does not restart
  // limit.
  const Clock::time_point deadline = Clock::now() + limit;
  CancellationToken token = cancellation_;
  async::Select select;
  select.watch(state_.notifier());
  select.watch(token.notifier());

  // What the sleep between two observations ends with: a new value (none), or the error.
  using Step = std::optional<Error>;
  auto cancelled = [&token]() -> std::optional<Step> {
    if (!token.is_cancelled()) return std::nullopt;
    return Step(Error::Cancelled(Effect::Unknown));
  };
  auto changed = [this]() -> std::optional<Step> {
    auto change = state_.poll_change();
    if (!change) return std::nullopt;
    // A closed cell means the transport ended, which the waiter sees as a disconnection.
    if (*change == async::WatchChange::Closed) return Step(Error::Disconnected());
    return Step();
  };

  for (;;) {
    if (token.is_cancelled()) co_return unexpected(Error::Cancelled(Effect::Unknown));
    Result<types::State> observed = observe();
    if (!observed) co_return unexpected(std::move(observed.error()));
    // The condition is tested on the current value first, so a state that already holds returns
    // without sleeping.
    if (condition(*observed)) co_return std::move(*observed);

    for (;;) {
      std::optional<Step> step = async::poll_random<Step>(cancelled, changed);
      if (!step) {
        auto sleeping = select.sleep(deadline);
        async::Wake why = co_await std::move(sleeping);
        if (why == async::Wake::Notified) continue;
        if (why == async::Wake::Aborted) co_return unexpected(Error::Cancelled(Effect::Unknown));
        // A change that is already waiting at the deadline is still examined.
        step = async::poll_random<Step>(cancelled, changed);
        if (!step) co_return unexpected(Error::Timeout("observation", Effect::Unknown));
      }
      // An Error in the step ends the wait; an empty step falls through to observe again.
      if (*step) co_return unexpected(std::move(**step));
      break;  // a new value: observe again
    }
  }
}

// Applies the same readiness and freshness checks as observe before cutting the lists down through
// bounded_view.
Result<nlohmann::json> Client::bounded_observation() const {
  Result<types::State> observed = observe();
  if (!observed) return unexpected(std::move(observed.error()));
  return detail::bounded_view(std::move(*observed));
}

}  // namespace vantorra_sdk
