// Bank transfer: moving one kind of item between the inventory and the open bank in batches,
// each confirmed by both lists changing in step before the next is sent.
#include <algorithm>
#include <limits>
#include <utility>

#include "vantorra_sdk/client/actions.hpp"
#include "vantorra_sdk/client/client.hpp"

namespace vantorra_sdk {

namespace {
// Upper bound on send-and-wait rounds per call, whether or not progress is made.
constexpr int max_batches = 28;
// Counts above this cannot be sent as a 32-bit amount and are refused.
constexpr std::int64_t max_u32 = std::numeric_limits<std::uint32_t>::max();
}  // namespace

asio::awaitable<Result<types::Outcome>> Client::transfer(std::int32_t item_id, types::TransferAmount amount,
                                                         actions::Direction direction) {
  using actions::Direction;
  if (item_id < 0) co_return unexpected(Error::InvalidInput("negative item identifier"));
  Result<types::State> start = observe();
  if (!start) co_return unexpected(std::move(start.error()));
  if (!start->bank.is_open) co_return unexpected(Error::Precondition("bank not open"));
  if (direction == Direction::Withdraw && start->bank.note_mode)
    co_return unexpected(Error::Precondition("bank is in note mode; switch to item mode"));

  const std::int64_t available = actions::available(direction, *start, item_id);
  std::uint32_t requested = amount.raw();
  // "All" takes the whole count observed at the start; 0 observed means the item is absent.
  if (amount.is_all()) {
    if (available < 0 || available > max_u32) co_return unexpected(Error::Protocol("invalid aggregate item count"));
    requested = static_cast<std::uint32_t>(available);
    if (requested == 0) co_return unexpected(Error::Precondition("item not found"));
  }
  // With fewer available than requested, the loop stops at what is available and the result is
  // Partial.
  const std::int64_t target = std::min<std::int64_t>(available, requested);
  std::uint32_t confirmed = 0;
  auto unknown = [&](std::string_view code) {
    return types::Outcome(types::Outcome::Unknown{code, requested, confirmed});
  };

  // Ends when confirmed reaches target or after 28 rounds.
  for (int batches = 0; batches < max_batches && std::int64_t{confirmed} < target;) {
    ++batches;
    Result<types::State> before = observe();
    if (!before) co_return unexpected(std::move(before.error()));
    // A bank closed mid-transfer yields Unknown carrying the progress so far.
    if (!before->bank.is_open) co_return unknown("bank_closed");

    const auto& source = direction == Direction::Deposit ? before->inventory : before->bank.items;
    const auto stack =
        std::find_if(source.begin(), source.end(), [item_id](const types::Item& i) { return i.id == item_id; });
    if (stack == source.end()) co_return unexpected(Error::Precondition("item no longer available"));
    // One stack per round, capped by the remainder: with 10 to go and a stack of 7, this round
    // sends 7 and the next sends 3.
    const std::int64_t batch = std::min<std::int64_t>(stack->count, target - confirmed);
    if (batch < 0 || batch > max_u32) co_return unexpected(Error::Protocol("invalid transfer quantity"));
    const auto batch_amount = static_cast<std::uint32_t>(batch);

    protocol::Action command = direction == Direction::Deposit
                                   ? protocol::Action(protocol::Action::BankDeposit{stack->slot, batch_amount})
                                   : protocol::Action(protocol::Action::BankWithdraw{stack->slot, batch_amount});
    auto sending = dispatch(std::move(command));
    Result<void> sent = co_await std::move(sending);
    if (!sent) co_return unknown(sent.error().code());

    // Waits until at least one unit has moved with inventory and bank changing in step.
    auto waiting = wait(timings_.transfer_wait, [&before, direction, item_id](const types::State& s) {
      return actions::moved(direction, *before, s, item_id) >= 1;
    });
    Result<types::State> after = co_await std::move(waiting);
    if (!after) co_return unknown(after.error().code());

    const std::int64_t moved = actions::moved(direction, *before, *after, item_id);
    // Moving more than was sent is a protocol error, not progress.
    if (moved > batch) co_return unexpected(Error::Protocol("transfer exceeded requested quantity"));
    if (moved < 0) co_return unexpected(Error::Protocol("negative transfer result"));
    confirmed += static_cast<std::uint32_t>(moved);
  }

  // Confirmed only when the full requested amount moved; any shortfall, including hitting the
  // round limit, is Partial.
  if (confirmed == requested)
    co_return types::Outcome::confirmed("Transfer completed",
                                        nlohmann::json{{"confirmedMoved", confirmed}, {"requested", requested}});
  co_return types::Outcome(types::Outcome::Partial{requested, confirmed});
}

}  // namespace vantorra_sdk
