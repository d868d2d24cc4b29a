/*
 * Keeps the activity state in memory and turns every change into a full rewrite of the activity
 * document. Each tool-call and script method edits `active_`, `events_` or `script_` and then
 * calls `publish`. `publish` renders them with `document_text` into a per-process temporary file,
 * dropping the oldest events from the text until it fits `max_document_bytes`, and renames that
 * file over the document. A call moves from `active_`, set by `started`, into the bounded
 * `events_` deque through `completed`; the script status stays beside them until the next
 * `script_begin` replaces it.
 */
#include "activity/presentation.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "os/files.hpp"
#include "vantorra_sdk/account/config.hpp"
#include "vantorra_sdk/json/json.hpp"
#include "vantorra_sdk/json/utf8.hpp"

namespace vantorra_mcp::presentation {

using nlohmann::json;

namespace {

constexpr std::string_view waiting_message = "Waiting for the Rust tool result";

// Gives null for a non-object or a missing key, so callers can probe any JSON value without
// checking its type first; the pointer refers into `value` and is valid only while it lives.
const json* member(const json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// The member when it is a string, else the fallback.
std::string_view text_member(const json& value, std::string_view key, std::string_view fallback) {
  const json* found = member(value, key);
  // A member that is present but not a string, such as a number, also gives the fallback; a found
  // string is returned as a view into `value`.
  if (found == nullptr || !found->is_string()) return fallback;
  return found->get_ref<const std::string&>();
}

// A copy of the member, or JSON null when it is absent, so a summary lacking a key still writes
// that key, as null.
json member_or_null(const json& value, std::string_view key) {
  const json* found = member(value, key);
  return found != nullptr ? *found : json(nullptr);
}

// The result of the standard error write is not checked.
void report_unavailable() { files::write_all(STDERR_FILENO, unavailable_line); }

}  // namespace

std::uint64_t now_millis() {
  timespec now{};
  // A failing clock or a time before the epoch gives 0 rather than converting negative seconds
  // into a huge unsigned value.
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0) return 0;
  // Seconds are scaled and nanoseconds truncated: 12 s and 345678901 ns give 12345.
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000u;
}

std::string_view first_chars(std::string_view text, std::size_t count) {
  const char* p = text.data();
  const char* end = p + text.size();
  // Counts characters, not bytes, and stops at the end of the text, so a count beyond the length
  // returns the whole text.
  for (std::size_t n = 0; n < count && p < end; ++n) {
    const std::size_t len = vantorra_sdk::utf8::sequence_length(p, end);
    // A length of 0 marks a byte that starts no valid sequence, and stepping one byte keeps the
    // loop moving; for a two-byte character followed by '!' and a count of 1, p advances 2 and the
    // view ends before '!'.
    p += len == 0 ? 1 : len;
  }
  // The result is a view into the caller's text and is valid only while that text lives.
  return text.substr(0, static_cast<std::size_t>(p - text.data()));
}

std::filesystem::path document_path(const std::filesystem::path& data_root, std::string_view bot_name) {
  // For root /data and bot alpha this gives /data/runtime/ui-alpha.json; the name is inserted as
  // given.
  return data_root / "runtime" / ("ui-" + std::string(bot_name) + ".json");
}

vantorra_sdk::Result<Presentation> Presentation::create(const std::filesystem::path& data_root,
                                                        std::string_view bot_name) {
  // The name is checked before it becomes part of a path, and nothing is read or written here.
  if (auto named = vantorra_sdk::config::validate_name(bot_name); !named)
    return vantorra_sdk::unexpected(named.error());
  return Presentation(document_path(data_root, bot_name));
}

// Renders the document without the `skipped_events` oldest events; `publish` raises that count
// until the text fits.
std::string Presentation::document_text(std::size_t skipped_events) const {
  std::string out;
  {
    // Members in ascending key order, as every object the server writes.
    vantorra_sdk::json::ObjectWriter doc(out);
    // With no call in progress the member is written as null, so it is always present.
    doc.member("active", active_ ? *active_ : json(nullptr));
    // The events array is built by hand in the raw member so that only the kept suffix of the
    // deque is serialized.
    std::string& events = doc.member_raw("events");
    events.push_back('[');
    for (std::size_t i = skipped_events; i < events_.size(); ++i) {
      // The comma goes before every element except the first kept one, so skipping still gives a
      // valid array.
      if (i != skipped_events) events.push_back(',');
      vantorra_sdk::json::write(events, events_[i]);
    }
    events.push_back(']');
    doc.member("script", script_ ? *script_ : json(nullptr));
    // The timestamp is taken on each render.
    doc.member("updatedAt", now_millis());
  }
  // The inner scope ends the writer before `out` is returned, so anything it appends when it is
  // destroyed is part of the text.
  return out;
}

void Presentation::publish() {
  // The temporary sits beside the document, so `rename` stays within one directory, and the pid
  // keeps processes apart: ui-alpha.json becomes ui-alpha.4321.tmp.
  std::filesystem::path temp = path_;
  temp.replace_extension(std::to_string(::getpid()) + ".tmp");
  // A leftover of an earlier attempt is reused; a link in its place is not followed.
  const files::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  // Opening fails on a symbolic link or a missing runtime directory; only the standard error line
  // records it.
  if (fd.get() < 0) {
    report_unavailable();
    return;
  }
  // Each retry re-renders the whole text; once every event is skipped the loop stops and the text
  // is written even if it is still over the limit.
  std::size_t skipped = 0;
  std::string text = document_text(skipped);
  while (text.size() > max_document_bytes && skipped < events_.size()) text = document_text(++skipped);
  // A failed write leaves the old document untouched, and the rename swaps the document in one
  // step, so a reader sees either the old text or the new one.
  if (!files::write_all(fd.get(), text) || ::rename(temp.c_str(), path_.c_str()) != 0) report_unavailable();
}

void Presentation::started(std::string_view tool, const nlohmann::json& arguments) {
  json entry = json::object();
  entry["tool"] = std::string(tool);
  // Arguments whose serialized form exceeds 2048 bytes are replaced by null rather than truncated.
  entry["arguments"] = vantorra_sdk::json::write(arguments).size() <= max_argument_bytes ? arguments : json(nullptr);
  entry["at"] = now_millis();
  entry["phase"] = "running";
  entry["outcome"] = "pending";
  entry["message"] = std::string(waiting_message);
  // Replaces any call still in progress.
  active_ = std::move(entry);
  publish();
}

void Presentation::completed(const ToolResult& result) {
  // A completion with no call in progress records nothing, but the document is still republished.
  if (!active_) {
    publish();
    return;
  }
  // The entry keeps its tool, arguments and start time; only phase, outcome and message are
  // overwritten.
  json entry = std::move(*active_);
  active_.reset();
  if (!result) {
    entry["phase"] = "error";
    entry["outcome"] = std::string(result.error().code());
    // Error messages are cut to 1000 characters, not bytes.
    entry["message"] = std::string(first_chars(result.error().message(), max_message_chars));
  } else if (member(*result, "player") != nullptr) {
    // A bounded observation, whatever its player holds.
    entry["phase"] = "observation";
    entry["outcome"] = "observed";
    entry["message"] = "Fresh game state received";
  } else {
    // A result without a string phase, outcome or message gets "result", "unknown" or "Tool
    // returned" in its place.
    entry["phase"] = std::string(text_member(*result, "phase", "result"));
    entry["outcome"] = std::string(text_member(*result, "outcome", "unknown"));
    entry["message"] = std::string(first_chars(text_member(*result, "message", "Tool returned"), max_message_chars));
  }
  entry["finishedAt"] = now_millis();
  // This is checked apart from the branches above, so any successful result whose phase is
  // "script" gets the script block, including one that also has a player.
  if (result && text_member(*result, "phase", "") == "script") {
    // A run summary: its end state goes with the entry.
    const json& summary = *result;
    json script = json::object();
    script["name"] = member_or_null(summary, "script");
    script["stage"] = member_or_null(summary, "stage");
    script["callsCompleted"] = member_or_null(summary, "callsCompleted");
    script["callsStarted"] = member_or_null(summary, "callsStarted");
    // Summary logs are cut to 4096 characters.
    script["logs"] = std::string(first_chars(text_member(summary, "logs", ""), max_summary_log_chars));
    entry["script"] = std::move(script);
  }
  events_.push_back(std::move(entry));
  // Only the newest 40 events are kept, so adding the 41st drops the oldest.
  if (events_.size() > max_events) events_.pop_front();
  publish();
}

void Presentation::script_begin(std::string_view name) {
  json status = json::object();
  status["name"] = std::string(name);
  status["status"] = "running";
  status["stage"] = "compile";
  status["callsStarted"] = 0;
  status["callsCompleted"] = 0;
  status["logs"] = "";
  // Starting a run replaces the previous script status, including its logs and its logsTruncated
  // flag.
  script_ = std::move(status);
  publish();
}

void Presentation::script_stage(std::string_view stage) {
  // Before any run has begun, stage and count updates are dropped, but the document is still
  // republished.
  if (script_) (*script_)["stage"] = std::string(stage);
  publish();
}

void Presentation::script_counts(std::uint32_t started, std::uint32_t completed) {
  if (script_) {
    (*script_)["callsStarted"] = started;
    (*script_)["callsCompleted"] = completed;
  }
  publish();
}

void Presentation::script_log(std::string_view text) {
  if (!script_) {
    publish();
    return;
  }
  // The logs are kept in the script object itself and read back from it on each call.
  std::string logs(text_member(*script_, "logs", ""));
  logs += text;
  if (logs.size() > max_script_log_bytes) {
    // Keeps the last 4096 bytes: for 5000 bytes the cut starts at 904 and then moves past
    // continuation bytes (10xxxxxx), so the kept tail can be slightly shorter than 4096.
    std::size_t cut = logs.size() - max_script_log_bytes;
    // Never start inside a UTF-8 sequence.
    while (cut < logs.size() && (static_cast<unsigned char>(logs[cut]) & 0xC0) == 0x80) ++cut;
    logs.erase(0, cut);
    (*script_)["logsTruncated"] = true;
  }
  (*script_)["logs"] = std::move(logs);
  publish();
}

void Presentation::script_finish(const nlohmann::json& summary) {
  // Summary members that are absent become null; the accumulated logs are left as they are.
  if (script_) {
    (*script_)["status"] = member_or_null(summary, "outcome");
    (*script_)["stage"] = member_or_null(summary, "stage");
    (*script_)["callsStarted"] = member_or_null(summary, "callsStarted");
    (*script_)["callsCompleted"] = member_or_null(summary, "callsCompleted");
  }
  publish();
}

}  // namespace vantorra_mcp::presentation
