// Any bytes as a gateway message: reading never crashes, leaks or invokes undefined behaviour; a
// state that reads is validated, counted and written back, and the written form reads back to
// the same state. The tree parser under it accepts exactly the texts a reference parser accepts.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vantorra_sdk/json/json.hpp"
#include "vantorra_sdk/world/protocol.hpp"
#include "vantorra_sdk/world/records.hpp"

namespace json = vantorra_sdk::json;
namespace types = vantorra_sdk::types;
using vantorra_sdk::protocol::GatewayMessage;

namespace {

void check_state_round_trip(const types::State& state) {
  (void)state.validate();
  for (const auto& item : state.inventory) (void)state.count(item.id);
  const std::string written = json::write(types::to_dynamic(state));
  auto tree = json::parse(written);
  if (!tree) __builtin_trap();
  auto again = types::read<types::State>(*tree);
  if (!again || !(*again == state)) __builtin_trap();
}

void check_against_reference(std::string_view text) {
  // The reference skips a byte-order mark and stops at a NUL byte; both are ours to refuse.
  if (text.starts_with("\xEF\xBB\xBF") || std::memchr(text.data(), '\0', text.size()) != nullptr) return;
  auto ours = json::parse(text, json::ParseOptions{std::numeric_limits<std::size_t>::max()});
  const bool reference = nlohmann::json::accept(text);
  if (ours.has_value() != reference) __builtin_trap();
  // Compared in the written form: the reference's own comparison recurses, our writer does not.
  if (ours && json::write(json::to_dynamic(*ours)) != json::write(nlohmann::json::parse(text))) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto message = GatewayMessage::parse(text)) {
    if (const auto* state = std::get_if<GatewayMessage::State>(&message->kind)) check_state_round_trip(state->state);
  }
  check_against_reference(text);
  return 0;
}
