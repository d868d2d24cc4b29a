/*
 * Drives one run_script call. It checks the script file, races the build-and-execute coroutine
 * against the client's cancellation token and a deadline, and turns the outcome and the shared
 * Trace into a JSON summary. inner writes the Trace while it runs; run reads it only after the
 * race has decided. Every ending except an aborted operation becomes a summary, which is both
 * shown in the presentation and returned.
 */
#include "scripts/run.hpp"

#include <chrono>

#include <boost/asio/this_coro.hpp>

#include "operation/race.hpp"
#include "scripts/script_runner.hpp"

namespace vantorra_mcp::script_runner {

namespace asio = boost::asio;
using nlohmann::json;
using vantorra_sdk::Effect;
using vantorra_sdk::Error;
using vantorra_sdk::Result;
using vantorra_sdk::unexpected;
using Presentation = presentation::Presentation;

// game_effect follows the counts. No call started gives not_dispatched. Three started and two
// completed gives unknown, because one call may still be acting in the game. Equal counts point
// the reader to each call's own result.
RunSummary RunSummary::of(const std::string& script, const Result<void>& ended, const Trace& trace, std::string logs) {
  RunSummary s;
  s.calls_completed = trace.calls_completed;
  s.calls_started = trace.calls_started;
  // Only a failed run carries an error code; message and outcome below follow the same test.
  if (!ended) s.error = std::string(ended.error().code());
  if (trace.calls_started == 0)
    s.game_effect = "not_dispatched";
  else if (trace.calls_completed < trace.calls_started)
    s.game_effect = "unknown";
  else
    s.game_effect = "see_call_results";
  s.last_call = trace.last_call;
  s.logs = std::move(logs);
  s.message = ended ? std::string(finished_message) : ended.error().message();
  s.outcome = ended ? "script_finished" : "script_stopped";
  s.script = script;
  s.stage = trace.stage;
  return s;
}

json RunSummary::to_json() const {
  json out = json::object();
  out["callsCompleted"] = calls_completed;
  out["callsStarted"] = calls_started;
  out["error"] = error ? json(*error) : json(nullptr);
  out["gameEffect"] = game_effect;
  out["instruction"] = instruction;
  out["lastCall"] = last_call ? *last_call : json(nullptr);
  out["logs"] = logs;
  out["message"] = message;
  out["outcome"] = outcome;
  out["phase"] = phase;
  out["script"] = script;
  out["stage"] = stage;
  return out;
}

asio::awaitable<Result<json>> run(std::string data_root, ScriptInput input, vantorra_sdk::Client& client,
                                  std::shared_ptr<presentation::SharedPresentation> presentation,
                                  BuildEnvironment environment) {
  auto script = script_path(data_root, input.name);
  if (!script) co_return unexpected(std::move(script.error()));
  presentation->update([&](Presentation& p) { p.script_begin(input.name); });
  const vantorra_sdk::async::CancellationToken token = client.cancellation_token();
  auto trace = std::make_shared<Trace>();
  // One limit for the build and the execution together.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(input.timeout_seconds);

  // When two are ready at the same wake-up, the one looked at first wins. The loser goes at
  // once: the build tool's or the script's group is killed before anything is summed up.
  using Ended = std::optional<Result<void>>;
  // Each poll returns nullopt while not ready. Cancellation and timeout each give an error whose
  // effect is unknown, since a dispatched call may already be under way.
  auto decide = [token, deadline](async::Stoppable<Result<void>>& running) -> Ended {
    return vantorra_sdk::async::poll_random<Result<void>>(
        [&]() -> Ended {
          if (!token.is_cancelled()) return std::nullopt;
          return Result<void>(unexpected(Error::Cancelled(Effect::Unknown)));
        },
        [&]() -> Ended {
          if (std::chrono::steady_clock::now() < deadline) return std::nullopt;
          return Result<void>(unexpected(Error::Timeout("Rust script", Effect::Unknown)));
        },
        [&]() -> Ended {
          if (!running.ended()) return std::nullopt;
          return running.take();
        });
  };
  auto executing = inner(data_root, input, client, presentation, trace, std::move(environment));
  auto racing = async::race<Result<void>>(std::move(executing), unexpected(Error::Protocol("internal failure")),
                                          token.notifier(), deadline, decide);
  const Ended ended = co_await std::move(racing);
  // An aborted operation answers nothing.
  if (!ended) co_return unexpected(Error::Cancelled(Effect::Unknown));

  // Taken only after the race has decided, so the log holds everything the reader appended by now.
  // A log broken by a failed append gives empty text.
  std::string logs = trace->logs->snapshot();
  json shown = json::object();
  shown["callsCompleted"] = trace->calls_completed;
  shown["name"] = input.name;
  shown["stage"] = trace->stage;
  // Shown as a run_script step with the completed count and the stage reached, before the finish
  // carries the full summary.
  presentation->update([&](Presentation& p) { p.started("run_script", shown); });
  const json summary = RunSummary::of(input.name, *ended, *trace, std::move(logs)).to_json();
  presentation->update([&](Presentation& p) { p.script_finish(summary); });
  co_return summary;
}

}  // namespace vantorra_mcp::script_runner
