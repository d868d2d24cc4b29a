// Chopping a tree, opening the bank, and the two directions of the bank transfer.
#include <utility>

#include "actions_confirm.hpp"
#include "vantorra_sdk/client/actions.hpp"
#include "vantorra_sdk/client/client.hpp"
#include "vantorra_sdk/world/records.hpp"

namespace vantorra_sdk {

asio::awaitable<Result<types::Outcome>> Client::deposit(std::int32_t item_id, types::TransferAmount amount) {
  // Both directions go through transfer and differ only in the direction flag.
  auto moving = transfer(item_id, amount, actions::Direction::Deposit);
  co_return co_await std::move(moving);
}

asio::awaitable<Result<types::Outcome>> Client::withdraw(std::int32_t item_id, types::TransferAmount amount) {
  auto moving = transfer(item_id, amount, actions::Direction::Withdraw);
  co_return co_await std::move(moving);
}

asio::awaitable<Result<types::Outcome>> Client::chop_tree() {
  // The foreground is cleared first, so the chop is sent with no modal open and no dialogue
  // pending.
  auto clearing = detail::clear_foreground(*this);
  Result<void> cleared = co_await std::move(clearing);
  if (!cleared) co_return unexpected(std::move(cleared.error()));

  Result<types::State> observed = observe();
  if (!observed) co_return unexpected(std::move(observed.error()));
  // choose_chop yields the interaction to send and the id of the logs it should produce; its error
  // passes on unchanged.
  Result<actions::Chop> chop = actions::choose_chop(*observed);
  if (!chop) co_return unexpected(std::move(chop.error()));
  const std::int32_t logs = chop->logs_id;
  // Counted in the same observation that chose the tree, so any logs already held are excluded
  // from the count.
  const std::int64_t before = observed->count(logs);

  protocol::Action interaction = chop->interaction;
  auto sending = dispatch(std::move(interaction));
  Result<void> sent = co_await std::move(sending);
  if (!sent) co_return unexpected(std::move(sent.error()));

  // dispatch and wait are called directly, instead of through dispatch_and_confirm, so that the
  // arriving state is kept for the outcome's data.
  auto waiting = wait(timings_.logs_wait, [logs, before](const types::State& s) { return s.count(logs) > before; });
  Result<types::State> arrived = co_await std::move(waiting);
  if (!arrived) co_return unexpected(std::move(arrived.error()));
  // With 3 logs before and 5 in the arriving state, logsAdded is 2; the skills come from that same
  // state.
  co_return types::Outcome::confirmed(
      "Logs arrived in inventory",
      nlohmann::json{{"logsAdded", arrived->count(logs) - before}, {"skills", types::to_dynamic(arrived->skills)}});
}

asio::awaitable<Result<types::Outcome>> Client::open_bank() {
  Result<types::State> first = observe();
  if (!first) co_return unexpected(std::move(first.error()));
  // An already open bank succeeds without dismissing or dispatching.
  if (first->bank.is_open) co_return types::Outcome::confirmed("Bank already open");

  // Only a dialogue that needs no choice is continued; an open modal is not closed here, and a
  // dialogue that requires a choice fails.
  auto dismissing = dismiss();
  Result<void> dismissed = co_await std::move(dismissing);
  if (!dismissed) co_return unexpected(std::move(dismissed.error()));

  // Observed again, because the dismiss may have changed what stands in front.
  Result<types::State> observed = observe();
  if (!observed) co_return unexpected(std::move(observed.error()));
  Result<protocol::Action> interaction = actions::choose_bank(*observed);
  if (!interaction) co_return unexpected(std::move(interaction.error()));

  auto opening = detail::dispatch_and_confirm(
      *this, std::move(*interaction), timings_.bank_wait, [](const types::State& s) { return s.bank.is_open; },
      "Bank opened");
  co_return co_await std::move(opening);
}

}  // namespace vantorra_sdk
