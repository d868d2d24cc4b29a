// Closing modals, choosing and continuing dialogues, and the item-slot check, through a real
// client against the fake gateway.
#include <gtest/gtest.h>

#include "actions_fixture.hpp"

namespace vantorra_test {
namespace {

using nlohmann::json;
using vantorra_sdk::CancellationToken;

class ActionsDialog : public ActionsFixture {};

// Without a component id an option yields no guard, and choosing it sends a bare click.
json option(int index, const std::string& text) { return {{"index", index}, {"text", text}}; }
json option(int index, const std::string& text, int component) {
  return {{"index", index}, {"text", text}, {"componentId", component}};
}
json click(int index) { return {{"type", "clickDialogOption"}, {"optionIndex", index}}; }
// A guarded click names the page and component the choice was made on.
json click(int index, const std::string& page, int component) {
  return {
      {"type", "clickDialogOption"}, {"optionIndex", index}, {"guard", {{"pageId", page}, {"componentId", component}}}};
}

TEST_F(ActionsDialog, ChoosingAnOption) {
  // Both options carry component ids, so choosing either sends a guarded click.
  const json choices = json::array({option(1, "Yes", 40), option(2, "No", 41)});
  // Only option 2 lacks a component id, so choosing it sends click(2) unguarded even though option
  // 1 could be guarded.
  json unguarded_page = dialog_page("p1", "Well?", json::array({option(1, "Yes", 40), option(2, "No")}));
  json no_page_id = dialog_page("p1", "Well?", choices);
  // With no page id no guard is sent, even for option 1, which has component 40.
  no_page_id["pageId"] = nullptr;
  json waiting = dialog_page("p1", "...");
  // An open but waiting dialogue is refused as not ready, with nothing sent.
  waiting["isWaiting"] = true;

  struct Case {
    const char* name;
    json dialog;
    std::vector<json> pages;  // shown after each click; none left closes the dialogue
    int index;
    std::string result;
    std::vector<json> sent;
    std::optional<vantorra_sdk::Timings> timings = {};  // default: patient()
  };
  const std::string advanced = "confirmed: Dialogue advanced";
  const std::string absent = "error: invalid input: option is not present in the observed dialogue";
  const std::string not_ready = "error: precondition not met: dialogue not ready";
  const std::string timed_out = "error: observation timed out; outcome Unknown";
  // Index 0 continues only a page without options; against numbered options, or as 3 on a page
  // with none, an index is refused as absent before anything is sent.
  const Case cases[] = {
      {"continue a page without options", dialog_page("p1", "Hello."), {}, 0, advanced, {click(0)}},
      {"guard from page id and component", dialog_page("p1", "Well?", choices), {}, 2, advanced, {click(2, "p1", 41)}},
      {"option without component id", unguarded_page, {}, 2, advanced, {click(2)}},
      {"dialogue without page id", no_page_id, {}, 1, advanced, {click(1)}},
      {"index 0 among numbered options", dialog_page("p1", "Well?", choices), {}, 0, absent, {}},
      {"index 3 without options", dialog_page("p1", "Hello."), {}, 3, absent, {}},
      {"closed dialogue", closed_dialog(), {}, 0, not_ready, {}},
      {"waiting dialogue", waiting, {}, 0, not_ready, {}},
      {"new page id",
       dialog_page("p1", "Well?", choices),
       {dialog_page("p2", "Well?", choices)},
       1,
       advanced,
       {click(1, "p1", 40)}},
      {"an option's text changed",
       dialog_page("p1", "Well?", choices),
       {dialog_page("p1", "Well?", json::array({option(1, "Yes!", 40), option(2, "No", 41)}))},
       1,
       advanced,
       {click(1, "p1", 40)}},
      // Pages of one dialogue often keep their id and options and change only their words.
      {"only the page text changed",
       dialog_page("p1", "Page one."),
       {dialog_page("p1", "Page two.")},
       0,
       advanced,
       {click(0)}},
      {"the same page again",
       dialog_page("p1", "Page one."),
       {dialog_page("p1", "Page one.")},
       0,
       timed_out,
       {click(0)},
       timing_out(&vantorra_sdk::Timings::dialog_wait)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json state = default_state();
    state["dialog"] = c.dialog;
    Policies policies;
    // Pages the gateway shows in turn after each click.
    policies.dialog_pages = c.pages;
    vantorra_sdk::Client& bot = start(state, policies, c.timings.value_or(patient()));
    EXPECT_EQ(describe(runner.run(bot.dialog(c.index))), c.result);
    EXPECT_EQ(sent(), c.sent);
  }
}

TEST_F(ActionsDialog, DismissContinuesOnlyWhatNeedsNoChoice) {
  json waiting = dialog_page("p1", "...");
  waiting["isWaiting"] = true;
  struct Case {
    const char* name;
    json dialog;
    std::string result;
    std::vector<json> sent;
  };
  // Dismiss only continues: no dialogue is a plain ok, a page without options is clicked at 0, and
  // real choices are refused so the caller must pick.
  const Case cases[] = {
      {"no dialogue", closed_dialog(), "ok", {}},
      {"page without options", dialog_page("p1", "Hello."), "ok", {click(0)}},
      {"first exact continue text, any case",
       dialog_page("p1", "Hello.",
                   json::array({option(1, "Click here to continue."), option(2, " click here to continue"),
                                option(3, "CLICK HERE TO CONTINUE", 7), option(4, "Click Here To Continue")})),
       "ok",
       {click(3, "p1", 7)}},
      {"real choices only",
       dialog_page("p1", "Well?", json::array({option(1, "Yes"), option(2, "No")})),
       "error: precondition not met: dialogue requires a choice; inspect options first",
       {}},
      {"open but waiting", waiting, "error: precondition not met: dialogue not ready", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json state = default_state();
    state["dialog"] = c.dialog;
    vantorra_sdk::Client& bot = start(state);
    EXPECT_EQ(describe(runner.run(bot.dismiss())), c.result);
    EXPECT_EQ(sent(), c.sent);
  }
}

// A closed modal succeeds without sending; an open one is sent exactly one closeModal, then the
// result depends on whether it is seen to close.
TEST_F(ActionsDialog, CloseModalSendsOnlyForAnOpenModalAndWaitsForItToClose) {
  struct Case {
    const char* name;
    bool open;
    bool stays_open;
    bool cancelled;
    std::string result;
    std::size_t sent;
    std::optional<vantorra_sdk::Timings> timings = {};  // default: patient()
  };
  const Case cases[] = {
      {"nothing open", false, false, false, "confirmed: Modal closed", 0},
      {"open, then closed", true, false, false, "confirmed: Modal closed", 1},
      {"stays open", true, true, false, "error: observation timed out; outcome Unknown", 1,
       timing_out(&vantorra_sdk::Timings::modal_wait)},
      {"cancelled before sending", true, false, true, "error: cancelled; outcome NotDispatched", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json state = default_state();
    state["modalOpen"] = c.open;
    // The interface id is set to agree with modalOpen in each case.
    state["modalInterface"] = c.open ? 5292 : -1;
    Policies policies;
    policies.modal_stays_open = c.stays_open;
    vantorra_sdk::Client& bot = start(state, policies, c.timings.value_or(patient()));
    if (c.cancelled) {
      CancellationToken token;
      token.cancel();
      bot.set_cancellation_token(token);
    }
    EXPECT_EQ(describe(runner.run(bot.close_modal())), c.result);
    // Expects c.sent copies of the one closeModal action, so 0 or 1.
    EXPECT_EQ(sent(), std::vector<json>(c.sent, json{{"type", "closeModal"}}));
  }
}

// A modal or an empty slot fails with the same message; in the default state slot 2 holds an item
// and slot 4 is empty.
TEST_F(ActionsDialog, ItemSlotNeedsNoModalAndAnOccupiedSlot) {
  const std::string refused = "error: precondition not met: close modal and supply an occupied inventory slot";
  struct Case {
    const char* name;
    bool modal;
    int slot;
    std::string result;
  };
  const Case cases[] = {
      {"occupied slot", false, 2, "ok"},
      {"occupied slot behind a modal", true, 2, refused},
      {"empty slot", false, 4, refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json state = default_state();
    state["modalOpen"] = c.modal;
    vantorra_sdk::Client& bot = start(state);
    // On success this returns the state the check passed on, which the caller can go on using.
    auto checked = bot.require_item_slot(c.slot);
    EXPECT_EQ(checked ? "ok" : "error: " + checked.error().message(), c.result);
    if (checked) {
      // The very state that passed: the slot's item is in it.
      EXPECT_EQ(checked->inventory.at(2).slot, 2);
      EXPECT_EQ(checked->player->world_x, 3222);
    }
    // The check only reads the state and never sends an action, whether it passes or fails.
    EXPECT_TRUE(sent().empty());
  }
}

}  // namespace
}  // namespace vantorra_test
