#pragma once
// The one error type of the library and the server, with its effect marks and codes.
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "vantorra_sdk/expected.hpp"

namespace vantorra_sdk::error {

// Whether an interrupted action may have reached the game.
enum class Effect : std::uint8_t { NotDispatched, Unknown };
std::string_view effect_name(Effect effect);

// A text that only a string literal can become: the kinds that carry one never own
// text built at run time, and building or dropping them allocates nothing.
class Literal {
 public:
  template <std::size_t N>
  consteval Literal(const char (&text)[N]) : text_(text, N - 1) {}
  constexpr std::string_view view() const { return text_; }

 private:
  std::string_view text_;
};

// What a JSON reader or writer reports: its description and, when it stopped inside a text,
// where (1-based line and column).
struct JsonError {
  std::string description;
  std::optional<std::pair<std::size_t, std::size_t>> position;
  std::string message() const;
};

class Error {
 public:
  enum class Kind : std::uint8_t {
    InvalidInput,
    Precondition,
    Configuration,
    NoGameClient,
    Authentication,
    Protocol,
    Disconnected,
    StaleState,
    Timeout,
    Cancelled,
    Rejected,
    Routing,
    Io,
    Json,
  };
  static constexpr int kind_count = 14;

  static Error InvalidInput(std::string text) { return Error(Kind::InvalidInput, std::move(text)); }
  static Error Precondition(std::string text) { return Error(Kind::Precondition, std::move(text)); }
  static Error Configuration(Literal text) { return Error(Kind::Configuration, text.view()); }
  static Error NoGameClient() { return Error(Kind::NoGameClient, std::monostate{}); }
  static Error Authentication() { return Error(Kind::Authentication, std::monostate{}); }
  static Error Protocol(Literal text) { return Error(Kind::Protocol, text.view()); }
  static Error Disconnected() { return Error(Kind::Disconnected, std::monostate{}); }
  static Error StaleState() { return Error(Kind::StaleState, std::monostate{}); }
  static Error Timeout(Literal stage, Effect effect) {
    Error e(Kind::Timeout, stage.view());
    e.effect_ = effect;
    return e;
  }
  static Error Cancelled(Effect effect) {
    Error e(Kind::Cancelled, std::monostate{});
    e.effect_ = effect;
    return e;
  }
  static Error Rejected() { return Error(Kind::Rejected, std::monostate{}); }
  static Error Routing(Literal text) { return Error(Kind::Routing, text.view()); }
  static Error Io(std::error_code code) { return Error(Kind::Io, code); }
  // The current errno as a file-system error.
  static Error IoFromErrno();
  static Error Json(JsonError error) { return Error(Kind::Json, std::move(error)); }

  Kind kind() const { return kind_; }
  std::string_view code() const;
  std::string message() const;
  // The owned text of InvalidInput and Precondition, the literal of Configuration, Protocol
  // and Routing, the stage of Timeout; empty for the others.
  std::string_view text() const;
  // The effect of Timeout and Cancelled.
  std::optional<Effect> effect() const;
  // The wrapped error: only Io and Json have one.
  const std::error_code* io_source() const { return std::get_if<std::error_code>(&payload_); }
  const JsonError* json_source() const { return std::get_if<JsonError>(&payload_); }
  bool has_source() const { return io_source() != nullptr || json_source() != nullptr; }
  // Diagnostics only; never part of a tool result.
  std::string debug() const;

 private:
  using Payload = std::variant<std::monostate, std::string, std::string_view, std::error_code, JsonError>;
  Error(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

  Kind kind_;
  Effect effect_ = Effect::NotDispatched;
  Payload payload_;
};

std::ostream& operator<<(std::ostream& out, const Error& error);

// The message of a file-system error: the system's description and the error number.
std::string io_message(const std::error_code& code);

}  // namespace vantorra_sdk::error

namespace vantorra_sdk {
using error::Effect;
using error::Error;

template <class T>
using Result = expected<T, Error>;

// Turns a missing value into a precondition failure with the caller's text, in one step.
template <class T>
Result<T> required(std::optional<T> value, std::string_view message) {
  if (value) return std::move(*value);
  return unexpected(Error::Precondition(std::string(message)));
}
template <class T>
Result<const T*> required(const T* value, std::string_view message) {
  if (value != nullptr) return value;
  return unexpected(Error::Precondition(std::string(message)));
}
}  // namespace vantorra_sdk
