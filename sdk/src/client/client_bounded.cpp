// The bounded observation: a fresh state with the lists that grow long in a busy place cut to
// fixed sizes, and the uncut sizes of four of them.
#include <nlohmann/json.hpp>

#include "vantorra_sdk/detail/transport.hpp"
#include "vantorra_sdk/world/records.hpp"

namespace vantorra_sdk::detail {

namespace {

template <class T>
void keep_first(std::vector<T>& list, std::size_t n) {
  if (list.size() > n) list.resize(n);
}

// The first n characters (Unicode scalar values) of a UTF-8 text.
void keep_first_chars(std::string& text, std::size_t n) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // continuation byte
    if (chars == n) {
      text.resize(i);
      return;
    }
    ++chars;
  }
}

}  // namespace

nlohmann::json bounded_view(types::State state) {
  nlohmann::json totals = {
      {"nearbyLocs", state.nearby_locs.size()},
      {"nearbyPlayers", state.nearby_players.size()},
      {"nearbyNpcs", state.nearby_npcs.size()},
      {"bankItems", state.bank.items.size()},
  };

  keep_first(state.ground_items, 40);
  keep_first(state.recent_dialogs, 15);
  for (auto& entry : state.recent_dialogs) {
    keep_first(entry.text, 30);
    for (auto& line : entry.text) keep_first_chars(line, 500);
  }
  keep_first(state.nearby_locs, 40);
  keep_first(state.nearby_npcs, 30);
  keep_first(state.nearby_players, 30);
  keep_first(state.bank.items, 100);

  auto& messages = state.game_messages;
  std::erase_if(messages, [](const types::GameMessage& m) { return m.type != 0; });
  if (messages.size() > 10) messages.erase(messages.begin(), messages.end() - 10);
  for (auto& m : messages) keep_first_chars(m.text, 500);

  nlohmann::json view = types::to_dynamic(state);
  view["observationTotals"] = std::move(totals);
  return view;
}

}  // namespace vantorra_sdk::detail
