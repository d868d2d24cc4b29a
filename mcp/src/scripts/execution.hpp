#pragma once
// Running a built agent script: the line protocol on its standard streams through which it calls
// game tools, its standard error as the run's log, and the progress record of a run.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "activity/presentation.hpp"
#include "protocol/line_reader.hpp"
#include "protocol/rpc.hpp"
#include "scripts/build.hpp"
#include "scripts/process_group.hpp"
#include "tools/tool_call.hpp"
#include "vantorra_sdk/client/client.hpp"

namespace vantorra_mcp::script_runner {

inline constexpr std::size_t request_line_limit = 32768;
inline constexpr std::size_t script_response_limit = 262144;
inline constexpr std::size_t log_limit = 32768;
inline constexpr std::size_t log_chunk = 2048;

// The run's log: the first 32768 bytes of the script's standard error, behind a lock of its own.
// A holder that fails while holding it breaks it; later appends are dropped and the snapshot is
// empty.
class SharedLogs {
 public:
  // Decodes the chunk alone (invalid UTF-8 as U+FFFD), appends the whole characters that keep
  // the log within its limit and, still holding the lock, hands what was appended to
  // `appended`. A full log drops the chunk without calling it.
  template <class F>
  void append(std::string_view chunk, F&& appended) {
    std::lock_guard lock(mutex_);
    if (broken_ || text_.size() >= log_limit) return;
    try {
      const std::string added = fitting(chunk);
      text_ += added;
      appended(std::string_view(added));
    } catch (...) {
      broken_ = true;
    }
  }
  std::string snapshot() const;

 private:
  std::string fitting(std::string_view chunk) const;
  mutable std::mutex mutex_;
  bool broken_ = false;
  std::string text_;
};

// How far a run got. Written by the execution alone; the run driver reads it after the execution
// has ended or been abandoned.
struct Trace {
  std::optional<nlohmann::json> last_call;
  std::string stage;
  std::shared_ptr<SharedLogs> logs = std::make_shared<SharedLogs>();
  std::uint32_t calls_started = 0;
  std::uint32_t calls_completed = 0;
};

// A request line that passed every test before it is performed.
struct ScriptRequest {
  ToolCall call;
  nlohmann::json value;  // the line as a JSON value
};

// Tests one item of the script's standard output, in this order: a well-formed line, the call
// limit (before any parsing), JSON, the tool call's form, its bounds, and whether scripts may
// call the tool.
vantorra_sdk::Result<ScriptRequest> read_request(const LineItem& item, std::uint32_t calls_started,
                                                 std::uint32_t max_calls);

// The response to a performed call: {"ok":true,"value":...} or
// {"error":code,"message":display text,"ok":false}.
nlohmann::json script_response(const ToolResult& result);
// Its compact text and line feed; a text over 262144 bytes is refused.
vantorra_sdk::Result<std::string> response_line(const nlohmann::json& response);

// The record of the last call, before it is performed and after, from the request and response.
nlohmann::json call_before(const nlohmann::json& request);
nlohmann::json call_after(const nlohmann::json& request, const nlohmann::json& response);

// Appends the script's standard error to the log (and the activity document's script log) until
// its end or a read error.
boost::asio::awaitable<void> collect_stderr(UniqueFd stderr_pipe, std::shared_ptr<SharedLogs> logs,
                                            std::shared_ptr<presentation::SharedPresentation> presentation);

// Builds the script, runs it and serves its requests until it ends. Nothing on success; the
// error that stopped it otherwise. Abandoning it kills the build tool's or the script's group.
boost::asio::awaitable<vantorra_sdk::Result<void>> inner(std::string data_root, ScriptInput input,
                                                         vantorra_sdk::Client& client,
                                                         std::shared_ptr<presentation::SharedPresentation> presentation,
                                                         std::shared_ptr<Trace> trace, BuildEnvironment environment);

}  // namespace vantorra_mcp::script_runner
