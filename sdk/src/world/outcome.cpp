/*
 * Turns an action's outcome into the JSON object a tool answers with, and checks the arguments
 * that build a transfer amount and a destination. to_json tests which of four alternatives the
 * outcome holds and writes fixed success, phase and outcome members for it, adding a message, an
 * error or counts under data. Both factories return an InvalidInput error instead of a value when
 * an argument is out of range.
 */
#include "vantorra_sdk/world/outcome.hpp"

namespace vantorra_sdk::types {

namespace {
// Shared by the partial and unknown outcomes so both report their counts under the same two keys.
nlohmann::json counts(std::uint32_t requested, std::uint32_t confirmed_moved) {
  return nlohmann::json{{"confirmedMoved", confirmed_moved}, {"requested", requested}};
}
}  // namespace

nlohmann::json Outcome::to_json() const {
  nlohmann::json out = nlohmann::json::object();
  if (const auto* c = as<Confirmed>()) {
    out["success"] = true;
    out["phase"] = "completion";
    out["outcome"] = "confirmed";
    out["message"] = c->message;
    // A confirmed outcome without data still writes "data": null, so the key is present either
    // way.
    out["data"] = c->data ? *c->data : nlohmann::json(nullptr);
  } else if (as<Unconfirmed>() != nullptr) {
    out["success"] = true;
    out["phase"] = "dispatch";
    out["outcome"] = "unconfirmed";
    out["message"] = "Client dispatched the action; game effect is not confirmed";
  } else if (const auto* p = as<Partial>()) {
    out["success"] = false;
    out["phase"] = "completion";
    out["outcome"] = "partial";
    out["data"] = counts(p->requested, p->confirmed_moved);
  } else if (const auto* u = as<Unknown>()) {
    out["success"] = false;
    out["phase"] = "observation";
    out["outcome"] = "unknown";
    out["error"] = std::string(u->error);
    out["data"] = counts(u->requested, u->confirmed_moved);
  }
  // When no branch matches, the result is an empty object.
  return out;
}

Result<TransferAmount> TransferAmount::try_from(std::int64_t amount) {
  // -1 is the only negative value accepted, and it means all; 0, -2 and 2147483648 all fail.
  if (amount == -1) return All();
  if (amount >= 1 && amount <= 2147483647) return TransferAmount(static_cast<std::uint32_t>(amount));
  return unexpected(Error::InvalidInput("amount must be -1 (all) or 1..2147483647"));
}

Result<Destination> Destination::create(std::int32_t x, std::int32_t z, std::uint32_t tolerance) {
  // Compared as unsigned, so negative coordinates fail like ones above the map.
  if (tolerance <= 5 && static_cast<std::uint32_t>(x) <= 16383 && static_cast<std::uint32_t>(z) <= 16383)
    return Destination(x, z, tolerance);
  return unexpected(Error::InvalidInput("destination outside supported bounds"));
}

}  // namespace vantorra_sdk::types
