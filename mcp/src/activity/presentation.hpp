#pragma once
// The activity state behind the activity document, as the main loop and operations use it.
// For now a stand-in that keeps and writes nothing; only the bot-name check at start-up is real.
#include <exception>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "protocol/rpc.hpp"

namespace vantorra_mcp::presentation {

class Presentation {
 public:
  // Fails with the account-name error when the bot name breaks the rule; writes nothing.
  static vantorra_sdk::Result<Presentation> create(std::string data_root, std::string bot_name);

  void started(std::string_view tool, const nlohmann::json& arguments);
  void completed(const ToolResult& result);

 private:
  Presentation(std::string data_root, std::string bot_name)
      : data_root_(std::move(data_root)), bot_name_(std::move(bot_name)) {}
  std::string data_root_;
  std::string bot_name_;
};

// The presentation behind its one lock, shared by the loop and the operations. A holder that
// fails while holding the lock breaks it, and every later update is skipped.
class SharedPresentation {
 public:
  explicit SharedPresentation(Presentation p) : presentation_(std::move(p)) {}

  template <class F>
  void update(F&& f) {
    std::lock_guard lock(mutex_);
    if (broken_) return;
    try {
      f(presentation_);
    } catch (...) {
      broken_ = true;
    }
  }

 private:
  std::mutex mutex_;
  bool broken_ = false;
  Presentation presentation_;
};

}  // namespace vantorra_mcp::presentation
