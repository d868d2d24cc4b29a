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

// The id of the logout button.
constexpr std::int32_t logout_component = 2458;

Result<Outcome> skip_tutorial(const Client& client) {
  auto state = client.observe();
  if (!state) return unexpected(std::move(state.error()));
  if (!state->player) return unexpected(vantorra_sdk::Error::Precondition("not in game"));
  const auto in_area = [](std::int32_t v) { return v >= 3050 && v <= 3150; };
  if (in_area(state->player->world_x) && in_area(state->player->world_z))
    return unexpected(vantorra_sdk::Error::Precondition(
        "Tutorial skipping is disabled in the normal gameplay profile; complete the tutorial through normal "
        "interactions"));
  return Outcome::confirmed("Outside the tutorial area; no tutorial action performed");
}

}  // namespace

asio::awaitable<ToolResult> execute(Client& client, ToolCall call) {
  using Error = vantorra_sdk::Error;
  switch (call.tool) {
    case Tool::save_credentials:
    case Tool::create_account: co_return unexpected(Error::Protocol("Account creation is handled by MCP host"));
    case Tool::run_script: co_return unexpected(Error::Protocol("Scripts are dispatched by the MCP host"));
    case Tool::write_script:
    case Tool::read_script:
    case Tool::list_scripts: co_return unexpected(Error::Protocol("Script files are handled by the MCP host"));
    case Tool::cancel: co_return unexpected(Error::Protocol("cancel must be handled by the session"));

    case Tool::observe:
    case Tool::login:
    case Tool::reconnect: {
      ToolResult observed = client.bounded_observation();
      co_return observed;
    }

    case Tool::walk_to: {
      const auto& a = call.args<Walk>();
      // A negative tolerance must fail the bounds check, not wrap to a small unsigned one.
      const std::uint32_t tolerance = a.tolerance < 0 ? UINT32_MAX : static_cast<std::uint32_t>(a.tolerance);
      auto walking = client.walk_to(a.x, a.z, tolerance);
      auto walked = co_await std::move(walking);
      co_return outcome_value(std::move(walked));
    }
    case Tool::dialog: {
      auto choosing = client.dialog(call.args<Dialog>().index);
      auto chosen = co_await std::move(choosing);
      co_return outcome_value(std::move(chosen));
    }
    case Tool::close_modal: {
      auto closing = client.close_modal();
      auto closed = co_await std::move(closing);
      co_return outcome_value(std::move(closed));
    }
    case Tool::skip_tutorial: {
      ToolResult checked = outcome_value(skip_tutorial(client));
      co_return checked;
    }
    case Tool::logout: {
      vantorra_sdk::protocol::Action click = vantorra_sdk::protocol::Action::ClickComponent{logout_component};
      auto sending = client.raw(std::move(click));
      auto sent = co_await std::move(sending);
      co_return outcome_value(std::move(sent));
    }

    case Tool::deposit:
    case Tool::withdraw: {
      const auto& a = call.args<Transfer>();
      auto amount = vantorra_sdk::types::TransferAmount::try_from(a.amount);
      if (!amount) co_return unexpected(std::move(amount.error()));
      auto moving =
          call.tool == Tool::deposit ? client.deposit(a.item_id, *amount) : client.withdraw(a.item_id, *amount);
      auto moved = co_await std::move(moving);
      co_return outcome_value(std::move(moved));
    }
    case Tool::chop_tree: {
      auto chopping = client.chop_tree();
      auto chopped = co_await std::move(chopping);
      co_return outcome_value(std::move(chopped));
    }
    case Tool::open_bank: {
      auto opening = client.open_bank();
      auto opened = co_await std::move(opening);
      co_return outcome_value(std::move(opened));
    }
    // TEMPORARY: the interface, item, object, NPC, tree and bank tools come with their own work.
    case Tool::set_tab:
    case Tool::component:
    case Tool::design_character:
    case Tool::accept_design:
    case Tool::spell_on_npc:
    case Tool::remove_equipment:
    case Tool::pickup_item:
    case Tool::use_item_on_loc:
    case Tool::use_item_on_npc:
    case Tool::use_item_on_item:
    case Tool::interact_loc:
    case Tool::interact_npc:
    case Tool::inventory_action: co_return unexpected(Error::Precondition("this tool is not available yet"));
  }
  co_return unexpected(Error::Protocol("internal failure"));
}

}  // namespace vantorra_mcp
