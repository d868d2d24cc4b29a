#pragma once
// The run_script driver: one agent script built and run within its call and time limits, always
// answered by a summary of how far it got.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "activity/presentation.hpp"
#include "scripts/build.hpp"
#include "scripts/execution.hpp"
#include "tools/tool_call.hpp"
#include "vantorra_sdk/client/client.hpp"

namespace vantorra_mcp::script_runner {

inline constexpr std::string_view finished_message =
    "Rust script exited normally. Game completion remains determined by individual tool results.";
inline constexpr std::string_view run_instruction =
    "An interrupted or dispatched game action may still finish. Observe before deciding whether to retry.";

struct RunSummary {
  std::uint32_t calls_completed = 0;
  std::uint32_t calls_started = 0;
  std::optional<std::string> error;  // the code; none when the run ended normally
  std::string game_effect;
  std::string instruction{run_instruction};
  std::optional<nlohmann::json> last_call;
  std::string logs;
  std::string message;
  std::string outcome;
  std::string phase = "script";
  std::string script;
  std::string stage;

  // How a run that ended this way, with this progress, is summed up.
  static RunSummary of(const std::string& script, const vantorra_sdk::Result<void>& ended, const Trace& trace,
                       std::string logs);
  nlohmann::json to_json() const;
};

// Runs the script under the client's cancellation token and the script's own time limit, which
// covers the build. The summary is the answer however the run ended; only a script file that
// fails script_path is an error.
boost::asio::awaitable<vantorra_sdk::Result<nlohmann::json>> run(
    std::string data_root, ScriptInput input, vantorra_sdk::Client& client,
    std::shared_ptr<presentation::SharedPresentation> presentation,
    BuildEnvironment environment = BuildEnvironment::from_process());

}  // namespace vantorra_mcp::script_runner
