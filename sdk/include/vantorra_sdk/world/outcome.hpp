#pragma once
// What a game action achieved, and the two argument types that can only be built checked.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "vantorra_sdk/world/error.hpp"

namespace vantorra_sdk::types {

class Outcome {
 public:
  struct Confirmed {
    std::string message;
    std::optional<nlohmann::json> data;
  };
  struct Unconfirmed {};
  struct Partial {
    std::uint32_t requested = 0;
    std::uint32_t confirmed_moved = 0;
  };
  struct Unknown {
    // An error code, or another code word of the bank transfer.
    std::string_view error;
    std::uint32_t requested = 0;
    std::uint32_t confirmed_moved = 0;
  };
  using Kind = std::variant<Confirmed, Unconfirmed, Partial, Unknown>;

  Outcome(Kind kind) : kind_(std::move(kind)) {}
  static Outcome confirmed(std::string_view message) { return Outcome(Confirmed{std::string(message), std::nullopt}); }
  static Outcome confirmed(std::string_view message, nlohmann::json data) {
    return Outcome(Confirmed{std::string(message), std::move(data)});
  }
  static Outcome unconfirmed() { return Outcome(Unconfirmed{}); }

  const Kind& kind() const { return kind_; }
  template <class T>
  const T* as() const {
    return std::get_if<T>(&kind_);
  }

  // {"data", "error", "message", "outcome", "phase", "success"} as the kind has them.
  nlohmann::json to_json() const;

 private:
  Kind kind_;
};

// A bank transfer amount: everything of the item, or 1 to 2147483647 items.
class TransferAmount {
 public:
  static Result<TransferAmount> try_from(std::int64_t amount);
  static TransferAmount All() { return TransferAmount(0); }
  bool is_all() const { return count_ == 0; }
  // The count; 0 stands for all.
  std::uint32_t raw() const { return count_; }
  friend bool operator==(TransferAmount, TransferAmount) = default;

 private:
  explicit TransferAmount(std::uint32_t count) : count_(count) {}
  std::uint32_t count_;
};

// A walk target: x and z from 0 to 16383, arrival within tolerance 0 to 5 tiles.
class Destination {
 public:
  static Result<Destination> create(std::int32_t x, std::int32_t z, std::uint32_t tolerance);
  std::int32_t x() const { return x_; }
  std::int32_t z() const { return z_; }
  std::uint32_t tolerance() const { return tolerance_; }

 private:
  Destination(std::int32_t x, std::int32_t z, std::uint32_t tolerance) : x_(x), z_(z), tolerance_(tolerance) {}
  std::int32_t x_;
  std::int32_t z_;
  std::uint32_t tolerance_;
};

}  // namespace vantorra_sdk::types
