/*
 * Renders Error values as text. The kind indexes two parallel tables of kind_count entries, a
 * snake_case code and a type-style name, so both must list kinds in the order of Kind's values.
 * message builds the user-facing sentence from the kind plus its payload text, its effect or the
 * underlying IO or JSON error, and debug builds a compact form led by the kind name. operator<<
 * prints message.
 */
#include "vantorra_sdk/world/error.hpp"

#include <array>
#include <cerrno>
#include <cstring>

namespace vantorra_sdk::error {

// Any effect other than NotDispatched prints as "Unknown".
std::string_view effect_name(Effect effect) { return effect == Effect::NotDispatched ? "NotDispatched" : "Unknown"; }

std::string JsonError::message() const {
  // position holds the line first, then the column.
  if (!position) return description;
  return description + " at line " + std::to_string(position->first) + " column " + std::to_string(position->second);
}

std::string io_message(const std::error_code& code) {
  return code.message() + " (os error " + std::to_string(code.value()) + ")";
}

// errno is read at this call, so it has to come right after the failing call, before anything else
// can change errno.
Error Error::IoFromErrno() { return Io(std::error_code(errno, std::system_category())); }

namespace {
constexpr std::array<std::string_view, Error::kind_count> codes = {
    "invalid_input", "precondition", "configuration", "no_game_client", "authentication", "protocol", "disconnected",
    "stale_state",   "timeout",      "cancelled",     "rejected",       "routing",        "io",       "invalid_json",
};
constexpr std::array<std::string_view, Error::kind_count> kind_names = {
    "InvalidInput", "Precondition", "Configuration", "NoGameClient", "Authentication", "Protocol", "Disconnected",
    "StaleState",   "Timeout",      "Cancelled",     "Rejected",     "Routing",        "Io",       "Json",
};
}  // namespace

std::string_view Error::code() const { return codes[static_cast<std::size_t>(kind_)]; }

std::string_view Error::text() const {
  // The payload may own a string or hold a view; any other alternative gives empty text.
  if (auto* s = std::get_if<std::string>(&payload_)) return *s;
  if (auto* s = std::get_if<std::string_view>(&payload_)) return *s;
  return {};
}

std::optional<Effect> Error::effect() const {
  // Other kinds return nullopt whatever effect_ holds.
  if (kind_ == Kind::Timeout || kind_ == Kind::Cancelled) return effect_;
  return std::nullopt;
}

std::string Error::message() const {
  std::string out;
  switch (kind_) {
    case Kind::InvalidInput:
      out = "invalid input: ";
      out += text();
      break;
    case Kind::Precondition:
      out = "precondition not met: ";
      out += text();
      break;
    case Kind::Configuration:
      out = "invalid configuration: ";
      out += text();
      break;
    case Kind::NoGameClient: out = "No game client is attached; call login to open the browser"; break;
    case Kind::Authentication: out = "gateway authentication failed"; break;
    case Kind::Protocol:
      out = "gateway protocol violation: ";
      out += text();
      break;
    case Kind::Disconnected: out = "disconnected; outcome unknown; reconnect and observe before retrying"; break;
    case Kind::StaleState: out = "stale state; no recent authoritative observation"; break;
    case Kind::Timeout:
      // For Timeout the text is the stage name, so a stage "connect" reads "connect timed out;
      // outcome Unknown".
      out = text();
      out += " timed out; outcome ";
      out += effect_name(effect_);
      break;
    case Kind::Cancelled:
      out = "cancelled; outcome ";
      out += effect_name(effect_);
      break;
    case Kind::Rejected: out = "client rejected action; inspect current game state"; break;
    case Kind::Routing:
      out = "routing failed: ";
      out += text();
      break;
    case Kind::Io: out = "file access failed: " + io_message(*io_source()); break;
    case Kind::Json: out = "invalid JSON: " + json_source()->message(); break;
  }
  return out;
}

std::string Error::debug() const {
  std::string out(kind_names[static_cast<std::size_t>(kind_)]);
  switch (kind_) {
    case Kind::Timeout:
      out += " { stage: \"";
      out += text();
      out += "\", effect: ";
      out += effect_name(effect_);
      out += " }";
      break;
    case Kind::Cancelled:
      out += "(";
      out += effect_name(effect_);
      out += ")";
      break;
    case Kind::Io: out += "(" + io_message(*io_source()) + ")"; break;
    case Kind::Json: out += "(" + json_source()->message() + ")"; break;
    default:
      // An owned empty string still prints ("") while an empty view prints nothing.
      if (!text().empty() || std::holds_alternative<std::string>(payload_)) {
        out += "(\"";
        out += text();
        out += "\")";
      }
  }
  return out;
}

std::ostream& operator<<(std::ostream& out, const Error& error) { return out << error.message(); }

}  // namespace vantorra_sdk::error
