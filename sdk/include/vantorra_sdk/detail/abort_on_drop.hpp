#pragma once
#include <optional>
#include <utility>

#include "vantorra_sdk/client/async.hpp"

namespace vantorra_sdk::detail {

// Cancels a task's abort token when dropped (or told to), which stops the task.
class AbortOnDrop {
 public:
  AbortOnDrop() = default;
  explicit AbortOnDrop(async::CancellationToken abort) : abort_(std::move(abort)) {}
  AbortOnDrop(AbortOnDrop&& other) noexcept : abort_(std::move(other.abort_)) { other.abort_.reset(); }
  AbortOnDrop& operator=(AbortOnDrop&& other) noexcept {
    if (this != &other) {
      abort();
      abort_ = std::move(other.abort_);
      other.abort_.reset();
    }
    return *this;
  }
  ~AbortOnDrop() { abort(); }
  void abort() {
    if (abort_) abort_->cancel();
    abort_.reset();
  }

 private:
  std::optional<async::CancellationToken> abort_;
};

}  // namespace vantorra_sdk::detail
