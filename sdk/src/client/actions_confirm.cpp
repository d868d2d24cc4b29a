/*
 * Runs the two shared steps as coroutines on the client passed in, each stopping at its first
 * error and passing that error on. The modal is closed before the dialogue is dismissed. The send
 * must succeed before any wait starts, so a failed send never starts a wait.
 */
#include "actions_confirm.hpp"

#include <utility>

namespace vantorra_sdk::detail {

asio::awaitable<Result<void>> clear_foreground(Client& client) {
  auto closing = client.close_modal();
  // The outcome of a successful close is not used; only its failure stops the sequence before the
  // dismiss.
  Result<types::Outcome> closed = co_await std::move(closing);
  if (!closed) co_return unexpected(std::move(closed.error()));
  auto dismissing = client.dismiss();
  co_return co_await std::move(dismissing);
}

asio::awaitable<Result<types::Outcome>> dispatch_and_confirm(Client& client, protocol::Action action,
                                                             Clock::duration limit,
                                                             std::function<bool(const types::State&)> test,
                                                             std::string_view message) {
  auto sending = client.dispatch(std::move(action));
  Result<void> sent = co_await std::move(sending);
  if (!sent) co_return unexpected(std::move(sent.error()));
  // The limit counts from the acknowledgement.
  auto waiting = client.wait(limit, std::move(test));
  Result<types::State> seen = co_await std::move(waiting);
  if (!seen) co_return unexpected(std::move(seen.error()));
  // The state that passed the test is discarded; the caller learns only that the condition held
  // within the limit.
  co_return types::Outcome::confirmed(message);
}

}  // namespace vantorra_sdk::detail
