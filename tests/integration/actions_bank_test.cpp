// Bank transfers in confirmed batches, through a real client against the fake gateway, and the
// two counting rules they rest on.
#include <gtest/gtest.h>

#include "actions_fixture.hpp"

namespace vantorra_test {
namespace {

using nlohmann::json;
using vantorra_sdk::CancellationToken;
using vantorra_sdk::actions::Direction;
using vantorra_sdk::types::TransferAmount;
using Move = Policies::BankMove;

// The cases' expected slots and counts come straight from these default stacks: depositing all
// coins, for example, must send slot 1 with 25.
constexpr std::int32_t coins = 995;      // inventory 25 in slot 1, bank 1000 in slot 0
constexpr std::int32_t logs = 1511;      // inventory 1 in slot 2 and 1 in slot 3, none in the bank
constexpr std::int32_t oak_logs = 1521;  // bank 40 in slot 1
constexpr std::int32_t axe = 1351;       // inventory 1 in slot 0, none in the bank

// Each test starts its client through the fixture's start(); sent() then yields the actions the
// fake gateway received, in order.
class ActionsBank : public ActionsFixture {};

// Build the exact action objects the gateway is expected to receive, for comparison with sent().
json deposit(int slot, int amount) { return {{"type", "bankDeposit"}, {"slot", slot}, {"amount", amount}}; }
json withdraw(int slot, int amount) { return {{"type", "bankWithdraw"}, {"slot", slot}, {"amount", amount}}; }

// The optional from try_from is dereferenced unchecked, so every count a case passes, including -1
// for all, must be one it accepts.
TransferAmount amount_of(std::int64_t n) { return *TransferAmount::try_from(n); }

TEST_F(ActionsBank, TransfersInConfirmedBatches) {
  std::vector<json> coins_one_by_one;
  // One item per command: each batch asks for what is still owed, 40, 39, … down to 13, which is
  // 28 batches moving one each, hence "partial 40/28".
  for (int n = 40; n > 12; --n) coins_one_by_one.push_back(withdraw(0, n));

  struct Case {
    const char* name;
    std::int32_t item;
    std::int64_t amount;  // -1: all
    Direction direction;
    // Runs before the client starts, to change the starting state, the gateway's policies, or
    // both.
    std::function<void(json&, Policies&)> setup;
    // The describe() text of the outcome: "confirmed: message data", "partial requested/moved",
    // "unknown reason requested/moved" or "error: message".
    std::string result;
    // An empty list means the transfer stopped on a check before anything was sent.
    std::vector<json> sent;
    std::optional<vantorra_sdk::Timings> timings = {};  // default: patient()
  };
  const auto none = [](json&, Policies&) {};
  const Case cases[] = {
      {"all of one stack",
       coins,
       -1,
       Direction::Deposit,
       none,
       R"(confirmed: Transfer completed {"confirmedMoved":25,"requested":25})",
       {deposit(1, 25)}},
      {"all of two unstacked items, one batch each",
       logs,
       -1,
       Direction::Deposit,
       none,
       R"(confirmed: Transfer completed {"confirmedMoved":2,"requested":2})",
       {deposit(2, 1), deposit(3, 1)}},
      {"more asked than the bank holds",
       oak_logs,
       10,
       Direction::Withdraw,
       [](json& s, Policies&) { s["bank"]["items"][1]["count"] = 4; },
       "partial 10/4",
       {withdraw(1, 4)}},
      {"a number of an item the bank lacks", axe, 10, Direction::Withdraw, none, "partial 10/0", {}},
      {"all of an item the bank lacks",
       axe,
       -1,
       Direction::Withdraw,
       none,
       "error: precondition not met: item not found",
       {}},
      {"one item per command stops after 28 batches", coins, 40, Direction::Withdraw,
       [](json&, Policies& p) { p.bank_move = Move::One; }, "partial 40/28", coins_one_by_one},
      {"withdrawal in note mode",
       coins,
       5,
       Direction::Withdraw,
       [](json& s, Policies&) { s["bank"]["noteMode"] = true; },
       "error: precondition not met: bank is in note mode; switch to item mode",
       {}},
      {"deposit in note mode",
       coins,
       5,
       Direction::Deposit,
       [](json& s, Policies&) { s["bank"]["noteMode"] = true; },
       R"(confirmed: Transfer completed {"confirmedMoved":5,"requested":5})",
       {deposit(1, 5)}},
      {"lists out of step never confirm",
       coins,
       5,
       Direction::Deposit,
       [](json&, Policies& p) {
         // Under this policy the one batch is sent but never confirms, so the short transfer_wait
         // runs out and 0 of 5 is reported.
         p.bank_move = Move::OutOfStep;
         p.bank_extra = 2;
       },
       "unknown timeout 5/0",
       {deposit(1, 5)},
       timing_out(&vantorra_sdk::Timings::transfer_wait)},
      {"bank closes between batches",
       logs,
       -1,
       Direction::Deposit,
       [](json&, Policies& p) { p.bank_closes_after = 1; },
       "unknown bank_closed 2/1",
       {deposit(2, 1)}},
      {"more moved than sent",
       coins,
       5,
       Direction::Deposit,
       [](json&, Policies& p) { p.bank_move = Move::TooMany; },
       "error: gateway protocol violation: transfer exceeded requested quantity",
       {deposit(1, 5)}},
      {"command rejected",
       coins,
       5,
       Direction::Deposit,
       [](json&, Policies& p) { p.reject_all = true; },
       "unknown rejected 5/0",
       {deposit(1, 5)}},
      {"bank closed at the start",
       coins,
       5,
       Direction::Deposit,
       [](json& s, Policies&) { s["bank"]["isOpen"] = false; },
       "error: precondition not met: bank not open",
       {}},
      {"negative item id, bank closed",
       -1,
       5,
       Direction::Deposit,
       [](json& s, Policies&) { s["bank"]["isOpen"] = false; },
       "error: invalid input: negative item identifier",
       {}},
  };
  // Every case gets a fresh state, policies and client, so no setup leaks into the next case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json state = default_state();
    Policies policies;
    c.setup(state, policies);
    // Only the cases that expect a timeout bring their own timings.
    vantorra_sdk::Client& bot = start(state, policies, c.timings.value_or(patient()));
    auto result = runner.run(bot.transfer(c.item, amount_of(c.amount), c.direction));
    EXPECT_EQ(describe(result), c.result);
    EXPECT_EQ(sent(), c.sent);
  }
}

// The token is cancelled before the call, so nothing is sent, yet the result is unknown with 0 of
// 5 moved rather than an error.
TEST_F(ActionsBank, CancellationEndsTheTransferAsUnknown) {
  vantorra_sdk::Client& bot = start();
  CancellationToken token;
  token.cancel();
  bot.set_cancellation_token(token);
  EXPECT_EQ(describe(runner.run(bot.transfer(coins, amount_of(5), Direction::Deposit))), "unknown cancelled 5/0");
  EXPECT_TRUE(sent().empty());
}

TEST(BankCounting, MovedCountsOnlyWhatArrivedOnTheOtherSide) {
  // Puts the id 7 stacks in the inventory and then the bank, with slots numbered on across both,
  // and adds an id 8 stack on each side that no count may include.
  auto state_of = [](std::vector<std::int64_t> inventory, std::vector<std::int64_t> bank) {
    vantorra_sdk::types::State s;
    std::int32_t slot = 0;
    for (auto n : inventory) s.inventory.push_back({slot++, 7, "Rune", n, {}});
    for (auto n : bank) s.bank.items.push_back({slot++, 7, "Rune", n, {}});
    s.inventory.push_back({slot++, 8, "Other", 100, {}});
    s.bank.items.push_back({slot++, 8, "Other", 50, {}});
    return s;
  };
  struct Case {
    const char* name;
    std::vector<std::int64_t> inventory_before, bank_before, inventory_after, bank_after;
    std::int64_t deposit, withdraw;
  };
  // "five deposited": inventory 7→2 loses 5 and bank 0→5 gains 5, so a deposit moved 5 and a
  // withdrawal -5; in the second case the sides disagree (lost 5, gained 4) and both answers are
  // 0.
  const Case cases[] = {
      {"five deposited", {7}, {}, {2}, {5}, 5, -5},
      {"bank gained less than the inventory lost", {7}, {}, {2}, {4}, 0, 0},
      {"stacks of the id add up", {3, 4}, {1, 1}, {1}, {2, 2, 4}, 6, -6},
      {"nothing changed", {3}, {3}, {3}, {3}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = state_of(c.inventory_before, c.bank_before);
    const auto after = state_of(c.inventory_after, c.bank_after);
    EXPECT_EQ(vantorra_sdk::actions::moved(Direction::Deposit, before, after, 7), c.deposit);
    EXPECT_EQ(vantorra_sdk::actions::moved(Direction::Withdraw, before, after, 7), c.withdraw);
  }
  // Deposit counts what the inventory holds of the id (2+3=5), withdrawal what the bank holds
  // (10+20+30=60); the id 8 stacks are ignored and an absent id gives 0.
  const auto s = state_of({2, 3}, {10, 20, 30});
  EXPECT_EQ(vantorra_sdk::actions::available(Direction::Deposit, s, 7), 5);
  EXPECT_EQ(vantorra_sdk::actions::available(Direction::Withdraw, s, 7), 60);
  EXPECT_EQ(vantorra_sdk::actions::available(Direction::Withdraw, s, 9), 0);
}

}  // namespace
}  // namespace vantorra_test
