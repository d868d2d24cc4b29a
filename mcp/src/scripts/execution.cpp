/*
 * Builds an agent script, starts it in a process group of its own and serves it one tool call per
 * line of its standard output, writing one JSON response line back to its standard input. A
 * coroutine on its own strand copies standard error into the shared log while inner drives the
 * requests. RequestLines reads output only when the next request is wanted. Before each wait,
 * inner writes the stage, the call counts and the last call into the shared Trace, so the run
 * driver can sum up however the run ended. After the output ends, inner closes the script's input,
 * waits for its exit and then for the stderr reader, and only then judges the exit status.
 */
#include "scripts/execution.hpp"

#include <array>
#include <atomic>
#include <deque>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "operation/task_handle.hpp"
#include "tools/execute.hpp"
#include "vantorra_sdk/json/json.hpp"
#include "vantorra_sdk/json/utf8.hpp"

namespace vantorra_mcp::script_runner {

namespace asio = boost::asio;
using nlohmann::json;
using vantorra_sdk::Error;
using vantorra_sdk::Result;
using vantorra_sdk::unexpected;
using SharedPresentation = presentation::SharedPresentation;
using Presentation = presentation::Presentation;

namespace {

// A missing key and a value that is not an object both give JSON null, so call_before and
// call_after set each of their fields even for a malformed request or response.
json member_or_null(const json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? json(nullptr) : *it;
}

// The script's standard output as request lines, read only when the next one is wanted.
class RequestLines {
 public:
  // The stream_descriptor takes over the released descriptor and closes it when the reader is
  // destroyed.
  RequestLines(asio::any_io_executor ex, UniqueFd pipe) : stream_(std::move(ex), pipe.release()) {}

  // One read may yield several lines or none, since a partial line stays in the framer, so the
  // loop reads until something is queued. End of file flushes what the framer holds and then
  // queues End. A read error queues ReadFailed without End. Once ended, an empty queue gives End
  // on every later call, so the item after ReadFailed is End.
  asio::awaitable<LineItem> next() {
    while (items_.empty()) {
      if (ended_) co_return LineItem{LineItem::Kind::End, {}};
      auto reading = stream_.async_read_some(asio::buffer(buffer_), asio::as_tuple(asio::use_awaitable));
      auto [ec, n] = co_await std::move(reading);
      std::vector<LineItem> got;
      if (ec == asio::error::eof) {
        framer_.finish(got);
        got.push_back({LineItem::Kind::End, {}});
        ended_ = true;
      } else if (ec) {
        // ReadFailed is not a Line, so read_request turns it into a protocol error that stops the
        // run.
        got.push_back({LineItem::Kind::ReadFailed, {}});
        ended_ = true;
      } else {
        framer_.feed(std::string_view(buffer_.data(), n), got);
      }
      for (auto& item : got) items_.push_back(std::move(item));
    }
    LineItem item = std::move(items_.front());
    items_.pop_front();
    co_return item;
  }

 private:
  asio::posix::stream_descriptor stream_;
  // request_line_limit (32768) is the bound handed to the framer for each request line.
  LineFramer framer_{request_line_limit};
  std::array<char, 4096> buffer_{};
  std::deque<LineItem> items_;
  bool ended_ = false;
};

// Whether the script output reader has finished, and the flag that tells a waiter so.
struct ReaderEnd {
  // Atomic because the reader finishes on its own strand while inner tests the flag on its own
  // executor.
  std::atomic<bool> done{false};
  std::shared_ptr<vantorra_sdk::async::Wakeup> wake = vantorra_sdk::async::Wakeup::make();
  // done is set before the notify, so a waiter woken by it sees true when inner's loop tests the
  // flag again.
  void finish() {
    done = true;
    wake->notify();
  }
};

}  // namespace

// append calls this only under its lock and after its size check, so log_limit - text_.size() is
// at least 1. Decoding comes first, so the cut counts decoded bytes, where U+FFFD takes three
// bytes in place of one invalid byte. Example: with 30000 bytes logged, a chunk that decodes to
// 4000 bytes is cut to at most 2768, at a character boundary.
std::string SharedLogs::fitting(std::string_view chunk) const {
  const std::string decoded = vantorra_sdk::utf8::lossy(chunk);
  return std::string(vantorra_sdk::utf8::cut(decoded, log_limit - text_.size()));
}

// Copies under the lock, so the caller gets a whole text even while the reader is still appending.
std::string SharedLogs::snapshot() const {
  std::lock_guard lock(mutex_);
  if (broken_) return {};
  return text_;
}

// calls_started counts calls already begun, so with max_calls 3 a fourth well-formed line
// (calls_started 3) is refused before it is parsed. A bad line gives a protocol error, the limit
// or a forbidden tool a precondition error, and a parse or form failure a JSON error.
Result<ScriptRequest> read_request(const LineItem& item, std::uint32_t calls_started, std::uint32_t max_calls) {
  if (item.kind != LineItem::Kind::Line)
    return unexpected(Error::Protocol("Script emitted an invalid or oversized request; reserve stdout for Bot calls"));
  if (calls_started >= max_calls) return unexpected(Error::Precondition("Script tool-call limit reached"));
  auto tree = vantorra_sdk::json::parse(item.text);
  if (!tree) return unexpected(Error::Json(std::move(tree.error())));
  // The dynamic value is kept beside the parsed call, so the request's name and arguments can
  // still be shown and recorded after the call has been moved into execute.
  json value = vantorra_sdk::json::to_dynamic(std::move(*tree));
  auto call = ToolCall::from_json(value, ToolCall::From::script);
  if (!call) return unexpected(Error::Json({std::move(call.error()), std::nullopt}));
  if (auto valid = call->validate(); !valid) return unexpected(std::move(valid.error()));
  if (!callable_from_scripts(call->tool))
    return unexpected(
        Error::Precondition("Scripts cannot nest, change connection lifecycle, cancel the host or skip tutorials"));
  return ScriptRequest{std::move(*call), std::move(value)};
}

json script_response(const ToolResult& result) {
  json out = json::object();
  if (result) {
    out["ok"] = true;
    out["value"] = *result;
  } else {
    out["error"] = std::string(result.error().code());
    out["message"] = result.error().message();
    out["ok"] = false;
  }
  return out;
}

// The limit applies to the text before its line feed, so a response of exactly 262144 bytes goes
// out as 262145 bytes.
Result<std::string> response_line(const json& response) {
  std::string text = vantorra_sdk::json::write(response);
  if (text.size() > script_response_limit) return unexpected(Error::Protocol("Script response exceeded 256 KiB"));
  text.push_back('\n');
  return text;
}

// The effect is fixed as unknown because the call has not run yet. This record stays in the trace
// if the run stops while the call is in flight.
json call_before(const json& request) {
  json out = json::object();
  out["arguments"] = member_or_null(request, "arguments");
  out["effect"] = "unknown";
  out["tool"] = member_or_null(request, "name");
  return out;
}

// The player, outcome and phase come from the result value when it is an object. An error response
// has no value, so those three are null.
json call_after(const json& request, const json& response) {
  const json value = member_or_null(response, "value");
  json out = json::object();
  out["error"] = member_or_null(response, "error");
  out["message"] = member_or_null(response, "message");
  out["observedPlayer"] = member_or_null(value, "player");
  out["ok"] = member_or_null(response, "ok");
  out["outcome"] = member_or_null(value, "outcome");
  out["phase"] = member_or_null(value, "phase");
  out["tool"] = member_or_null(request, "name");
  return out;
}

// Each read of up to log_chunk (2048) bytes is appended as a chunk of its own, so a character
// split across two reads is decoded on each side separately and becomes replacement characters.
// Any read error, end of file included, ends the loop quietly.
asio::awaitable<void> collect_stderr(UniqueFd stderr_pipe, std::shared_ptr<SharedLogs> logs,
                                     std::shared_ptr<SharedPresentation> presentation) {
  auto ex = co_await asio::this_coro::executor;
  asio::posix::stream_descriptor stream(ex, stderr_pipe.release());
  std::array<char, log_chunk> chunk;
  for (;;) {
    auto reading = stream.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    auto [ec, n] = co_await std::move(reading);
    if (ec) co_return;
    // The log's lock is taken first and the presentation's inside it, never the other way.
    logs->append(std::string_view(chunk.data(), n),
                 [&](std::string_view added) { presentation->update([&](Presentation& p) { p.script_log(added); }); });
  }
}

// The order after the loop matters. Closing the script's input first lets a script that reads to
// the end of its input finish. The wait then kills what is left of the group, which closes
// standard error. Only after that is the reader awaited.
asio::awaitable<Result<void>> inner(std::string data_root, ScriptInput input, vantorra_sdk::Client& client,
                                    std::shared_ptr<SharedPresentation> presentation, std::shared_ptr<Trace> trace,
                                    BuildEnvironment environment) {
  trace->stage = "compile";
  auto building = compile(data_root, input.name, std::move(environment));
  auto built = co_await std::move(building);
  // Abandoned by the run: nothing after a wait may happen then, as if the execution had been
  // dropped where it waited.
  if (co_await task_aborted()) co_return unexpected(Error::Cancelled(vantorra_sdk::Effect::Unknown));
  if (!built) co_return unexpected(std::move(built.error()));
  trace->stage = "execute";
  presentation->update([](Presentation& p) { p.script_stage("execute"); });

  process::SpawnOptions command;
  command.program = *built;
  command.env = std::vector<std::string>{"VANTORRA_SCRIPT=1"};
  command.cwd = data_root + "/agent-scripts";
  command.in = command.out = command.err = process::Stdio::Pipe;
  // Process::spawn makes the script lead its own group. From here on, every early return destroys
  // script, and its destructor kills that group.
  auto spawned = Process::spawn(std::move(command));
  if (!spawned) co_return unexpected(Error::Io(spawned.error()));
  Process& script = *spawned;
  // Each stream end is taken once. If one is missing, the early return kills the new group through
  // script's destructor.
  UniqueFd in = script.take_stdin();
  if (!in) co_return unexpected(Error::Protocol("script stdin unavailable"));
  UniqueFd out = script.take_stdout();
  if (!out) co_return unexpected(Error::Protocol("script stdout unavailable"));
  UniqueFd err = script.take_stderr();
  if (!err) co_return unexpected(Error::Protocol("script stderr unavailable"));

  auto ex = co_await asio::this_coro::executor;
  // The reader is a task of its own that nobody stops: it ends with the script's standard
  // error, which the end of the script's group brings about.
  auto reader_end = std::make_shared<ReaderEnd>();
  asio::co_spawn(vantorra_sdk::async::new_strand(ex), collect_stderr(std::move(err), trace->logs, presentation),
                 [reader_end](std::exception_ptr) { reader_end->finish(); });

  // Held in an optional so that reset() can close the write end before the exit wait, while the
  // name stays in scope.
  std::optional<asio::posix::stream_descriptor> requests_in;
  requests_in.emplace(ex, in.release());
  RequestLines lines(ex, std::move(out));
  for (;;) {
    auto reading = lines.next();
    LineItem item = co_await std::move(reading);
    if (item.kind == LineItem::Kind::End) break;
    auto request = read_request(item, trace->calls_started, input.max_calls);
    if (!request) co_return unexpected(std::move(request.error()));

    // Counted before the call runs, so a run stopped during execute shows more calls started than
    // completed, which the run summary reports as an unknown game effect.
    trace->calls_started += 1;
    presentation->update([&](Presentation& p) { p.script_counts(trace->calls_started, trace->calls_completed); });
    trace->last_call = call_before(request->value);
    const json name = member_or_null(request->value, "name");
    const std::string label = name.is_string() ? name.get<std::string>() : "unknown";
    json shown = json::object();
    shown["arguments"] = member_or_null(request->value, "arguments");
    shown["script"] = input.name;
    shown["step"] = trace->calls_started;
    presentation->update([&](Presentation& p) { p.started(label, shown); });

    auto executing = execute(client, std::move(request->call));
    ToolResult result = co_await std::move(executing);
    // Tested before anything is reported, so an abandoned run records no completion for a call
    // whose result arrived too late.
    if (co_await task_aborted()) co_return unexpected(Error::Cancelled(vantorra_sdk::Effect::Unknown));
    presentation->update([&](Presentation& p) { p.completed(result); });
    trace->calls_completed += 1;
    presentation->update([&](Presentation& p) { p.script_counts(trace->calls_started, trace->calls_completed); });

    const json response = script_response(result);
    trace->last_call = call_after(request->value, response);
    auto line = response_line(response);
    if (!line) co_return unexpected(std::move(line.error()));
    auto writing = asio::async_write(*requests_in, asio::buffer(*line), asio::as_tuple(asio::use_awaitable));
    auto [ec, written] = co_await std::move(writing);
    if (ec) co_return unexpected(Error::Io(std::error_code(ec)));
    // The response, error included, has already been written, so the script sees why it is being
    // stopped before the run ends.
    if (!result)
      co_return unexpected(
          Error::Precondition("Script stopped after a tool error; inspect the last call before retrying"));
  }

  // With its standard input closed, the script finds end of input on its next read.
  requests_in.reset();
  auto exiting = script.wait();
  auto status = co_await std::move(exiting);
  if (!status) co_return unexpected(Error::Io(status.error()));
  // Waits for the reader so the log is complete before the driver takes its snapshot. done is
  // tested before each wait, so a reader that has already finished costs no wait.
  while (!reader_end->done) {
    auto sleeping = reader_end->wake->wait(std::nullopt);
    const vantorra_sdk::async::Wake why = co_await std::move(sleeping);
    if (why == vantorra_sdk::async::Wake::Aborted)
      co_return unexpected(Error::Cancelled(vantorra_sdk::Effect::Unknown));
  }
  // A failing exit status is reported only after every request was served and the log is complete.
  if (!status->success())
    co_return unexpected(Error::Precondition("Rust script exited with " + process::describe(*status)));
  co_return Result<void>{};
}

}  // namespace vantorra_mcp::script_runner
