// Tabs, component clicks, the character designer, spells and equipment, through a real client
// against the fake gateway: each case asserts the answer and every action the world received.
#include <gtest/gtest.h>

#include "actions_fixture.hpp"

namespace vantorra_test {
namespace {

using nlohmann::json;
using namespace answers;
using vantorra_sdk::Client;
using Body = std::array<std::int32_t, 7>;
using Colors = std::array<std::int32_t, 5>;

// Adds nothing to ActionsFixture. Every test here hands run_cases a starting world and a list of
// cases, and each case runs against a fresh client.
class ActionsInterface : public ActionsFixture {};

// Removes the control telemetry from the world. The client then fails its precondition before any
// action is sent.
void no_controls(json& s, Policies&) { s.erase("controls"); }
// The gateway still acknowledges actions of this type but leaves the world unchanged. Only a state
// that already shows the result can confirm one. Assigning the set replaces any earlier list, so
// only this one type is ignored.
auto ignoring(std::string type) {
  return [type](json&, Policies& p) { p.ignored_types = {type}; };
}
// The gateway refuses actions of this type, and the expected answer becomes `rejected`. Like
// `ignoring`, this replaces the whole list rather than adding to it.
auto refusing(std::string type) {
  return [type](json&, Policies& p) { p.reject_types = {type}; };
}

// The default world publishes tabs 3 and 6 among others, and tab 3 is active. An unknown tab or
// missing controls fail before sending. A tab that never becomes active times out on tab_wait.
TEST_F(ActionsInterface, SetTab) {
  // Both index and Client are taken per case, so each case builds its own call. The index is
  // captured by value because the outer lambda returns before the call runs.
  auto set_tab = [](std::int32_t index) { return [index](Client& c) { return c.set_tab(index); }; };
  // The single action the gateway should record for a tab switch. Cases that fail a precondition
  // expect an empty list instead.
  auto sent_tab = [](int index) { return json{{"type", "setTab"}, {"tabIndex", index}}; };
  const std::string observed = "confirmed: Active tab observed";
  // Each case lists, in order: name, setup, call, expected answer and expected sent actions.
  // Optional trailing fields choose when to cancel and, through timing_out, which wait is
  // shortened. An active index the client does not publish, like 9, still counts as unavailable,
  // so availability comes from the published list and not from activeTab.
  run_cases(
      default_state(),
      {
          {"another published tab", {}, set_tab(6), observed, {sent_tab(6)}},
          // The tab is already active: the first observation after the acknowledgement confirms.
          {"the active tab", ignoring("setTab"), set_tab(3), observed, {sent_tab(3)}},
          {"an index no tab carries, though active",
           [](json& s, Policies&) { s["controls"]["activeTab"] = 9; },
           set_tab(9),
           precondition("Tab not available"),
           {}},
          {"no controls", no_controls, set_tab(3), precondition("Client needs updated control telemetry"), {}},
          {"the tab never shows",
           ignoring("setTab"),
           set_tab(6),
           timed_out,
           {sent_tab(6)},
           Cancel::Never,
           {},
           timing_out(&vantorra_sdk::Timings::tab_wait)},
          {"cancelled while waiting", ignoring("setTab"), set_tab(6), cancelled, {sent_tab(6)}, Cancel::AfterSending},
          {"cancelled before sending", {}, set_tab(6), cancelled_unsent, {}, Cancel::BeforeSending},
          {"refused by the game client", refusing("setTab"), set_tab(6), rejected, {sent_tab(6)}},
      });
}

// Buttons send clickComponent and ignore the slot. Other components need an option and a slot they
// publish, and are sent as clickComponentWithOption. No component click is ever confirmed by
// observation, so successes answer `unconfirmed`.
TEST_F(ActionsInterface, Component) {
  // An empty option selects a plain button click. Any value selects an option click.
  auto click = [](std::int32_t id, std::optional<std::int32_t> option, std::int32_t slot) {
    return [=](Client& c) { return c.component(id, option, slot); };
  };
  auto button = [](int id) { return json{{"type", "clickComponent"}, {"componentId", id}}; };
  auto with_option = [](int id, int option, int slot) {
    return json{{"type", "clickComponentWithOption"}, {"componentId", id}, {"optionIndex", option}, {"slot", slot}};
  };
  // The fifth published component is 5382, as the slot cases show. Narrowing its slots to just 5
  // shows that slot 0 is accepted only while it is listed, not as a free default.
  const auto only_slot_5 = [](json& s, Policies&) { s["controls"]["components"][4]["slots"] = {5}; };
  const std::string not_published = precondition("Component operation or slot not published");
  // 2458 and 1152 are buttons without options; 5382 is no button and offers options 1 to 3 on slots 0 to 3.
  run_cases(default_state(),
            {
                {"a button", {}, click(2458, std::nullopt, 0), unconfirmed, {button(2458)}},
                {"a button, the slot unused", {}, click(2458, std::nullopt, 7), unconfirmed, {button(2458)}},
                {"an option on a listed slot", {}, click(5382, 2, 3), unconfirmed, {with_option(5382, 2, 3)}},
                {"an option on slot 0, the default", {}, click(5382, 1, 0), unconfirmed, {with_option(5382, 1, 0)}},
                {"an option on a slot not listed", only_slot_5, click(5382, 2, 0), not_published, {}},
                {"the same option on the listed slot",
                 only_slot_5,
                 click(5382, 2, 5),
                 unconfirmed,
                 {with_option(5382, 2, 5)}},
                {"an option the component does not publish", {}, click(5382, 4, 1), not_published, {}},
                {"an option on a button without options", {}, click(2458, 1, 0), not_published, {}},
                {"no option on a component that is no button", {}, click(5382, std::nullopt, 1), not_published, {}},
                {"an id no component carries",
                 {},
                 click(9999, std::nullopt, 0),
                 precondition("Component not observed in an open interface"),
                 {}},
                {"no controls",
                 no_controls,
                 click(2458, std::nullopt, 0),
                 precondition("Client needs updated control telemetry"),
                 {}},
                {"refused by the game client",
                 refusing("clickComponent"),
                 click(2458, std::nullopt, 0),
                 rejected,
                 {button(2458)}},
            });
}

// The kits of a design are checked against the requested gender, and each colour must lie in 0 to
// count-1 for its position. The designer must be present in the controls, and the modal interface
// is not consulted. A design counts as confirmed once the designer shows it.
TEST_F(ActionsInterface, DesignCharacter) {
  // The designer shows a male design; colour counts are 12, 16, 16, 6 and 8.
  const Body male_body{0, 10, 18, 26, 33, 36, 42};
  // One kit per body part, in part order, chosen from the female choices.
  const Body female_body{45, 56, 61, 67, 70, 79, 82};
  // body and colors are copied into the closure, so each case's arrays outlive the lambda that
  // built it.
  auto design = [](bool male, Body body, Colors colors) {
    return [=](Client& c) { return c.design_character(male, body, colors); };
  };
  // The arrays serialise as JSON arrays in the same order they were passed.
  auto sent_design = [](bool male, Body body, Colors colors) {
    return json{{"type", "setCharacterDesign"}, {"male", male}, {"body", body}, {"colors", colors}};
  };
  const std::string observed = "confirmed: Character design observed";
  const std::string not_offered = "error: invalid input: Design not in observed choices";
  const std::string closed = precondition("Character designer is not open");
  // The highest valid index for each count: 12-1=11, 16-1=15, 16-1=15, 6-1=5 and 8-1=7.
  const Colors last_colours{11, 15, 15, 5, 7};
  // Index 2 has count 16, so 16 is one past its last valid colour and must be refused.
  const Colors colour_2_at_its_count{0, 0, 16, 0, 0};
  // Negative colours are refused, not wrapped, as the `not_offered` answer shows.
  const Colors negative_colour{-1, 0, 0, 0, 0};
  // Female kits with the first part swapped for male kit 0. Every other part is valid for a
  // female.
  const Body male_kit_on_a_female{0, 56, 61, 67, 70, 79, 82};
  // Kit 0 belongs to the first part. In the second position, where the male design uses kit 10, it
  // is not offered.
  const Body kit_of_another_part{0, 0, 18, 26, 33, 36, 42};
  // The comma operator runs both assignments. Closing the modal leaves the design action
  // unaffected.
  const auto no_modal = [](json& s, Policies&) { s["modalOpen"] = false, s["modalInterface"] = -1; };
  // A null design entry reads as a closed designer. Removing the controls entirely gives the same
  // answer, not the telemetry message.
  const auto no_designer = [](json& s, Policies&) { s["controls"]["design"] = nullptr; };
  run_cases(designer_state(),
            {
                {"a female design",
                 {},
                 design(false, female_body, {1, 2, 3, 4, 5}),
                 observed,
                 {sent_design(false, female_body, {1, 2, 3, 4, 5})}},
                {"the last colour of every count",
                 {},
                 design(true, male_body, last_colours),
                 observed,
                 {sent_design(true, male_body, last_colours)}},
                {"the design already shown",
                 ignoring("setCharacterDesign"),
                 design(true, male_body, {0, 0, 0, 0, 0}),
                 observed,
                 {sent_design(true, male_body, {0, 0, 0, 0, 0})}},
                {"the modal interface is not consulted",
                 no_modal,
                 design(false, female_body, {0, 0, 0, 0, 0}),
                 observed,
                 {sent_design(false, female_body, {0, 0, 0, 0, 0})}},
                {"a colour at its count", {}, design(true, male_body, colour_2_at_its_count), not_offered, {}},
                {"a negative colour", {}, design(true, male_body, negative_colour), not_offered, {}},
                // The requested gender chooses the kits, not the one the designer shows.
                {"a female with a kit only males have",
                 {},
                 design(false, male_kit_on_a_female, {0, 0, 0, 0, 0}),
                 not_offered,
                 {}},
                {"a kit of another body part", {}, design(true, kit_of_another_part, {0, 0, 0, 0, 0}), not_offered, {}},
                {"no designer", no_designer, design(true, male_body, {0, 0, 0, 0, 0}), closed, {}},
                {"no controls", no_controls, design(true, male_body, {0, 0, 0, 0, 0}), closed, {}},
                {"the design never shows",
                 ignoring("setCharacterDesign"),
                 design(false, female_body, {0, 0, 0, 0, 0}),
                 timed_out,
                 {sent_design(false, female_body, {0, 0, 0, 0, 0})},
                 Cancel::Never,
                 {},
                 timing_out(&vantorra_sdk::Timings::design_wait)},
                {"cancelled while waiting",
                 ignoring("setCharacterDesign"),
                 design(false, female_body, {0, 0, 0, 0, 0}),
                 cancelled,
                 {sent_design(false, female_body, {0, 0, 0, 0, 0})},
                 Cancel::AfterSending},
            });
}

// Acceptance needs the designer as the modal interface. It is confirmed once the modal interface
// changes to anything else, and timed out on accept_wait if it never does.
TEST_F(ActionsInterface, AcceptDesign) {
  auto accept = [](Client& c) { return c.accept_design(); };
  const json sent_accept = {{"type", "acceptCharacterDesign"}};
  const std::string accepted = "confirmed: Character design accepted";
  // The gateway ignores the accept itself but, on each action, moves the modal interface to
  // `interface`. This tests that any change, even to 0, confirms.
  const auto closes_to = [](int interface) {
    // The setup replaces ignored_types and on_action wholesale, so it composes with no other
    // policy.
    return [interface](json&, Policies& p) {
      p.ignored_types = {"acceptCharacterDesign"};
      p.on_action = [interface](const json&, json& s) { s["modalInterface"] = interface; };
    };
  };
  run_cases(designer_state(),
            {
                {"the designer open", {}, accept, accepted, {sent_accept}},
                {"any other interface afterwards, 0 too", closes_to(0), accept, accepted, {sent_accept}},
                {"another modal",
                 [](json& s, Policies&) { s["modalInterface"] = 3558; },
                 accept,
                 precondition("Character designer is not open"),
                 {}},
                {"the designer stays open",
                 ignoring("acceptCharacterDesign"),
                 accept,
                 timed_out,
                 {sent_accept},
                 Cancel::Never,
                 {},
                 timing_out(&vantorra_sdk::Timings::accept_wait)},
                {"cancelled while waiting",
                 ignoring("acceptCharacterDesign"),
                 accept,
                 cancelled,
                 {sent_accept},
                 Cancel::AfterSending},
            });
}

// The spell must be a published spell button and the NPC must be in nearbyNpcs. Reach and the
// NPC's own options are not checked. Every failure gives the same message, missing controls
// included.
TEST_F(ActionsInterface, SpellOnNpc) {
  auto cast = [](std::int32_t npc, std::int32_t spell) {
    return [=](Client& c) { return c.spell_on_npc(npc, spell); };
  };
  auto sent_spell = [](int npc, int spell) {
    return json{{"type", "spellOnNpc"}, {"npcIndex", npc}, {"spellComponent", spell}};
  };
  const std::string unobserved = precondition("NPC and spell must be observed; open the magic tab");
  // The banker is NPC 12; 1152 is a spell button, 1153 a spell listed without being one.
  run_cases(default_state(),
            {
                {"a spell button on a known NPC", {}, cast(12, 1152), unconfirmed, {sent_spell(12, 1152)}},
                {"an unreachable NPC far away",
                 [](json& s, Policies&) {
                   // Unreachable, far away and without options, yet the cast is still sent. None
                   // of these fields gate a spell on an NPC.
                   s["nearbyNpcs"][0]["reachable"] = false, s["nearbyNpcs"][0]["x"] = 3300;
                   s["nearbyNpcs"][0]["optionsWithIndex"] = json::array();
                 },
                 cast(12, 1152),
                 unconfirmed,
                 {sent_spell(12, 1152)}},
                {"a spell that is no button", {}, cast(12, 1153), unobserved, {}},
                {"an unknown spell component", {}, cast(12, 9999), unobserved, {}},
                {"an unknown NPC", {}, cast(13, 1152), unobserved, {}},
                {"no controls", no_controls, cast(12, 1152), unobserved, {}},
            });
}

// Only the equipment list counts: inventory slot 1 holds coins, yet equipment slot 1 is empty. The
// action always asks for option 1 of the worn item, even when the item lists no options. Nothing
// confirms a removal, so an ignored action still answers `unconfirmed`.
TEST_F(ActionsInterface, RemoveEquipment) {
  auto remove = [](std::int32_t slot) { return [slot](Client& c) { return c.remove_equipment(slot); }; };
  // Every successful case sends this exact action, so the expected option stays 1 whatever the
  // item publishes.
  const json sent_remove = {{"type", "useEquipmentItem"}, {"slot", 3}, {"optionIndex", 1}};
  // A sword is worn in equipment slot 3.
  run_cases(default_state(),
            {
                {"a worn item", {}, remove(3), unconfirmed, {sent_remove}},
                {"a worn item without options",
                 [](json& s, Policies&) { s["equipment"][0]["optionsWithIndex"] = json::array(); },
                 remove(3),
                 unconfirmed,
                 {sent_remove}},
                {"an empty slot", {}, remove(0), precondition("Equipment slot empty"), {}},
                {"an inventory slot is no equipment slot", {}, remove(1), precondition("Equipment slot empty"), {}},
                {"acknowledged but ignored", ignoring("useEquipmentItem"), remove(3), unconfirmed, {sent_remove}},
                {"refused by the game client", refusing("useEquipmentItem"), remove(3), rejected, {sent_remove}},
            });
}

}  // namespace
}  // namespace vantorra_test
