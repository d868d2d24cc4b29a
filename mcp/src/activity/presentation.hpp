#pragma once
// The activity state behind the activity document `runtime/ui-<bot>.json`, which a desktop display
// reads: the call in progress, the last finished calls and the latest script run. Every change
// rewrites the whole document; a document that cannot be written is reported on standard error and
// otherwise ignored, so nothing the server answers depends on it.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "protocol/rpc.hpp"

namespace vantorra_mcp::presentation {

inline constexpr std::size_t max_events = 40;
inline constexpr std::size_t max_argument_bytes = 2048;
inline constexpr std::size_t max_message_chars = 1000;
inline constexpr std::size_t max_script_log_bytes = 4096;
inline constexpr std::size_t max_summary_log_chars = 4096;
inline constexpr std::size_t max_document_bytes = 131072;

// The line written on standard error whenever the document cannot be written.
inline constexpr std::string_view unavailable_line = "Desktop activity display unavailable\n";

// The document of a bot below the data root. The name must have passed the account-name rule.
std::filesystem::path document_path(const std::filesystem::path& data_root, std::string_view bot_name);

// Wall-clock milliseconds since the Unix epoch; 0 for a clock before it.
std::uint64_t now_millis();

// The first `count` characters of a text (a byte that starts no valid sequence counts as one).
std::string_view first_chars(std::string_view text, std::size_t count);

// Entries and the script status are dynamic JSON objects, written as they stand. The methods
// expect the caller to hold the lock (see SharedPresentation) and all end by publishing.
class Presentation {
 public:
  // Fails with the account-name error when the bot name breaks the rule; reads and writes nothing.
  static vantorra_sdk::Result<Presentation> create(const std::filesystem::path& data_root, std::string_view bot_name);

  // Writes the document: atomically through `ui-<bot>.<pid>.tmp`, the oldest events left out of
  // the file (not the memory) while it is over its size limit.
  void publish();

  // A new call in progress; one still in progress is displaced without a trace.
  void started(std::string_view tool, const nlohmann::json& arguments);
  // Finishes the call in progress with its result and moves it to the events.
  void completed(const ToolResult& result);

  void script_begin(std::string_view name);
  void script_stage(std::string_view stage);
  void script_counts(std::uint32_t started, std::uint32_t completed);
  // Appends script output; the kept tail is at most 4096 bytes and starts at a character.
  void script_log(std::string_view text);
  // Takes the end state of a run summary: its outcome as the status, its stage and counts.
  void script_finish(const nlohmann::json& summary);

  const std::filesystem::path& path() const { return path_; }
  const std::deque<nlohmann::json>& events() const { return events_; }

 private:
  explicit Presentation(std::filesystem::path path) : path_(std::move(path)) {}
  std::string document_text(std::size_t skipped_events) const;

  std::filesystem::path path_;
  std::deque<nlohmann::json> events_;
  std::optional<nlohmann::json> active_;
  std::optional<nlohmann::json> script_;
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
