// The interface controls that the game client publishes: side-panel tabs, component clicks, the
// character designer, spells from the magic tab, worn equipment and the logout button; and the
// tutorial check, which sends nothing.
#include <algorithm>
#include <utility>

#include "actions_confirm.hpp"
#include "vantorra_sdk/client/actions.hpp"
#include "vantorra_sdk/client/client.hpp"

namespace vantorra_sdk {

namespace {

// The interface id of the open character designer.
constexpr std::int32_t designer_interface = 3559;
// The option that takes a worn item off.
constexpr std::int32_t remove_option = 1;
// The logout button.
constexpr std::int32_t logout_component = 2458;
// Both coordinates of the tutorial area lie in this range, bounds included.
constexpr std::int32_t tutorial_low = 3050;
constexpr std::int32_t tutorial_high = 3150;

// Passed to required() along with the observed controls in set_tab and component.
constexpr std::string_view no_controls = "Client needs updated control telemetry";
// Shared by design_character and accept_design, which detect the designer differently: one by a
// published design section, the other by the modal interface id.
constexpr std::string_view designer_closed = "Character designer is not open";

}  // namespace

asio::awaitable<Result<types::Outcome>> Client::set_tab(std::int32_t index) {
  Result<types::State> observed = observe();
  if (!observed) co_return unexpected(std::move(observed.error()));
  // The controls are moved out of the observation because nothing else in it is read afterwards.
  Result<types::Controls> controls = required(std::move(observed->controls), no_controls);
  if (!controls) co_return unexpected(std::move(controls.error()));
  const auto& tabs = controls->tabs;
  // Only tabs listed in the observed controls may be chosen. With tabs 0 to 3 published, index 5
  // fails here without dispatching.
  if (std::none_of(tabs.begin(), tabs.end(), [index](const types::Tab& tab) { return tab.index == index; }))
    co_return unexpected(Error::Precondition("Tab not available"));

  auto confirming = detail::dispatch_and_confirm(
      *this, protocol::Action::SetTab{index}, timings_.tab_wait,
      [index](const types::State& s) { return s.controls && s.controls->active_tab == index; }, "Active tab observed");
  co_return co_await std::move(confirming);
}

asio::awaitable<Result<types::Outcome>> Client::component(std::int32_t component_id,
                                                          std::optional<std::int32_t> option_index, std::int32_t slot) {
  Result<types::State> observed = observe();
  if (!observed) co_return unexpected(std::move(observed.error()));
  Result<types::Controls> controls = required(std::move(observed->controls), no_controls);
  if (!controls) co_return unexpected(std::move(controls.error()));
  const auto& components = controls->components;
  const auto found = std::find_if(components.begin(), components.end(),
                                  [component_id](const types::Component& c) { return c.id == component_id; });
  if (found == components.end())
    co_return unexpected(Error::Precondition("Component not observed in an open interface"));
  // component_click decides whether the option and slot fit the component; an empty result means
  // the component does not publish them.
  std::optional<protocol::Action> click = actions::component_click(*found, option_index, slot);
  if (!click) co_return unexpected(Error::Precondition("Component operation or slot not published"));

  // Handed to raw rather than dispatch_and_confirm, so this method itself waits for no change in
  // the observed state.
  auto sending = raw(std::move(*click));
  co_return co_await std::move(sending);
}

asio::awaitable<Result<types::Outcome>> Client::design_character(bool male, std::array<std::int32_t, 7> body,
                                                                 std::array<std::int32_t, 5> colors) {
  Result<types::State> observed = observe();
  if (!observed) co_return unexpected(std::move(observed.error()));
  // The designer counts as open only when the controls are present and carry a design section.
  const types::Design* design =
      observed->controls && observed->controls->design ? &*observed->controls->design : nullptr;
  if (design == nullptr) co_return unexpected(Error::Precondition(std::string(designer_closed)));
  // check_design compares the requested sex, body and colours with what the designer offers; its
  // error is passed on unchanged.
  if (Result<void> offered = actions::check_design(*design, male, body, colors); !offered)
    co_return unexpected(std::move(offered.error()));

  auto confirming = detail::dispatch_and_confirm(
      *this, protocol::Action::SetCharacterDesign{male, body, colors}, timings_.design_wait,
      [male, body, colors](const types::State& s) {
        // Success requires a later observation whose published design shows all three requested
        // values.
        return s.controls && s.controls->design && actions::shows_design(*s.controls->design, male, body, colors);
      },
      "Character design observed");
  co_return co_await std::move(confirming);
}

asio::awaitable<Result<types::Outcome>> Client::accept_design() {
  Result<types::State> observed = observe();
  if (!observed) co_return unexpected(std::move(observed.error()));
  // Here the designer is recognised by the modal interface id. The wait below ends once the modal
  // interface is anything other than that id.
  if (observed->modal_interface != designer_interface)
    co_return unexpected(Error::Precondition(std::string(designer_closed)));

  auto confirming = detail::dispatch_and_confirm(
      *this, protocol::Action::AcceptCharacterDesign{}, timings_.accept_wait,
      [](const types::State& s) { return s.modal_interface != designer_interface; }, "Character design accepted");
  co_return co_await std::move(confirming);
}

asio::awaitable<Result<types::Outcome>> Client::spell_on_npc(std::int32_t npc_index, std::int32_t spell_component) {
  Result<types::State> observed = observe();
  if (!observed) co_return unexpected(std::move(observed.error()));
  // A spell counts only if a component with that id is observed and marked as a button.
  const auto spell_button = [spell_component](const types::Component& c) {
    return c.id == spell_component && c.button;
  };
  const bool npc_seen = actions::find_npc(observed->nearby_npcs, npc_index) != nullptr;
  // An unseen NPC, missing controls or no matching button all give the same precondition error.
  if (!npc_seen || !observed->controls ||
      std::none_of(observed->controls->components.begin(), observed->controls->components.end(), spell_button))
    co_return unexpected(Error::Precondition("NPC and spell must be observed; open the magic tab"));

  auto sending = raw(protocol::Action::SpellOnNpc{npc_index, spell_component});
  co_return co_await std::move(sending);
}

asio::awaitable<Result<types::Outcome>> Client::remove_equipment(std::int32_t index) {
  Result<types::State> observed = observe();
  if (!observed) co_return unexpected(std::move(observed.error()));
  const auto& worn = observed->equipment;
  // Worn items are matched by their slot field against index, and the same index is sent as the
  // item position.
  if (std::none_of(worn.begin(), worn.end(), [index](const types::Item& item) { return item.slot == index; }))
    co_return unexpected(Error::Precondition("Equipment slot empty"));

  // remove_option is sent without checking which options the worn item lists.
  auto sending = raw(protocol::Action::UseEquipmentItem{index, remove_option});
  co_return co_await std::move(sending);
}

asio::awaitable<Result<types::Outcome>> Client::logout() {
  // Only the dispatch's own checks apply: a fresh state, the token, room in the queue.
  auto sending = raw(protocol::Action::ClickComponent{logout_component});
  co_return co_await std::move(sending);
}

asio::awaitable<Result<types::Outcome>> Client::skip_tutorial() {
  Result<types::State> observed = observe();
  if (!observed) co_return unexpected(std::move(observed.error()));
  // An observation without a player means the character is not in game.
  if (!observed->player) co_return unexpected(Error::Precondition("not in game"));
  const auto in_area = [](std::int32_t v) { return v >= tutorial_low && v <= tutorial_high; };
  // Both coordinates must fall in the range. For example, (3100, 3200) is outside because z
  // exceeds 3150, so it reaches the confirmed outcome.
  if (in_area(observed->player->world_x) && in_area(observed->player->world_z))
    co_return unexpected(Error::Precondition(
        "Tutorial skipping is disabled in the normal gameplay profile; complete the tutorial through normal "
        "interactions"));
  // No action is dispatched here; outside the area the call succeeds, inside it is always refused.
  co_return types::Outcome::confirmed("Outside the tutorial area; no tutorial action performed");
}

}  // namespace vantorra_sdk
