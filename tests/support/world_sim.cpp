/*
 * Simulates the game world for tests as one JSON state that actions change under a mutex. apply()
 * logs every action, rejects it according to the policies, otherwise dispatches it by type to a
 * handler that edits the state, then advances the tick and runs an optional hook. The handlers
 * share helpers that look members up without creating them and that place items in inventory
 * slots. Policies choose how walks, doors, chopping, dialogs and bank moves behave. Readers get
 * copies of the state, the log or a snapshot message taken under the same lock.
 */
#include "world_sim.hpp"

#include <algorithm>
#include <utility>

#include "vantorra_sdk/json/json.hpp"

namespace vantorra_test {
namespace {

using nlohmann::json;

std::string type_of(const json& action) {
  // An action that is not an object, or whose type is not a string, gives the empty string, which
  // apply() rejects.
  const auto it = action.is_object() ? action.find("type") : action.end();
  return it != action.end() && it->is_string() ? it->get<std::string>() : "";
}

std::int64_t int_member(const json& object, const char* key) {
  auto it = object.find(key);
  // A missing or non-integer member reads as 0, so a lookup by 0 also matches entries that lack
  // the key.
  return it != object.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

// Whether an option's text is the (lower-case) word, ignoring ASCII case.
bool is_option(const json& option, std::string_view word) {
  // Only the option's text is lowered, and its length must match, so word must already be in lower
  // case: "Chop down" matches "chop down" but not "Chop Down".
  const std::string text = option.value("text", "");
  return std::equal(text.begin(), text.end(), word.begin(), word.end(),
                    [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; });
}

// The lowest slot not used by an entry of the list, below `limit`; -1 when all are taken.
std::int64_t free_slot(const json& items, std::int64_t limit) {
  // Entries without a slot count as slot 0; for example, slots {0, 1, 3} with limit 28 give 2.
  std::set<std::int64_t> used;
  for (const auto& item : items) used.insert(int_member(item, "slot"));
  for (std::int64_t slot = 0; slot < limit; ++slot)
    if (!used.contains(slot)) return slot;
  return -1;
}

// The member of the state with this key when it has the given kind, without adding missing keys.
json* member_of(json& state, const char* key, json::value_t kind) {
  // find is used instead of operator[], which would insert a null member into the state.
  auto it = state.is_object() ? state.find(key) : state.end();
  return it != state.end() && it->type() == kind ? &*it : nullptr;
}

json* find_by(json& items, const char* key, std::int64_t value) {
  // Returns the first match, so with duplicate keys the later entries are never found.
  for (auto& item : items)
    if (int_member(item, key) == value) return &item;
  return nullptr;
}

// The first entry of the list with this id on the action's tile.
json::array_t::iterator on_tile(json::array_t& list, std::int64_t id, const json& action) {
  return std::find_if(list.begin(), list.end(), [&](const json& entry) {
    return int_member(entry, "id") == id && int_member(entry, "x") == int_member(action, "x") &&
           int_member(entry, "z") == int_member(action, "z");
  });
}

std::int64_t total_of(const json& items, std::int64_t id) {
  std::int64_t sum = 0;
  for (const auto& item : items)
    if (int_member(item, "id") == id) sum += int_member(item, "count");
  return sum;
}

// Takes n items of the named stack's id: from that stack first, then from later stacks of the same id.
void take(json& items, std::int64_t slot, std::int64_t id, std::int64_t n) {
  // With Logs of count 1 in slots 2 and 3, take(items, 2, 1511, 2) empties slot 2 first; the loop
  // passes slot 2 again with count 0 and takes the last log from slot 3.
  auto take_from = [&](json& item) {
    std::int64_t k = std::min(n, int_member(item, "count"));
    item["count"] = int_member(item, "count") - k;
    n -= k;
  };
  if (json* named = find_by(items, "slot", slot)) take_from(*named);
  for (auto& item : items)
    if (n > 0 && int_member(item, "id") == id) take_from(item);
  auto& list = items.get_ref<json::array_t&>();
  // Stacks emptied by take are removed, which frees their slots for free_slot.
  std::erase_if(list, [](const json& item) { return int_member(item, "count") <= 0; });
}

constexpr std::int64_t inventory_slots = 28;
constexpr std::int64_t bank_slots = 1000;
// The modal that designer_state opens and that accept_design requires before it closes anything.
constexpr std::int64_t designer_interface = 3559;
// The only opIndex with which remove_equipment takes an item off.
constexpr std::int64_t remove_option = 1;

// The inventory entry for an item that arrives from elsewhere (the ground, the equipment).
json inventory_entry(const json& item) {
  // Slot 0 is a placeholder: store() gives every new entry a free slot, and an item joining an
  // existing stack adds only its count.
  return {{"slot", 0},
          {"id", int_member(item, "id")},
          {"name", item.value("name", "")},
          {"count", int_member(item, "count")},
          {"optionsWithIndex", json::array({{{"text", "Drop"}, {"opIndex", 5}}})}};
}

}  // namespace

json closed_dialog() {
  return {{"isOpen", false}, {"isWaiting", false}, {"options", json::array()}, {"pageId", nullptr}, {"text", nullptr}};
}

json dialog_page(const std::string& page_id, const std::string& text, json options) {
  return {{"isOpen", true}, {"isWaiting", false}, {"options", std::move(options)}, {"pageId", page_id}, {"text", text}};
}

json default_state() {
  json state = json::parse(R"({
    "tick": 100, "revision": null, "inGame": true,
    "player": {"name": "testbot", "worldX": 3222, "worldZ": 3218, "level": 0, "hp": 10, "maxHp": 10,
               "isDead": false, "lifeId": 1},
    "skills": [{"name": "Attack", "level": 1, "baseLevel": 1, "experience": 0},
               {"name": "Hitpoints", "level": 10, "baseLevel": 10, "experience": 1154},
               {"name": "Woodcutting", "level": 1, "baseLevel": 1, "experience": 0}],
    "inventory": [
      {"slot": 0, "id": 1351, "name": "Bronze axe", "count": 1,
       "optionsWithIndex": [{"text": "Wield", "opIndex": 2}, {"text": "Drop", "opIndex": 5}]},
      {"slot": 1, "id": 995, "name": "Coins", "count": 25, "optionsWithIndex": [{"text": "Drop", "opIndex": 5}]},
      {"slot": 2, "id": 1511, "name": "Logs", "count": 1, "optionsWithIndex": [{"text": "Drop", "opIndex": 5}]},
      {"slot": 3, "id": 1511, "name": "Logs", "count": 1, "optionsWithIndex": [{"text": "Drop", "opIndex": 5}]}],
    "equipment": [
      {"slot": 3, "id": 1277, "name": "Bronze sword", "count": 1,
       "optionsWithIndex": [{"text": "Remove", "opIndex": 1}]}],
    "bank": {"isOpen": true, "noteMode": false, "items": [
      {"slot": 0, "id": 995, "name": "Coins", "count": 1000, "optionsWithIndex": []},
      {"slot": 1, "id": 1521, "name": "Oak logs", "count": 40, "optionsWithIndex": []}]},
    "nearbyLocs": [
      {"id": 1535, "name": "Door", "x": 3224, "z": 3218, "level": 0, "distance": 2.0,
       "optionsWithIndex": [{"text": "Open", "opIndex": 1}], "reachable": true},
      {"id": 1276, "name": "Tree", "x": 3220, "z": 3221, "level": 0, "distance": 3.0,
       "optionsWithIndex": [{"text": "Chop down", "opIndex": 1}], "reachable": true},
      {"id": 10583, "name": "Bank booth", "x": 3222, "z": 3214, "level": 0, "distance": 4.0,
       "optionsWithIndex": [{"text": "Use", "opIndex": 1}, {"text": "Use-quickly", "opIndex": 2}],
       "reachable": true}],
    "nearbyNpcs": [{"index": 12, "name": "Banker", "x": 3221, "z": 3214, "reachable": true,
                    "optionsWithIndex": [{"text": "Talk-to", "opIndex": 1}, {"text": "Bank", "opIndex": 3}]}],
    "nearbyPlayers": [], "gameMessages": [], "recentDialogs": [],
    "groundItems": [{"id": 995, "name": "Coins", "count": 10, "x": 3223, "z": 3219},
                    {"id": 526, "name": "Bones", "count": 1, "x": 3221, "z": 3217}],
    "modalOpen": false, "modalInterface": -1,
    "controls": {"activeTab": 3, "tabs": [{"index": 3, "interfaceId": 3214}, {"index": 6, "interfaceId": 1151}],
                 "components": [
                   {"id": 2458, "label": "Logout", "button": true, "options": [], "slots": []},
                   {"id": 1152, "label": "Wind Strike", "button": true, "options": [], "slots": []},
                   {"id": 1153, "label": "Confuse", "button": false, "options": [], "slots": []},
                   {"id": 1154, "label": "Water Strike", "button": true, "options": [], "slots": []},
                   {"id": 5382, "label": "Bank inventory", "button": false,
                    "options": [{"index": 1, "text": "Deposit-1"}, {"index": 2, "text": "Deposit-5"},
                                {"index": 3, "text": "Deposit-All"}],
                    "slots": [0, 1, 2, 3]}],
                 "text": [], "design": null}
  })");
  // The dialog is set from closed_dialog so that this state and a dialog that clicks have closed
  // are built the same way.
  state["dialog"] = closed_dialog();
  return state;
}

json character_designer() {
  return json::parse(R"({
    "male": true, "body": [0, 10, 18, 26, 33, 36, 42], "colors": [0, 0, 0, 0, 0],
    "kits": [[[0, 1, 2], [10, 11], [18, 19], [26, 27], [33, 34], [36, 37], [42, 43]],
             [[45, 46], [56, 57], [61, 62], [67, 68], [70, 71], [79, 80], [82, 83]]],
    "colorCounts": [12, 16, 16, 6, 8]
  })");
}

json designer_state() {
  json state = default_state();
  // The designer state is the default state with the designer modal open and its design data under
  // controls.
  state["modalOpen"] = true;
  state["modalInterface"] = designer_interface;
  state["controls"]["design"] = character_designer();
  return state;
}

WorldSim::WorldSim(json state, Policies policies) : state_(std::move(state)), policies_(std::move(policies)) {}

bool WorldSim::apply(const json& action) {
  std::lock_guard lock(mutex_);
  const std::string type = type_of(action);
  // A rejected action is still logged, with accepted false, but it neither changes the state nor
  // advances the tick.
  const bool accepted = !type.empty() && !policies_.reject_all && !policies_.reject_types.contains(type);
  log_.push_back({action, accepted});
  if (!accepted) return false;
  // Ignored types are accepted and advance the tick, but leave the rest of the state as it was.
  if (!policies_.ignored_types.contains(type)) react(type, action);
  state_["tick"] = int_member(state_, "tick") + 1;
  // on_action runs after the tick increment and still under the non-recursive lock, so it sees the
  // updated state and must not call back into this WorldSim.
  if (policies_.on_action) policies_.on_action(action, state_);
  return true;
}

void WorldSim::react(const std::string& type, const json& action) {
  // Types not listed here are accepted and advance the tick without any other change.
  if (type == "walkTo")
    walk(action);
  else if (type == "interactLoc")
    interact_loc(action);
  else if (type == "interactNpc")
    interact_npc(action);
  else if (type == "closeModal")
    close_modal();
  else if (type == "clickDialogOption")
    click_dialog();
  else if (type == "bankDeposit")
    bank_transfer(action, true);
  else if (type == "bankWithdraw")
    bank_transfer(action, false);
  else if (type == "setTab")
    set_tab(action);
  else if (type == "setCharacterDesign")
    set_design(action);
  else if (type == "acceptCharacterDesign")
    accept_design();
  else if (type == "pickupItem")
    pickup(action);
  else if (type == "useEquipmentItem")
    remove_equipment(action);
}

void WorldSim::walk(const json& action) {
  using Walk = Policies::Walk;
  // Walk n uses walk_plan[n] while the plan lasts, then the fixed walk policy; with the plan
  // {Stay, Dies}, the first walk stays, the second kills the player and later walks follow walk.
  const Walk policy = walks_ < policies_.walk_plan.size() ? policies_.walk_plan[walks_] : policies_.walk;
  // The counter advances even when there is no player, so a plan entry is used up either way.
  ++walks_;
  json* found = member_of(state_, "player", json::value_t::object);
  if (!found) return;
  json& player = *found;
  if (policy == Walk::Stay) return;
  if (policy == Walk::Dies) {
    player["isDead"] = true;
    player["hp"] = 0;
    return;
  }
  const bool offset = policy == Walk::Offset;
  // Offset lands beside the target: a target of (3230, 3218) with offsets 1 and 0 gives (3231,
  // 3218).
  player["worldX"] = int_member(action, "x") + (offset ? policies_.walk_offset_x : 0);
  player["worldZ"] = int_member(action, "z") + (offset ? policies_.walk_offset_z : 0);
  // The plane cycles through 0 to 3, so level 3 becomes 0.
  if (policy == Walk::OtherPlane) player["level"] = (int_member(player, "level") + 1) % 4;
  if (policy == Walk::NewLife) player["lifeId"] = int_member(player, "lifeId") + 1;
}

void WorldSim::interact_loc(const json& action) {
  json* nearby = member_of(state_, "nearbyLocs", json::value_t::array);
  if (!nearby) return;
  auto& locs = nearby->get_ref<json::array_t&>();
  // The loc must have the action's id and stand on the action's tile; the first such entry is
  // used.
  const auto loc = on_tile(locs, int_member(action, "locId"), action);
  if (loc == locs.end()) return;
  // The option is chosen by opIndex, and its text, not its index, decides the effect.
  const json* option = find_by((*loc)["optionsWithIndex"], "opIndex", int_member(action, "optionIndex"));
  if (!option) return;
  // Returning the void call ends the method, so a tree or a bank booth never reaches the door
  // policy.
  if (is_option(*option, "chop down")) return chop(int_member(*loc, "id"));
  if (is_option(*option, "bank") || is_option(*option, "use-quickly")) return open_bank();
  if (!is_option(*option, "open")) return;
  switch (policies_.door) {
    // erase invalidates loc, and the break leaves the switch before any further use of it.
    case Policies::Door::Vanish: locs.erase(loc); break;
    // ChangeId gives the door the next id, for example 1535 becomes 1536.
    case Policies::Door::ChangeId: (*loc)["id"] = int_member(*loc, "id") + 1; break;
    case Policies::Door::ChangeOptions:
      (*loc)["optionsWithIndex"] = json::array({{{"text", "Close"}, {"opIndex", 1}}});
      break;
    // Stuck leaves the door exactly as it was, while the action is still accepted.
    case Policies::Door::Stuck: break;
  }
}

void WorldSim::interact_npc(const json& action) {
  json* nearby = member_of(state_, "nearbyNpcs", json::value_t::array);
  // NPCs are found by index, not id; only a Bank option has an effect, and Talk-to changes
  // nothing.
  json* npc = nearby ? find_by(*nearby, "index", int_member(action, "npcIndex")) : nullptr;
  if (!npc) return;
  const json* option = find_by((*npc)["optionsWithIndex"], "opIndex", int_member(action, "optionIndex"));
  if (option && is_option(*option, "bank")) open_bank();
}

void WorldSim::chop(std::int64_t tree_id) {
  // A logs_id policy takes precedence; otherwise tree 3033 gives 2511 and every other tree 1511.
  const std::int64_t id = policies_.logs_id ? *policies_.logs_id : (tree_id == 3033 ? 2511 : 1511);
  const std::int64_t n = policies_.logs_per_chop;
  // Experience is added only when the logs were stored; with 2 logs per chop and chop_experience
  // 25, Woodcutting gains 50, and a full inventory or a non-positive count leaves the state
  // unchanged.
  if (n <= 0 || !store(inventory_entry({{"id", id}, {"name", "Logs"}, {"count", n}}))) return;
  json* skills = member_of(state_, "skills", json::value_t::array);
  if (!skills) return;
  for (auto& skill : *skills)
    if (skill.value("name", "") == "Woodcutting")
      skill["experience"] = int_member(skill, "experience") + n * policies_.chop_experience;
}

void WorldSim::open_bank() {
  json* bank = member_of(state_, "bank", json::value_t::object);
  // bank_stays_closed lets a test see a bank action accepted while the panel stays shut.
  if (bank && !policies_.bank_stays_closed) (*bank)["isOpen"] = true;
}

void WorldSim::set_tab(const json& action) {
  json* controls = member_of(state_, "controls", json::value_t::object);
  json* tabs = controls ? member_of(*controls, "tabs", json::value_t::array) : nullptr;
  // Only a tab listed in controls.tabs can become active; any other index leaves activeTab as it
  // was.
  if (!tabs || !find_by(*tabs, "index", int_member(action, "tabIndex"))) return;
  (*controls)["activeTab"] = int_member(action, "tabIndex");
}

void WorldSim::set_design(const json& action) {
  json* controls = member_of(state_, "controls", json::value_t::object);
  json* design = controls ? member_of(*controls, "design", json::value_t::object) : nullptr;
  if (!design) return;
  // Only the keys present in the action are copied, unchecked, over the current design.
  for (const char* key : {"male", "body", "colors"})
    if (action.contains(key)) (*design)[key] = action[key];
}

void WorldSim::accept_design() {
  // Accepting does nothing unless the designer modal is the one open.
  if (int_member(state_, "modalInterface") != designer_interface) return;
  state_["modalOpen"] = false;
  state_["modalInterface"] = -1;
  if (json* controls = member_of(state_, "controls", json::value_t::object)) (*controls)["design"] = nullptr;
}

void WorldSim::pickup(const json& action) {
  json* ground = member_of(state_, "groundItems", json::value_t::array);
  if (!ground) return;
  auto& items = ground->get_ref<json::array_t&>();
  const auto lying = on_tile(items, int_member(action, "itemId"), action);
  // The item leaves the ground only after it has been stored, so with a full inventory it stays
  // where it lay.
  if (lying != items.end() && store(inventory_entry(*lying))) items.erase(lying);
}

void WorldSim::remove_equipment(const json& action) {
  json* equipment = member_of(state_, "equipment", json::value_t::array);
  // Only the Remove option (opIndex 1) takes an item off; other options change nothing.
  if (!equipment || int_member(action, "optionIndex") != remove_option) return;
  auto& worn = equipment->get_ref<json::array_t&>();
  const auto item = std::find_if(worn.begin(), worn.end(),
                                 [&](const json& i) { return int_member(i, "slot") == int_member(action, "slot"); });
  if (item != worn.end() && store(inventory_entry(*item))) worn.erase(item);
}

// Stackable items join the first stack with the same id or take the lowest free slot. Unstackable
// items need one slot per item and are stored all or none: with 26 entries, 2 items fill slots and
// 3 store nothing.
bool WorldSim::store(const json& item) {
  json* inventory = member_of(state_, "inventory", json::value_t::array);
  if (!inventory) return false;
  const std::int64_t id = int_member(item, "id");
  const std::int64_t count = int_member(item, "count");
  if (!policies_.unstackable.contains(static_cast<std::int32_t>(id))) {
    if (json* stack = find_by(*inventory, "id", id)) {
      (*stack)["count"] = int_member(*stack, "count") + count;
      return true;
    }
    if (free_slot(*inventory, inventory_slots) < 0) return false;
    json entry = item;
    entry["slot"] = free_slot(*inventory, inventory_slots);
    inventory->push_back(std::move(entry));
    return true;
  }
  // The entry count stands for the used slots, which holds while every entry has its own slot.
  if (static_cast<std::int64_t>(inventory->size()) + count > inventory_slots) return false;
  for (std::int64_t i = 0; i < count; ++i) {
    json entry = item;
    entry["slot"] = free_slot(*inventory, inventory_slots);
    entry["count"] = 1;
    inventory->push_back(std::move(entry));
  }
  return true;
}

void WorldSim::close_modal() {
  // modal_stays_open keeps the modal up while the action is still accepted.
  if (policies_.modal_stays_open) return;
  state_["modalOpen"] = false;
  state_["modalInterface"] = -1;
}

void WorldSim::click_dialog() {
  json* dialog = member_of(state_, "dialog", json::value_t::object);
  if (!dialog || !dialog->value("isOpen", false)) return;
  // Each click shows the next queued page and drops it from the queue; once the queue is empty, a
  // click closes the dialog. A closed dialog ignores clicks.
  if (policies_.dialog_pages.empty()) {
    *dialog = closed_dialog();
    return;
  }
  *dialog = std::move(policies_.dialog_pages.front());
  policies_.dialog_pages.erase(policies_.dialog_pages.begin());
}

void WorldSim::bank_transfer(const json& action, bool deposit) {
  using Move = Policies::BankMove;
  json* bank_panel = member_of(state_, "bank", json::value_t::object);
  // When the bank is closed or a list is missing, the method returns before counting, so
  // bank_closes_after counts only commands that reach an open panel.
  if (!bank_panel || !bank_panel->value("isOpen", false)) return;
  json& bank = *bank_panel;
  json* inventory = member_of(state_, "inventory", json::value_t::array);
  json* items = member_of(bank, "items", json::value_t::array);
  if (!inventory || !items) return;
  json& source = deposit ? *inventory : *items;
  json& receiving = deposit ? *items : *inventory;
  const std::int64_t slot = int_member(action, "slot");
  // A slot that holds nothing moves nothing, but the command still counts toward
  // bank_closes_after.
  if (const json* named = find_by(source, "slot", slot)) {
    const json stack = *named;  // a template for new entries in the receiving list
    const std::int64_t id = int_member(stack, "id");
    const std::int64_t asked = int_member(action, "amount");
    std::int64_t n = 0;
    // With asked 5 and bank_extra 2: Asked and OutOfStep take 5, One takes 1, TooMany takes 7 and
    // Nothing takes 0.
    switch (policies_.bank_move) {
      case Move::Asked:
      case Move::OutOfStep: n = asked; break;
      case Move::One: n = std::min<std::int64_t>(asked, 1); break;
      case Move::TooMany: n = asked + policies_.bank_extra; break;
      case Move::Nothing: break;
    }
    // Room in the receiving list: one slot per item of an unstackable id in the inventory,
    // otherwise an existing stack of the id or any free slot.
    const bool one_per_slot = !deposit && policies_.unstackable.contains(static_cast<std::int32_t>(id));
    const std::int64_t limit = deposit ? bank_slots : inventory_slots;
    const std::int64_t free = limit - static_cast<std::int64_t>(receiving.size());
    // Withdrawing an unstackable id needs one free entry per item; otherwise an existing stack or
    // any free slot makes room for the whole amount, and no room means 0.
    const std::int64_t room = one_per_slot ? free : ((find_by(receiving, "id", id) || free > 0) ? n : 0);
    // The amount is also capped by the source's total of the id: withdrawing 40 unstackable Oak
    // logs into 26 entries gives 2, which arrive as two entries of 1.
    n = std::max<std::int64_t>(0, std::min({n, total_of(source, id), room}));
    // The named stack gives first; the rest comes from other stacks of the same id.
    take(source, slot, id, n);
    const std::int64_t gained =
        policies_.bank_move == Move::OutOfStep ? std::max<std::int64_t>(0, n - policies_.bank_extra) : n;
    auto add_entry = [&](std::int64_t count) {
      // A new entry copies the source stack's fields, such as name and options, with a free slot
      // and its own count.
      json entry = stack;
      entry["slot"] = free_slot(receiving, limit);
      entry["count"] = count;
      receiving.push_back(std::move(entry));
    };
    if (one_per_slot) {
      for (std::int64_t i = 0; i < gained; ++i) add_entry(1);
    } else if (json* existing = find_by(receiving, "id", id)) {
      (*existing)["count"] = int_member(*existing, "count") + gained;
    } else if (gained > 0) {
      add_entry(gained);
    }
  }
  ++bank_commands_;
  // With bank_closes_after 2, the second counted command closes the panel after its own move; 0 or
  // less never closes it.
  if (policies_.bank_closes_after > 0 && bank_commands_ >= policies_.bank_closes_after) bank["isOpen"] = false;
}

json WorldSim::state() const {
  std::lock_guard lock(mutex_);
  // A copy, so the caller reads it without holding the lock while actions keep changing the state.
  return state_;
}

std::string WorldSim::snapshot_message(std::uint64_t stamp_ms) const {
  std::lock_guard lock(mutex_);
  std::string out;
  {
    // The block ends the writer's lifetime before out is returned.
    vantorra_sdk::json::ObjectWriter message(out);
    message.member("type", "sdk_state").member("state", state_).member("stateReceivedAt", stamp_ms);
  }
  return out;
}

void WorldSim::edit(const std::function<void(json&)>& change) {
  std::lock_guard lock(mutex_);
  // The change runs under the non-recursive lock, so it must not call other WorldSim methods.
  change(state_);
}

void WorldSim::edit_policies(const std::function<void(Policies&)>& change) {
  std::lock_guard lock(mutex_);
  change(policies_);
}

std::vector<AppliedAction> WorldSim::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::vector<std::string> WorldSim::action_types() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> types;
  // Rejected actions are included, and an action without a string type gives an empty string.
  for (const auto& entry : log_) types.push_back(type_of(entry.action));
  return types;
}

std::vector<json> WorldSim::dialog_guards() const {
  std::lock_guard lock(mutex_);
  std::vector<json> guards;
  for (const auto& entry : log_)
    if (type_of(entry.action) == "clickDialogOption") guards.push_back(entry.action.value("guard", json()));
  return guards;
}

}  // namespace vantorra_test
