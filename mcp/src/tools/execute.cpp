#include "tools/execute.hpp"

#include "vantorra_sdk/world/outcome.hpp"

namespace vantorra_mcp {

namespace asio = boost::asio;
using vantorra_sdk::Client;
using vantorra_sdk::Result;
using vantorra_sdk::unexpected;
using vantorra_sdk::types::Outcome;

namespace {

ToolResult outcome_value(Result<Outcome> outcome) {
  if (!outcome) return unexpected(std::move(outcome.error()));
  return outcome->to_json();
}

// The answer of a game tool: its client action's outcome.
asio::awaitable<ToolResult> answer(asio::awaitable<Result<Outcome>> acting) {
  auto acted = co_await std::move(acting);
  co_return outcome_value(std::move(acted));
}

// The handlers named by the tool table's rows; each takes the client and the call's argument
// record. Called by qualified name, so no function of the library's namespaces can stand in.
namespace handlers {

// Tools that the server performs itself answer that they are not the game's.
template <class R>
asio::awaitable<ToolResult> account_on_host(Client&, R) {
  co_return unexpected(Error::Protocol("Account creation is handled by MCP host"));
}
template <class R>
asio::awaitable<ToolResult> script_on_host(Client&, R) {
  co_return unexpected(Error::Protocol("Scripts are dispatched by the MCP host"));
}
template <class R>
asio::awaitable<ToolResult> script_file_on_host(Client&, R) {
  co_return unexpected(Error::Protocol("Script files are handled by the MCP host"));
}
template <class R>
asio::awaitable<ToolResult> cancel_on_session(Client&, R) {
  co_return unexpected(Error::Protocol("cancel must be handled by the session"));
}

asio::awaitable<ToolResult> observe(Client& client, Empty) {
  ToolResult observed = client.bounded_observation();
  co_return observed;
}

asio::awaitable<ToolResult> walk_to(Client& client, Walk walk) {
  // A negative tolerance must fail the bounds check, not wrap to a small unsigned one.
  const std::uint32_t tolerance = walk.tolerance < 0 ? UINT32_MAX : static_cast<std::uint32_t>(walk.tolerance);
  return answer(client.walk_to(walk.x, walk.z, tolerance));
}

// The other game tools hand the record's fields to one client action.
asio::awaitable<ToolResult> dialog(Client& client, Dialog choice) { return answer(client.dialog(choice.index)); }
asio::awaitable<ToolResult> close_modal(Client& client, Empty) { return answer(client.close_modal()); }
asio::awaitable<ToolResult> set_tab(Client& client, TabInput tab) { return answer(client.set_tab(tab.index)); }
asio::awaitable<ToolResult> component(Client& client, ComponentInput a) {
  return answer(client.component(a.component_id, a.option_index, a.slot));
}
asio::awaitable<ToolResult> design_character(Client& client, DesignInput a) {
  return answer(client.design_character(a.male, a.body, a.colors));
}
asio::awaitable<ToolResult> accept_design(Client& client, Empty) { return answer(client.accept_design()); }
asio::awaitable<ToolResult> spell_on_npc(Client& client, SpellInput a) {
  return answer(client.spell_on_npc(a.npc_index, a.spell_component));
}
asio::awaitable<ToolResult> remove_equipment(Client& client, TabInput slot) {
  return answer(client.remove_equipment(slot.index));
}
asio::awaitable<ToolResult> logout(Client& client, Empty) { return answer(client.logout()); }
asio::awaitable<ToolResult> pickup_item(Client& client, Pickup a) {
  return answer(client.pickup_item(a.x, a.z, a.item_id));
}
asio::awaitable<ToolResult> use_item_on_loc(Client& client, ItemLoc a) {
  return answer(client.use_item_on_loc(a.item_slot, a.x, a.z, a.loc_id));
}
asio::awaitable<ToolResult> use_item_on_npc(Client& client, ItemNpc a) {
  return answer(client.use_item_on_npc(a.item_slot, a.npc_index));
}
asio::awaitable<ToolResult> use_item_on_item(Client& client, ItemItem a) {
  return answer(client.use_item_on_item(a.source_slot, a.target_slot));
}
asio::awaitable<ToolResult> interact_loc(Client& client, Loc a) {
  return answer(client.interact_loc(a.x, a.z, a.loc_id, a.option_index));
}
asio::awaitable<ToolResult> interact_npc(Client& client, Npc a) {
  return answer(client.interact_npc(a.npc_index, a.option_index));
}
// `drop` is not read: validation lets a call through with exactly one of it and an option.
asio::awaitable<ToolResult> inventory_action(Client& client, Inventory a) {
  return answer(client.inventory_action(a.slot, a.option_index));
}
asio::awaitable<ToolResult> skip_tutorial(Client& client, Empty) { return answer(client.skip_tutorial()); }

asio::awaitable<ToolResult> chop_tree(Client& client, Empty) { return answer(client.chop_tree()); }
asio::awaitable<ToolResult> open_bank(Client& client, Empty) { return answer(client.open_bank()); }

// One direction of the bank transfer, `Client::deposit` or `Client::withdraw`.
using BankMove = asio::awaitable<Result<Outcome>> (Client::*)(std::int32_t, vantorra_sdk::types::TransferAmount);

// The amount is converted before anything is observed or sent.
asio::awaitable<ToolResult> bank_transfer(Client& client, Transfer transfer, BankMove move) {
  auto amount = vantorra_sdk::types::TransferAmount::try_from(transfer.amount);
  if (!amount) co_return unexpected(std::move(amount.error()));
  auto moving = answer((client.*move)(transfer.item_id, *amount));
  ToolResult moved = co_await std::move(moving);
  co_return moved;
}

asio::awaitable<ToolResult> deposit(Client& client, Transfer transfer) {
  return bank_transfer(client, transfer, &Client::deposit);
}

asio::awaitable<ToolResult> withdraw(Client& client, Transfer transfer) {
  return bank_transfer(client, transfer, &Client::withdraw);
}

}  // namespace handlers

}  // namespace

asio::awaitable<ToolResult> execute(Client& client, ToolCall call) {
  switch (call.tool) {
#define VANTORRA_TOOL(name, record, runs, scripts, handler, ...)                            \
  case Tool::name: {                                                                        \
    auto handling = handlers::handler(client, std::get<record>(std::move(call.arguments))); \
    ToolResult result = co_await std::move(handling);                                       \
    co_return result;                                                                       \
  }
#include "tools/tool_table.inc"
#undef VANTORRA_TOOL
  }
  co_return unexpected(Error::Protocol("internal failure"));
}

}  // namespace vantorra_mcp
