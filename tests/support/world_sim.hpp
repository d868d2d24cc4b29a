#pragma once
// A small simulated game world for tests. It holds one world state as the gateway publishes it
// (a JSON object with the gateway's keys), applies the actions that the client sends and changes
// the state as the scenario's policies say. It knows nothing of networking: the fake gateway
// calls apply() from its network thread and state() / snapshot_message() from its publisher.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantorra_test {

// How the world answers actions. Tests set the fields; the defaults give a cooperative world.
struct Policies {
  // What a walk command does to the player.
  enum class Walk {
    Exact,       // stands on the target tile
    Offset,      // stands on the target moved by walk_offset_x / walk_offset_z
    OtherPlane,  // stands on the target, one plane up (wrapping from 3 to 0)
    NewLife,     // stands on the target with the next lifeId
    Dies,        // stays where it is, dead with no hit points
    Stay,        // does not move
  };
  Walk walk = Walk::Exact;
  std::int32_t walk_offset_x = 1;
  std::int32_t walk_offset_z = 0;
  // Policy of the first, second, ... walk command; later ones follow `walk`.
  std::vector<Walk> walk_plan;

  // What happens to a door (a loc whose chosen option is "open", any case) when it is opened.
  enum class Door {
    Vanish,         // it leaves nearbyLocs
    ChangeId,       // its id goes up by one, options kept
    ChangeOptions,  // its options become a single "Close"
    Stuck,          // nothing happens
  };
  Door door = Door::Vanish;

  // What chopping a tree (a loc whose chosen option is "chop down", any case) gives: this many
  // logs, of `logs_id` when set and otherwise of the tree's kind (2511 from tree 3033, else 1511),
  // and chop_experience woodcutting experience per log. Logs without room in the inventory are
  // not given, nor is their experience.
  std::int64_t logs_per_chop = 1;
  std::optional<std::int32_t> logs_id;
  std::int64_t chop_experience = 25;
  // Using a bank booth (option "bank" or "use-quickly", any case) or a banker (option "bank")
  // opens the bank, unless it stays closed.
  bool bank_stays_closed = false;

  // closeModal leaves the modal open.
  bool modal_stays_open = false;

  // Dialogue pages shown after each click on an open dialogue, each a whole dialog object; a
  // click with no page left closes the dialogue. Pages are consumed as they are shown.
  std::vector<nlohmann::json> dialog_pages;

  // How many items one bankDeposit / bankWithdraw moves for a command of amount n. A command takes
  // from the named stack first, then from later stacks of the same id, never more than the source
  // holds or the receiving list has room for; while the bank is closed, or when the slot is empty,
  // nothing moves.
  enum class BankMove {
    Asked,      // n
    One,        // at most 1
    TooMany,    // n + bank_extra
    OutOfStep,  // the source loses n, the receiving list gains only n - bank_extra
    Nothing,    // nothing
  };
  BankMove bank_move = BankMove::Asked;
  std::int64_t bank_extra = 1;
  // The bank closes once this many bank commands were applied (0: never).
  int bank_closes_after = 0;
  // Item ids that never stack in the inventory: each item takes a slot of its own. Every other id
  // stacks in one inventory slot; the bank stacks everything. The defaults fit default_state().
  std::set<std::int32_t> unstackable{1351, 1511, 1521};

  // Refuse (acknowledge with success false, change nothing) every action, or those of these types.
  bool reject_all = false;
  std::set<std::string> reject_types;
  // Accept (acknowledge with success) actions of these types but skip their built-in reaction:
  // the game ignores them, so their effect never shows.
  std::set<std::string> ignored_types;

  // Runs for every accepted action after the built-in reaction, with the simulator's lock held:
  // it may edit the state but must not call back into the simulator.
  std::function<void(const nlohmann::json& action, nlohmann::json& state)> on_action;
};

// One action as the client sent it, and whether it was accepted.
struct AppliedAction {
  nlohmann::json action;
  bool accepted = false;
};

// A small realistic world: the player in game at 3222,3218 on plane 0, an axe, coins and logs in
// the inventory, a sword worn in equipment slot 3, coins and bones on the ground nearby, an open
// bank holding coins and oak logs, a door, a tree and a bank booth nearby, a banker, no dialogue,
// no modal, and interface controls: tabs 3 (active) and 6, the logout button 2458, the spell
// buttons 1152 and 1154 and the spell 1153 that is no button, and the bank's inventory component
// 5382 with three options on slots 0 to 3.
nlohmann::json default_state();
// The character designer's controls part: a male design, kits per gender and body part (entry 0
// male, entry 1 female; the first kit of each part is the one worn) and the colour counts.
nlohmann::json character_designer();
// The default world with the character designer open: modal interface 3559 and the design.
nlohmann::json designer_state();
// A dialog object: open, not waiting, with this page id, text and options ({index, text[, componentId]}).
nlohmann::json dialog_page(const std::string& page_id, const std::string& text,
                           nlohmann::json options = nlohmann::json::array());
// The dialog object of a closed dialogue.
nlohmann::json closed_dialog();

class WorldSim {
 public:
  explicit WorldSim(nlohmann::json state = default_state(), Policies policies = {});

  // Applies one action object (with its "type" and "reason" members). Returns whether the game
  // client accepts it; an accepted action advances the tick by one.
  bool apply(const nlohmann::json& action);

  nlohmann::json state() const;
  // The whole "sdk_state" message for the current state, compact.
  std::string snapshot_message(std::uint64_t stamp_ms) const;

  // Changes under the lock, for tests that edit while the gateway runs.
  void edit(const std::function<void(nlohmann::json& state)>& change);
  void edit_policies(const std::function<void(Policies& policies)>& change);

  // Every action received, in order, rejected ones included.
  std::vector<AppliedAction> log() const;
  // The "type" of every action received, in order.
  std::vector<std::string> action_types() const;
  // The "guard" of every clickDialogOption received, null where it had none.
  std::vector<nlohmann::json> dialog_guards() const;

 private:
  void react(const std::string& type, const nlohmann::json& action);
  void walk(const nlohmann::json& action);
  void interact_loc(const nlohmann::json& action);
  void interact_npc(const nlohmann::json& action);
  void chop(std::int64_t tree_id);
  void open_bank();
  void set_tab(const nlohmann::json& action);
  void set_design(const nlohmann::json& action);
  void accept_design();
  void pickup(const nlohmann::json& action);
  void remove_equipment(const nlohmann::json& action);
  // Puts a copy of an item into the inventory: onto its id's stack, or into free slots (one per
  // item for unstackable ids). Without room for all of it nothing changes; returns whether it went in.
  bool store(const nlohmann::json& item);
  void close_modal();
  void click_dialog();
  void bank_transfer(const nlohmann::json& action, bool deposit);

  mutable std::mutex mutex_;
  nlohmann::json state_;
  Policies policies_;
  std::vector<AppliedAction> log_;
  std::size_t walks_ = 0;
  int bank_commands_ = 0;
};

}  // namespace vantorra_test
