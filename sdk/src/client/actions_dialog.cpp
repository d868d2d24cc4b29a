// The client's actions in front of the game world: closing a modal, choosing or continuing a
// dialogue, and checking an inventory slot for an item action.
#include <optional>
#include <utility>

#include "actions_confirm.hpp"
#include "vantorra_sdk/client/actions.hpp"
#include "vantorra_sdk/client/client.hpp"
#include "vantorra_sdk/json/ascii.hpp"

namespace vantorra_sdk {

namespace {
// Compared without regard to ASCII case, so a continue prompt can be picked even when the dialogue
// lists other options beside it.
constexpr std::string_view continue_text = "click here to continue";
}  // namespace

asio::awaitable<Result<types::Outcome>> Client::close_modal() {
  Result<types::State> observed = observe();
  if (!observed) co_return unexpected(std::move(observed.error()));
  // An already closed modal counts as success without dispatching anything, so callers may call
  // this unconditionally.
  if (!observed->modal_open) co_return types::Outcome::confirmed("Modal closed");

  auto closing = detail::dispatch_and_confirm(
      *this, protocol::Action::CloseModal{}, timings_.modal_wait, [](const types::State& s) { return !s.modal_open; },
      "Modal closed");
  co_return co_await std::move(closing);
}

asio::awaitable<Result<types::Outcome>> Client::dialog(std::int32_t index) {
  Result<types::State> observed = observe();
  if (!observed) co_return unexpected(std::move(observed.error()));
  // The dialogue as it was before the click is moved out so the confirmation test can compare
  // every later observation against it.
  types::Dialog before = std::move(observed->dialog);
  if (!before.is_open || before.is_waiting) co_return unexpected(Error::Precondition("dialogue not ready"));

  std::optional<protocol::DialogGuard> guard;
  const types::DialogOption* chosen = nullptr;
  for (const auto& option : before.options)
    if (option.index == index) {
      chosen = &option;
      break;
    }
  if (chosen != nullptr) {
    // The guard is attached only when both the page id and the chosen option's component id are
    // published; otherwise the click is sent without one.
    if (before.page_id && chosen->component_id) guard = protocol::DialogGuard{*before.page_id, *chosen->component_id};
  } else if (!(index == 0 && before.options.empty())) {
    co_return unexpected(Error::InvalidInput("option is not present in the observed dialogue"));
  }

  auto advancing = detail::dispatch_and_confirm(
      *this, protocol::Action::ClickDialogOption{index, std::move(guard)}, timings_.dialog_wait,
      [before = std::move(before)](const types::State& s) { return actions::dialog_changed(before, s.dialog); },
      "Dialogue advanced");
  co_return co_await std::move(advancing);
}

asio::awaitable<Result<void>> Client::dismiss() {
  Result<types::State> observed = observe();
  if (!observed) co_return unexpected(std::move(observed.error()));
  const types::Dialog& open = observed->dialog;
  // A closed dialogue leaves nothing to dismiss, so this succeeds at once.
  if (!open.is_open) co_return Result<void>();

  std::optional<std::int32_t> index;
  if (open.options.empty()) {
    index = 0;
  } else {
    for (const auto& option : open.options)
      if (ascii::equals_ignoring_case(option.text, continue_text)) {
        index = option.index;
        break;
      }
  }
  // Options exist but none reads as a continue prompt, so the choice is left to the caller.
  if (!index) co_return unexpected(Error::Precondition("dialogue requires a choice; inspect options first"));

  // dialog() observes again and re-checks readiness, so a dialogue that is still waiting fails
  // there as a precondition.
  auto choosing = dialog(*index);
  Result<types::Outcome> chosen = co_await std::move(choosing);
  if (!chosen) co_return unexpected(std::move(chosen.error()));
  co_return Result<void>();
}

Result<types::State> Client::require_item_slot(std::int32_t slot) const {
  Result<types::State> observed = observe();
  if (!observed) return observed;
  // An open modal fails the check even when the slot is occupied. On success, the state that was
  // checked is returned for the caller to reuse.
  if (!observed->modal_open)
    for (const auto& item : observed->inventory)
      if (item.slot == slot) return observed;
  return unexpected(Error::Precondition("close modal and supply an occupied inventory slot"));
}

}  // namespace vantorra_sdk
